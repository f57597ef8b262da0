#pragma once

#include "presentation/gaze_display.h"

namespace vistrel {

// The gaze step written out literally: full-frame three-channel copies and
// blends for every drawn sample, and both 281 x 281 blurs whenever gaze data is
// given. The tool's buildGazeImages must give identical images.
GazeImages buildGazeImagesLiteral(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                                  bool withGaze, const std::vector<POI>& ellipseList);

}  // namespace vistrel
