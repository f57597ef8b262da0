#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "cues/cascade_engine.h"

namespace vistrel {

// The six cascades of the face cue, loaded once per run.
struct FaceCascades {
  // The library's cascades, each loaded from its file in paths when a search
  // first needs it (see libraryCascade): a run whose searches all go to the
  // engine never parses the files a second time.
  cv::CascadeClassifier frontal;     // haarcascade_frontalface_default.xml
  cv::CascadeClassifier profile;     // haarcascade_profileface.xml
  cv::CascadeClassifier eye;         // haarcascade_eye.xml
  cv::CascadeClassifier eyeglasses;  // haarcascade_eye_tree_eyeglasses.xml
  cv::CascadeClassifier mouth;       // haarcascade_mcs_mouth.xml
  cv::CascadeClassifier nose;        // haarcascade_mcs_nose.xml
  // The files the six were found in, in the order above.
  std::array<std::string, 6> paths;
  // The same six cascades as the engine reads them, in the order above. A
  // search runs on the engine where cascadeEngineUsable says it may, and on
  // the library otherwise; the rectangles are the same.
  std::array<CascadeModel, 6> models;
};

// The cascade file names, in the order of the FaceCascades members.
const std::vector<std::string>& cascadeFileNames();

// The folders the cascade files are looked for in, in turn: the working
// directory, then share/vistrel beside an installed program (the running
// program's folder/../share/vistrel, when that folder exists), then
// compiledDataDir (the data folder the build was configured with).
std::vector<std::string> cascadeSearchDirs(const std::string& compiledDataDir);

// Loads every cascade, looking for each file in the folders of searchDirs in
// turn: the engine's model, and the library's cascade where the engine cannot
// search with that model. On failure returns false and err names the file and
// where it looked.
bool loadFaceCascades(FaceCascades* cascades, const std::vector<std::string>& searchDirs,
                      std::string* err);

// Cascades for another worker of a run: the same files and engine models as
// loaded, without parsing the files again; library cascades load on first use.
std::unique_ptr<FaceCascades> copyFaceCascades(const FaceCascades& loaded);

// The library's cascade i (the order of FaceCascades), loaded from paths[i]
// if it is not yet. Throws cv::Exception when the file can no longer be loaded.
cv::CascadeClassifier& libraryCascade(FaceCascades& cascades, int i);

// The face cue of an 8-bit BGR frame: 63 over every face (1.1 x wider, 1.5 x
// taller ellipse), 255 over eyes, mouths and noses inside frontal faces, then a
// 71 x 71 Gaussian blur. 8-bit, one channel, the frame's size.
// Memory: where the cascade engine runs, a calling thread keeps about 13
// bytes a pixel of the largest frame it searched (frames up to a megapixel;
// larger ones free them after each search) and the library's cascades never
// fill their buffers. Where the library searches, a cascade keeps the buffers
// of its largest search for good (about 46 bytes a pixel for a whole frame,
// twice: frontal and profile); for frames of more than kMostPixelsKeptSearched
// pixels the frontal and profile cascades are then loaded again after their
// searches, so that their buffers live only while they are used. Throws
// cv::Exception when a cascade file can no longer be loaded.
inline constexpr int kMostPixelsKeptSearched = 1 << 20;
cv::Mat detectFaces(const cv::Mat& image, FaceCascades& cascades);

// For tests: the steps of detectFaces.
// A rectangle found in the mirrored frame, placed back into the frame.
cv::Rect mirrorRect(const cv::Rect& r, int cols);
// A rectangle found in an image turned by angle degrees about centre, placed
// back into the frame (its four corners turned back, bounding box, clipped to
// the frame). Empty when nothing of it lies inside the frame.
cv::Rect rotatedRectToFrame(const cv::Rect& r, const cv::Point2f& centre, double angle,
                            const cv::Size& frame);
// Puts one search's rectangles in a fixed order (x, y, width, height).
void sortRects(std::vector<cv::Rect>& rects);
// The ellipse of value 63 drawn for a face rectangle.
void drawFaceEllipse(cv::Mat& map, const cv::Rect& r);
// The ellipse of value 255 drawn for a feature f found inside face r.
void drawFeatureEllipse(cv::Mat& map, const cv::Rect& r, const cv::Rect& f);

}  // namespace vistrel
