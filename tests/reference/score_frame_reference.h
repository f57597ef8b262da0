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

namespace vistrel {

// SIM and KLD of a map of doubles as plain loops over the pixels in row-major
// order, each term computed where it is added. The tool's sim and kld must
// give the same bits on such maps.
// REQUIRES: S CV_64FC1 with a spread; density CV_8UC1 of S's size, not constant.
double simPlainReal(const cv::Mat& S, const cv::Mat& density);
double kldPlainReal(const cv::Mat& S, const cv::Mat& density);

}  // namespace vistrel
