#pragma once

// The cue maps of one frame, on their own: the model's users receive them
// without the frame steps behind them. Includes only OpenCV's core.

#include <opencv2/core.hpp>

namespace vistrel {

// The four cue maps of a frame as they enter the fusion: 8-bit, frame size.
// A cue whose weight is 0 (and motion before the third frame) is all zero.
struct CueMaps {
  cv::Mat contrastMat, gaussianMat, facesMat, movementMat;
};

}  // namespace vistrel
