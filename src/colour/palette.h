#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Squared Lab distance of two centres: float differences, double squares and
// sum, stored as float.
float squaredColourDistance(float l1, float a1, float b1, float l2, float a2, float b2);

// Reduces the 1 x 4096 int histogram to a palette: the most populated bins,
// until they hold more than 95 % of numberOfPixels, are colours (numbered in
// bin order); every other non-empty bin is merged into the nearest colour
// (ties to the lowest bin). Appends the colours' centres to L, A, B and their
// bins to reverseMap (all expected empty); map (1 x 4096 int) gives every
// non-empty bin its colour. colorDistance and exponentialColorDistance are the
// colours' Lab distances and exp(-d^2 / 8192), n x n float.
// Returns the number of colours n (at least 1 when numberOfPixels > 0).
int precomputeParameters(const cv::Mat& histogram, const std::vector<float>& LL,
                         const std::vector<float>& AA, const std::vector<float>& BB,
                         int numberOfPixels, std::vector<float>& L, std::vector<float>& A,
                         std::vector<float>& B, std::vector<int>& reverseMap, cv::Mat& map,
                         cv::Mat& colorDistance, cv::Mat& exponentialColorDistance);

}  // namespace vistrel
