/*
 * Finds faces in a colour frame with Haar cascades and turns them into a blurred 8-bit map.
 * Loading fills one slot per cascade, and the same index picks the file name, the path, the engine
 * model and the library classifier, so their orders must agree. detectFaces searches several views
 * of one equalised grey frame, brings the rectangles back to frame coordinates, then draws them in
 * an order that decides which value stays where ellipses overlap. Every search goes through one
 * helper that picks engine or library and sorts the result. Library classifiers may be loaded
 * during a search, so a FaceCascades object is modified by use.
 */
#include "cues/faces.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "cue_blur.h"

namespace vistrel {

const std::vector<std::string>& cascadeFileNames() {
  static const std::vector<std::string> names = {"haarcascade_frontalface_default.xml",
                                                 "haarcascade_profileface.xml",
                                                 "haarcascade_eye.xml",
                                                 "haarcascade_eye_tree_eyeglasses.xml",
                                                 "haarcascade_mcs_mouth.xml",
                                                 "haarcascade_mcs_nose.xml"};
  return names;
}

std::vector<std::string> cascadeSearchDirs(const std::string& compiledDataDir) {
  std::vector<std::string> dirs = {"."};
  std::error_code ec;
  // With the error_code form a failed read sets ec instead of throwing, and the installed folder
  // is then simply left out.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two parents up from the program file: /usr/bin/prog gives /usr, hence /usr/share/vistrel.
    const std::filesystem::path installed =
        program.parent_path().parent_path() / "share" / "vistrel";
    if (std::filesystem::is_directory(installed, ec)) dirs.push_back(installed.string());
  }
  dirs.push_back(compiledDataDir);
  return dirs;
}

namespace {

// The library's cascade i, in the order of the FaceCascades members.
cv::CascadeClassifier& member(FaceCascades& c, int i) {
  // The index is not checked, so i must be 0 to 5.
  cv::CascadeClassifier* const members[6] = {&c.frontal,    &c.profile, &c.eye,
                                             &c.eyeglasses, &c.mouth,   &c.nose};
  return *members[i];
}

}  // namespace

bool loadFaceCascades(FaceCascades* cascades, const std::vector<std::string>& searchDirs,
                      std::string* err) {
  const auto& names = cascadeFileNames();
  for (size_t i = 0; i < names.size(); ++i) {
    bool loaded = false;
    std::string places;
    for (const std::string& dir : searchDirs) {
      const std::string path = dir + "/" + names[i];
      places += (places.empty() ? "" : ", ") + dir + "/";
      // A missing file only moves the search to the next folder, and so does one that opens but
      // fails to load below.
      if (!std::ifstream(path).good()) continue;
      // The engine's reader accepts the files the library's loader accepts;
      // a file it cannot read is searched by the library alone.
      if (!loadCascadeModel(path, &cascades->models[i], nullptr)) cascades->models[i] = {};
      // The model must be read first: the library parses the file only if the engine cannot use
      // that model.
      loaded = cascadeEngineUsable(cascades->models[i]) ||
               member(*cascades, static_cast<int>(i)).load(path);
      if (loaded) {
        cascades->paths[i] = path;
        break;
      }
    }
    // Stops at the first cascade found nowhere; the slots before it stay filled.
    if (!loaded) {
      if (err) *err = "Cascade file " + names[i] + " cannot be loaded (looked in " + places + ")";
      return false;
    }
  }
  return true;
}

// The classifiers are left empty because copying a cv::CascadeClassifier shares its underlying
// detector, which two workers must not search with at once.
std::unique_ptr<FaceCascades> copyFaceCascades(const FaceCascades& loaded) {
  auto copy = std::make_unique<FaceCascades>();
  copy->paths = loaded.paths;
  copy->models = loaded.models;
  return copy;
}

cv::CascadeClassifier& libraryCascade(FaceCascades& cascades, int i) {
  cv::CascadeClassifier& cascade = member(cascades, i);
  if (cascade.empty() && !cascade.load(cascades.paths[i]))
    CV_Error(cv::Error::StsError, "Cascade file " + cascades.paths[i] + " cannot be loaded");
  return cascade;
}

