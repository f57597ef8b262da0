#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// The Gaussian blur that smooths the contrast, distribution and motion cues
// and the fused saliency map.
inline const cv::Size kCueBlur(51, 51);

}  // namespace vistrel
