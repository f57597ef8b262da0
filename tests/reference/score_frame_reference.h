#pragma once

#include <opencv2/core.hpp>

#include "evaluation/saliency_metrics.h"

namespace vistrel {

// scoreFrame's plain form: each of the seven metrics by its own function, one
// after the other, each with its own stream of FrameRng(seed, frameIndex, ...);
// no CC, SIM or KLD against an all-zero density. A map without spread is
// scored as the uniform map by scoreFrame itself. The tool's scoreFrame must
// give the same bits.
// REQUIRES: as scoreFrame.
FrameScores scoreFrameMetricByMetric(const cv::Mat& S, const cv::Mat& fixMap,
                                     const cv::Mat& density, const cv::Mat& otherFixUnion,
                                     uint64_t seed, int frameIndex, bool jitter);

}  // namespace vistrel