cv::Rect mirrorRect(const cv::Rect& r, int cols) {
  // The right edge becomes the left one: with cols 100, x 10 and width 20 give x 70.
  return cv::Rect(cols - r.x - r.width, r.y, r.width, r.height);
}

cv::Rect rotatedRectToFrame(const cv::Rect& r, const cv::Point2f& centre, double angle,
                            const cv::Size& frame) {
  // warpAffine moved frame points by this matrix, so its inverse takes found corners back. Centre
  // and angle must be those of the warp.
  const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
  cv::Mat inverse;
  cv::invertAffineTransform(rotation, inverse);
  const std::vector<cv::Point2f> corners = {
      cv::Point2f(static_cast<float>(r.x), static_cast<float>(r.y)),
      cv::Point2f(static_cast<float>(r.x + r.width), static_cast<float>(r.y)),
      cv::Point2f(static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height)),
      cv::Point2f(static_cast<float>(r.x), static_cast<float>(r.y + r.height))};
  std::vector<cv::Point2f> turned;
  cv::transform(corners, turned, inverse);
  // The clip matters to detectFaces, which cuts this rectangle out of the grey frame; a part
  // outside would make OpenCV throw.
  return cv::boundingRect(turned) & cv::Rect(0, 0, frame.width, frame.height);
}

