#include "evaluation/gaze_map.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace vistrel {

namespace {

const cv::Size kGazeBlur(281, 281);

// The frame index a time falls on, taken upward; times beyond any frame index
// stay beyond it rather than wrapping.
int frameOf(double ms, float fps) {
  const double frame = std::ceil(ms * static_cast<double>(fps) / 1000);
  return static_cast<int>(std::max(-2e9, std::min(2e9, frame)));
}

// Truncates toward zero, keeping far-off positions far off instead of wrapping;
// a position that is not a number lands far off too.
int toPixel(double v) {
  if (std::isnan(v)) return 100000000;
  return static_cast<int>(std::max(-1e8, std::min(1e8, v)));
}

// The pixels a disc can touch, within the frame (empty when it lies outside).
cv::Rect discBox(const Disc& d, const cv::Size& frame) {
  const int r = d.radius;
  return cv::Rect(d.centre.x - r, d.centre.y - r, 2 * r + 1, 2 * r + 1) &
         cv::Rect(0, 0, frame.width, frame.height);
}

// Moves the pixels under one disc 30 % of the way toward value, as a blend of
// the whole image with a copy that has the disc drawn on it would; pixels
// outside the disc keep their value, so only its bounding box is touched.
void blendDisc(cv::Mat& plane, const Disc& d, const cv::Rect& box, uchar value) {
  cv::Mat region = plane(box);
  cv::Mat overlay = region.clone();
  cv::circle(overlay, d.centre - box.tl(), d.radius, cv::Scalar(value), -1, cv::LINE_8);
  cv::addWeighted(overlay, 0.3, region, 0.7, 0, region);
}

}  // namespace

SampleWindow sampleWindow(double prevMs, double ms, float fps) {
  // A time that is not a number (a field such as "nan") falls on no frame.
  if (std::isnan(prevMs) || std::isnan(ms)) return {INT_MAX, INT_MIN};
  return {frameOf(prevMs, fps), frameOf(ms, fps)};
}

Disc sampleDisc(const POI& e, int cols, int rows, double lift) {
  const int radius = (e.x == 0 || e.x == -1) ? 0 : 50;
  // For the default lift the product is exactly 100000.
  const double lifted = e.y - lift * 1000000;
  const int x = toPixel(e.x * cols / 1000000);
  const int y = toPixel(lifted * rows / 1000000);
  return {cv::Point(x, y), radius + 20};
}

bool blendGazeDisc(cv::Mat& plane, const Disc& d, uchar value) {
  const cv::Rect box = discBox(d, plane.size());
  if (box.empty()) return false;
  blendDisc(plane, d, box, value);
  return true;
}

void blurGazePlane(cv::Mat& plane) {
  // It runs on the whole plane: the library's blur of a part of an image takes
  // another arithmetic path and moves some levels by one.
  cv::GaussianBlur(plane, plane, kGazeBlur, 0, 0, cv::BORDER_DEFAULT);
}

GazeMap buildGazeMap(cv::Size frame, int totalImages, float fps, bool withGaze,
                     const std::vector<POI>& ellipseList, double lift) {
  GazeMap g;
  g.grey = cv::Mat::zeros(frame, CV_8UC1);
  if (withGaze) {
    for (size_t i = 0; i + 1 < ellipseList.size(); ++i) {
      const POI& e = ellipseList[i];
      const double previous = i == 0 ? 0 : ellipseList[i - 1].ms;
      const SampleWindow w = sampleWindow(previous, e.ms, fps);
      if (totalImages < w.first || totalImages > w.last) continue;
      const Disc d = sampleDisc(e, frame.width, frame.height, lift);
      if (blendGazeDisc(g.grey, d, 255)) g.discs.push_back(d);
    }
    // A black image blurs to black: only a drawn plane needs the costly blur.
    if (!g.discs.empty()) blurGazePlane(g.grey);
  }
  cv::compare(g.grey, 32, g.nGT, cv::CMP_GT);
  return g;
}

}  // namespace vistrel
