#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// The motion cue from two 8-bit grey frames of equal size (earlier first):
// Farneback flow (farneback.h: the library's field, bit for bit), one filled
// 255-ellipse per 16-pixel grid point with half-axes 2|fx| and 2|fy|
// (truncated), then the 51 x 51 kCueBlur. Size of firstFrame.
cv::Mat detectMotion(const cv::Mat& firstFrame, const cv::Mat& secondFrame);

// For tests: the steps of detectMotion.
// The ellipses of a flow field (2-channel float) before the blur.
cv::Mat drawMotionEllipses(const cv::Mat& flow, const cv::Size& size);
// The half-axes drawn for a flow vector.
cv::Size motionHalfAxes(float fx, float fy);

}  // namespace vistrel
