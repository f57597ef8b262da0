#pragma once

#include <opencv2/core.hpp>

#include "colour/histogram.h"
#include "colour/palette.h"

namespace vistrel {

// Per-colour rows, each 1 x n float, indexed by colour.
struct ColourMoments {
  cv::Mat mx, my;    // weighted mean column and row of the colour's region
  cv::Mat Vx, Vy;    // weighted variance of column and row, never below 0
  cv::Mat contrast;  // sum over colours k of colorDistance(i, k) * pixels of k
};

// The moments of every colour i of the palette, over the pixels of all
// retained bins, each bin's pixels weighted by exponentialColorDistance(i, k)
// of its colour k: so similar colours share their regions. Colour k contributes
// its own bin's count and sums (bins at reverseMap[k]), not those of the bins
// merged into it. A variance that rounding took below 0 is clamped to 0.
// REQUIRES: bins holds the statistics palette was built from.
ColourMoments bilateralFiltering(const Palette& palette, const BinStatistics& bins);

}  // namespace vistrel
