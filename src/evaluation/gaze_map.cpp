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

Disc sampleDisc(const POI& e, int cols, int rows) {
  const int radius = (e.x == 0 || e.x == -1) ? 0 : 50;
  const double lifted = e.y - 100000;
  const int x = toPixel(e.x * cols / 1000000);
  const int y = toPixel(lifted * rows / 1000000);
  return {cv::Point(x, y), radius + 20};
}

GazeImages buildGazeImages(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                           bool withGaze, const std::vector<POI>& ellipseList) {
  GazeImages g;
  g.bwSM = SM.clone();
  cv::Mat grey3;
  cv::cvtColor(SM, grey3, cv::COLOR_GRAY2BGR);
  cv::applyColorMap(grey3, g.SMasHeatmap, cv::COLORMAP_JET);
  const double alpha = 0.5;
  cv::addWeighted(im, alpha, g.SMasHeatmap, 1 - alpha, 0, g.heatmapOnImage);

  // The gaze map's three channels are equal, and so are the blue and red
  // channels of the green marks, which follow the same blends as the grey map.
  // Two single-channel planes carry everything: the grey map and the green one.
  cv::Mat grey = cv::Mat::zeros(im.rows, im.cols, CV_8UC1);
  cv::Mat green = cv::Mat::zeros(im.rows, im.cols, CV_8UC1);
  cv::Rect drawn;
  if (withGaze) {
    for (size_t i = 0; i + 1 < ellipseList.size(); ++i) {
      const POI& e = ellipseList[i];
      const double previous = i == 0 ? 0 : ellipseList[i - 1].ms;
      const SampleWindow w = sampleWindow(previous, e.ms, fps);
      if (totalImages < w.first || totalImages > w.last) continue;
      const Disc d = sampleDisc(e, im.cols, im.rows);
      const cv::Rect box = discBox(d, im.size());
      if (box.empty()) continue;
      blendDisc(green, d, box, 50);
      blendDisc(grey, d, box, 255);
      drawn = drawn.empty() ? box : (drawn | box);
    }
    // A black image blurs to black: only drawn planes need the costly blur. It
    // runs on the whole plane: the library's blur of a part of an image takes
    // another arithmetic path and moves some levels by one.
    if (!drawn.empty()) {
      cv::GaussianBlur(grey, grey, kGazeBlur, 0, 0, cv::BORDER_DEFAULT);
      cv::GaussianBlur(green, green, kGazeBlur, 0, 0, cv::BORDER_DEFAULT);
    }
  }
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, g.groundTruth);
  cv::merge(std::vector<cv::Mat>{grey, green, grey}, g.groundTruthGreen);
  cv::compare(grey, 32, g.nGT, cv::CMP_GT);
  return g;
}

}  // namespace vistrel
