#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Per colour i of the palette (n = colorDistance.cols): contrast[i] =
// sum_k colorDistance(i,k) * count(k), and the column and row mean (mx, my) and
// variance (Vx, Vy) over the retained bins' pixels, each bin weighted by
// exponentialColorDistance(i, k). The per-bin pointers index bins (4096 entries);
// colour k reads bin reverseMap[k]. Outputs are 1 x n float rows. A variance
// that rounding made negative is clamped to 0.
void bilateralFiltering(const cv::Mat& colorDistance, const cv::Mat& exponentialColorDistance,
                        const std::vector<int>& reverseMap, const int* histogramPtr,
                        const float* averageXPtr, const float* averageYPtr,
                        const float* averageX2Ptr, const float* averageY2Ptr, cv::Mat& mx,
                        cv::Mat& my, cv::Mat& Vx, cv::Mat& Vy, cv::Mat& contrast);

}  // namespace vistrel
