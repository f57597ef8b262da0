/*
 * Turns the dense flow between two frames into a blurred one-channel mask: detectMotion computes
 * the flow, drawMotionEllipses samples it on a sparse grid, and the mask is then blurred in place.
 */
#include "cues/motion.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "cue_blur.h"
#include "cues/farneback.h"

namespace vistrel {

namespace {
const int kStep = 16;
}

cv::Size motionHalfAxes(float fx, float fy) {
  // The absolute value keeps the axes non-negative whatever the direction: fx = -3.7 gives 7, and
  // anything under 0.5 gives 0.
  return cv::Size(static_cast<int>(2 * std::fabs(fx)), static_cast<int>(2 * std::fabs(fy)));
}

cv::Mat drawMotionEllipses(const cv::Mat& flow, const cv::Size& size) {
  cv::Mat ellipses = cv::Mat::zeros(size, CV_8UC1);
  for (int y = 0; y < size.height; y += kStep) {
    for (int x = 0; x < size.width; x += kStep) {
      // The flow is read at the pixel's own coordinates, so it must cover at least size.
      const cv::Point2f f = flow.at<cv::Point2f>(y, x);
      cv::ellipse(ellipses, cv::Point(x, y), motionHalfAxes(f.x, f.y), 0, 0, 360, cv::Scalar(255),
                  -1, cv::LINE_8, 0);
    }
  }
  return ellipses;
}

cv::Mat detectMotion(const cv::Mat& firstFrame, const cv::Mat& secondFrame) {
  cv::Mat flow;
  // cv::calcOpticalFlowFarneback(firstFrame, secondFrame, flow, 0.5, 3, 15, 3, 5, 1.2, 0),
  // bit for bit
  farnebackFlow(firstFrame, secondFrame, flow, 0.5, 3, 15, 3, 5, 1.2);
  cv::Mat movementMat = drawMotionEllipses(flow, firstFrame.size());
  blurCue(movementMat, movementMat, kCueBlur.width);
  return movementMat;
}

}  // namespace vistrel
