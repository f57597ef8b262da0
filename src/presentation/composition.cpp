/*
 * Builds the output frame for a type string by captioning panels made from the display images. A
 * full-size type returns its one panel, turned to BGR if it is grey; the quadrant types halve
 * several panels into a black canvas. Each panel is cloned or blended into a new image before its
 * caption is drawn, because copies of a cv::Mat share their pixels and the display images must
 * stay unchanged.
 */
#include "presentation/composition.h"

#include <opencv2/imgproc.hpp>

#include "presentation/colour_map.h"
#include "presentation/label.h"

namespace vistrel {

namespace {

// The order is row by row: type "4" casts its loop index 0 to 3 to this enum, so reordering the
// names would move its panels.
enum Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };

// The result is a view into chosenVideo, so writing to it fills the canvas. With an odd width of
// 641 both halves are 320 wide and the last column stays black.
cv::Mat quadrantOf(cv::Mat& chosenVideo, Quadrant q) {
  const int W = chosenVideo.cols, H = chosenVideo.rows;
  const int x = (q == TopRight || q == BottomRight) ? W / 2 : 0;
  const int y = (q == BottomLeft || q == BottomRight) ? H / 2 : 0;
  return chosenVideo(cv::Rect(x, y, W / 2, H / 2));
}

// An image halved straight into one quadrant of chosenVideo.
void placeHalved(cv::Mat& chosenVideo, const cv::Mat& image, Quadrant q) {
  cv::Mat quadrant = quadrantOf(chosenVideo, q);
  // This writes into the canvas because quadrant already has the requested size and the image's
  // type. A grey image would make resize allocate a new buffer and leave the canvas black, which
  // is why type "4" takes another path.
  cv::resize(image, quadrant, quadrant.size(), 0, 0, cv::INTER_LINEAR);
}

cv::Mat toBGR(const cv::Mat& grey) {
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

// The panels of the output types. Each is made only when its type shows it,
// from the display images, which stay as they are.
class Panels {
 public:
  Panels(const DisplayImages& d, const Weights& w)
      : d_(d), w_(w), position_(captionPosition(d.im.cols, d.im.rows)) {}

  cv::Mat original() const { return captioned(d_.im.clone(), "original"); }
  cv::Mat heatmap() const {
    return captioned(d_.SMasHeatmap.clone(), weightsLabel(w_.w_globalContrast, w_.w_gaussianDist,
                                                          w_.w_face, w_.w_movement));
  }
  cv::Mat combined() const {
    return captioned(d_.heatmapOnImage.clone(), "combined (original + saliency map)");
  }
  cv::Mat saliencyMap() const { return captioned(toBGR(d_.bwSM), "saliency map"); }
  cv::Mat eyetrackingMap() const {
    cv::Mat map;
    applyColourMapToBgr(d_.groundTruth, cv::COLORMAP_HOT, map);
    cv::addWeighted(d_.im, 0.5, map, 0.5, 0, map);
    return captioned(map, "eyetracking map");
  }
  cv::Mat eyetrackingOnHeatmap() const {
    cv::Mat map;
    cv::addWeighted(d_.SMasHeatmap, 0.2, d_.groundTruthGreen, 0.8, 0, map);
    return captioned(map, "eyetracking + saliency map");
  }
  // The face cue shown over the grey frame.
  cv::Mat faces(const char* caption) const {
    cv::Mat map;
    cv::addWeighted(d_.imBW, 0.3, d_.facesMat, 0.7, 0, map);
    return captioned(map, caption);
  }
  cv::Mat cue(const cv::Mat& map, const char* caption) const {
    return captioned(map.clone(), caption);
  }

 private:
  // Passing image by value copies just the header: the caption lands in the pixels handed in,
  // hence the clones above.
  cv::Mat captioned(cv::Mat image, const std::string& caption) const {
    setLabel(image, caption, position_);
    return image;
  }

  // References, so a Panels object must not outlive the images and weights it was built from.
  const DisplayImages& d_;
  const Weights& w_;
  const cv::Point position_;
};

}  // namespace

cv::Mat composeOutput(const DisplayImages& d, const std::string& outputType, const Weights& w) {
  const Panels panels(d, w);
  const std::string& t = outputType;
  // Full-size types are their panel in BGR.
  if (t == "1") return panels.heatmap();
  if (t == "2") return panels.combined();
  if (t == "6a") return toBGR(panels.cue(d.contrastMat, "contrast, intensity"));
  if (t == "6b") return toBGR(panels.cue(d.gaussianMat, "size and distribusion"));
  if (t == "6c") return toBGR(panels.faces("faces"));
  if (t == "6d") return toBGR(panels.cue(d.movementMat, "motion"));
  if (t == "6e") return panels.eyetrackingMap();

  // Quadrants that a type leaves out, such as the top right of "3", keep this black, and an
  // unknown type returns it whole.
  cv::Mat chosenVideo = cv::Mat::zeros(d.im.size(), d.im.type());
  if (t == "0") {
    placeHalved(chosenVideo, panels.original(), TopLeft);
    placeHalved(chosenVideo, panels.combined(), TopRight);
    placeHalved(chosenVideo, panels.eyetrackingMap(), BottomLeft);
    placeHalved(chosenVideo, panels.eyetrackingOnHeatmap(), BottomRight);
  } else if (t == "3") {
    placeHalved(chosenVideo, panels.original(), TopLeft);
    placeHalved(chosenVideo, panels.saliencyMap(), BottomLeft);
    placeHalved(chosenVideo, panels.eyetrackingMap(), BottomRight);
  } else if (t == "4") {
    // Grey panels are halved before they turn BGR.
    const cv::Mat cues[4] = {panels.cue(d.contrastMat, "contrast"), panels.faces("faces"),
                             panels.cue(d.gaussianMat, "gaussian distribusion"),
                             panels.cue(d.movementMat, "movement")};
    for (int q = 0; q < 4; ++q) {
      cv::Mat quadrant = quadrantOf(chosenVideo, static_cast<Quadrant>(q)), halved;
      cv::resize(cues[q], halved, quadrant.size(), 0, 0, cv::INTER_LINEAR);
      // quadrant already has the halved size and three 8-bit channels, so the conversion fills the
      // canvas in place.
      cv::cvtColor(halved, quadrant, cv::COLOR_GRAY2BGR);
    }
  } else if (t == "5") {
    placeHalved(chosenVideo, panels.heatmap(), TopLeft);
    placeHalved(chosenVideo, panels.combined(), TopRight);
    placeHalved(chosenVideo, panels.saliencyMap(), BottomLeft);
    placeHalved(chosenVideo, panels.eyetrackingMap(), BottomRight);
  }
  return chosenVideo;
}

}  // namespace vistrel
