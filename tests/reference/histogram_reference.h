#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "colour/histogram.h"

namespace vistrel {

// calculateHistogram in its plain form: the Lab planes split, each channel's
// range found on its own plane, and every pixel's sums added to the five
// rows in memory. The tool's calculateHistogram must give the same bits.
BinStatistics calculateHistogramLiteral(const cv::Mat& im, const cv::Mat& squares,
                                        std::vector<cv::Mat>* LAB = nullptr);

}  // namespace vistrel
