#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "colour/histogram.h"
#include "simd/simd.h"

namespace vistrel {

// The frame's colours: the bins it retains, numbered 0..n-1 in increasing bin
// order, with the tables that take bins to colours and back and compare colours.
struct Palette {
  int numberOfColors = 0;            // n, at least 1 for a frame with pixels
  std::vector<float> L, A, B;        // n each: Lab centre of every colour
  std::vector<int> reverseMap;       // n: colour -> its bin, strictly increasing
  cv::Mat map;                       // 1 x 4096 int: non-empty bin -> its colour
  cv::Mat colorDistance;             // n x n float: Lab distance between colours
  cv::Mat exponentialColorDistance;  // n x n float: exp(-d^2 / 8192), 1 on the diagonal
};

// Reduces the histogram to a palette: the most populated bins, until they hold
// more than 95 % of numberOfPixels, are colours; every other non-empty bin is
// merged into the colour nearest in Lab (ties to the lowest bin), so map sends
// its pixels there, while its counts and sums stay out of the colour's.
// Reads bins.histogram and the bin centres bins.LL, AA, BB only.
// REQUIRES: numberOfPixels is the sum of bins.histogram.
Palette precomputeParameters(const BinStatistics& bins, int numberOfPixels);

// For tests and benchmarks:
// The form of the colour distances precomputeParameters runs now (AVX2
// where the processor has it; simd::forcePlain makes it plain). Both give
// the same palette.
simd::Choice paletteChoice();

}  // namespace vistrel
