#pragma once

#include <opencv2/core.hpp>

#include "evaluation/saliency_metrics.h"

namespace vistrel {

// AUC-Judd written out as worded: jitter (one draw per pixel, row-major),
// rescaling, then for every threshold a count of the pixels at or above it
// over the whole frame (F x N). The tool's aucJudd must give the same value.
double aucJuddLiteral(const cv::Mat& S, const cv::Mat& fixMap, bool jitter, FrameRng& rng);

}  // namespace vistrel