void sortRects(std::vector<cv::Rect>& rects) {
  std::sort(rects.begin(), rects.end(), [](const cv::Rect& a, const cv::Rect& b) {
    // All four fields are compared, so rectangles that tie are identical and the unstable sort
    // cannot change the result.
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
}

void drawFaceEllipse(cv::Mat& map, const cv::Rect& r) {
  // Halves are integer divisions. A rectangle at (10, 20) of 40 x 40 gives centre (30, 40) and a
  // full ellipse size of 44 x 60.
  const cv::Point2f centre(static_cast<float>(r.x + r.width / 2),
                           static_cast<float>(r.y + r.height / 2));
  const cv::Size2f size(static_cast<float>(1.1 * r.width), static_cast<float>(1.5 * r.height));
  cv::ellipse(map, cv::RotatedRect(centre, size, 0), cv::Scalar(63), -1, cv::LINE_8);
}

void drawFeatureEllipse(cv::Mat& map, const cv::Rect& r, const cv::Rect& f) {
  // f is relative to the face's corner, as the search ran on the cut-out face: face (100, 50) with
  // f (20, 30, 40, 20) gives centre (140, 90) and size 40 x 10.
  const cv::Point2f centre(static_cast<float>(r.x + f.x + f.width / 2),
                           static_cast<float>(r.y + f.y + f.height / 2));
  const cv::Size2f size(static_cast<float>(f.width), static_cast<float>(0.5 * f.height));
  cv::ellipse(map, cv::RotatedRect(centre, size, 0), cv::Scalar(255), -1, cv::LINE_8);
}

namespace {

// One search with cascade i, its rectangles in a fixed order: the cascade's
// threads hand them back in an order that can change from run to run, and
// drawing order matters.
std::vector<cv::Rect> search(FaceCascades& cascades, int i, const cv::Mat& image, int minNeighbors,
                             const cv::Size& minSize) {
  std::vector<cv::Rect> found;
  const CascadeModel& model = cascades.models[i];
  if (cascadeEngineUsable(model))
    found = cascadeSearch(model, image, 1.1, minNeighbors, minSize, cv::Size());
  else
    libraryCascade(cascades, i)
        .detectMultiScale(image, found, 1.1, minNeighbors, 0, minSize, cv::Size());
  sortRects(found);
  return found;
}

std::vector<cv::Rect> searchFaces(FaceCascades& cascades, int i, const cv::Mat& image) {
  // Far more agreeing neighbours are asked for than in searchFeatures, since each face accepted
  // here leads to four more searches.
  return search(cascades, i, image, 21, cv::Size(10, 10));
}

std::vector<cv::Rect> searchFeatures(FaceCascades& cascades, int i, const cv::Mat& face) {
  return search(cascades, i, face, 3, cv::Size());
}

// Loads a whole-frame cascade again after the library's searches of a large
// frame, which frees the buffers the searches left in it (the engine's
// buffers live only while it searches).
void dropLargeBuffers(FaceCascades& cascades, int i, const cv::Mat& searched) {
  if (cascadeEngineUsable(cascades.models[i])) return;
  // A 1024 x 1024 frame is exactly at the limit and keeps its buffers; 1920 x 1080 is over it.
  if (searched.total() <= static_cast<size_t>(kMostPixelsKeptSearched)) return;
  if (!libraryCascade(cascades, i).load(cascades.paths[i]))
    CV_Error(cv::Error::StsError, "Cascade file " + cascades.paths[i] + " cannot be loaded again");
}

}  // namespace

cv::Mat detectFaces(const cv::Mat& image, FaceCascades& cascades) {
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);
  cv::Mat mirroredGray;
  cv::flip(gray, mirroredGray, 1);
  // This same centre must serve both warps and rotatedRectToFrame, or the faces land shifted.
  const cv::Point2f centre(static_cast<float>(gray.cols / 2), static_cast<float>(gray.rows / 2));
  cv::Mat rotRightGray, rotLeftGray;
  cv::warpAffine(gray, rotRightGray, cv::getRotationMatrix2D(centre, 20, 1.0), gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpAffine(gray, rotLeftGray, cv::getRotationMatrix2D(centre, -20, 1.0), gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

  constexpr int kFrontal = 0, kProfile = 1, kFirstFeature = 2;
  // Overlapping finds from different views are not merged; each is drawn and searched for features
  // by itself.
  std::vector<cv::Rect> faces = searchFaces(cascades, kFrontal, gray);
  for (const cv::Rect& r : searchFaces(cascades, kFrontal, mirroredGray))
    faces.push_back(mirrorRect(r, gray.cols));
  // Each angle must match the one its image was warped with above.
  const std::pair<const cv::Mat*, double> turned[2] = {{&rotLeftGray, -20}, {&rotRightGray, 20}};
  for (const auto& [turnedImage, angle] : turned) {
    for (const cv::Rect& r : searchFaces(cascades, kFrontal, *turnedImage)) {
      const cv::Rect placed = rotatedRectToFrame(r, centre, angle, gray.size());
      // An empty rectangle would give the feature searches an empty image.
      if (!placed.empty()) faces.push_back(placed);
    }
  }
  mirroredGray.release();
  rotLeftGray.release();
  rotRightGray.release();
  // Comes after the last frontal search, so the frontal buffers are gone before the profile search
  // fills its own.
  dropLargeBuffers(cascades, kFrontal, gray);
  const std::vector<cv::Rect> profileFaces = searchFaces(cascades, kProfile, gray);
  dropLargeBuffers(cascades, kProfile, gray);

  cv::Mat facesMat = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
  // Ellipses overwrite what lies below, so profile faces go first and cannot cover features with
  // 63. A later frontal face can still cover those of an earlier one.
  for (const cv::Rect& r : profileFaces) drawFaceEllipse(facesMat, r);
  for (const cv::Rect& r : faces) {
    // A view into gray, not a copy, so gray must stay unchanged during the loop.
    const cv::Mat face = gray(r);
    drawFaceEllipse(facesMat, r);
    std::vector<cv::Rect> features[4];
    for (int i = 0; i < 4; ++i) features[i] = searchFeatures(cascades, kFirstFeature + i, face);
    for (const auto& list : features)
      for (const cv::Rect& f : list) drawFeatureEllipse(facesMat, r, f);
  }
  blurCue(facesMat, facesMat, 71);
  return facesMat;
}

}  // namespace vistrel
