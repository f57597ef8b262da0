#pragma once

#include <opencv2/core.hpp>

#include "colour/histogram.h"
#include "colour/palette.h"

namespace vistrel {

// Renders a per-colour value row s (1 x n float) into an 8-bit map of
// histogramIndex's size: smooths s over similar colours in place (colour i
// already sees the new values of colours before it), stretches it to
// 0.001..255.001 (all 0 when s is constant), gives every pixel its colour's
// value through histogramIndex (pixel -> bin) and palette.map (bin -> colour),
// truncated, then equalises it and blurs it with the 51 x 51 kCueBlur.
// s shares its elements with the caller's row, which holds the smoothed and
// stretched values afterwards.
// REQUIRES: s has palette.numberOfColors columns; histogramIndex holds the bins
// the palette was built from.
cv::Mat renderColourValues(cv::Mat s, const Palette& palette, const cv::Mat& histogramIndex);

// The contrast cue: the rendering of the contrast row (overwritten in place).
cv::Mat computeGlobalContrast(cv::Mat contrast, const Palette& palette,
                              const cv::Mat& histogramIndex);

// The centre-weighting mask of a frame of the given size: three nested filled
// ellipses (32, 64, 82) around the centre, blurred with a 1081 x 1081 Gaussian
// (the library's cv::GaussianBlur, byte for byte, through blurCue's fixed-point
// form). Depends on the size only, so callers may keep it for frames of that size.
inline constexpr int kCentreMaskBlur = 1081;
cv::Mat computeCentreMask(int rows, int cols);

// The spatial-distribution cue: the rendering of shapeProbability (overwritten
// in place) multiplied by the centre mask gB, times 0.01 and rounded; at most 209.
// REQUIRES: gB comes from computeCentreMask for histogramIndex's size.
cv::Mat computeDistanceFromCenter(cv::Mat shapeProbability, const Palette& palette,
                                  const cv::Mat& histogramIndex, const cv::Mat& gB);

// computeGlobalContrast and computeDistanceFromCenter as the frame loop runs
// them, from the frame's bins: the same maps, with the histogram the
// equalisation needs taken from the bins' counts rather than from the pixels,
// and the equalised level of every bin given to its pixels in one pass.
// REQUIRES: as those functions; bins are the statistics the palette was built
// from (their histogramIndex is the frame's).
cv::Mat contrastCueByBins(cv::Mat contrast, const Palette& palette, const BinStatistics& bins);
cv::Mat distributionCueByBins(cv::Mat shapeProbability, const Palette& palette,
                              const BinStatistics& bins, const cv::Mat& gB);

// cv::equalizeHist(map, map) of an 8-bit one-channel map, byte for byte: the
// library's table from the map's level counts (as the cues take it from their
// bins), one pass to count the levels and one to apply the table.
void equaliseMap(cv::Mat& map);

// For tests: the steps of the rendering and of the mask.
// Smoothing: for i in increasing order, s[i] = sum_k W(i,k) s[k] / sum_k W(i,k),
// in place. s is 1 x n float, W n x n float.
void smoothOverSimilarColours(cv::Mat& s, const cv::Mat& W);
// s - min, then * 255 / (max - min) + 0.001; all 0 when s is constant.
void normaliseTo255(cv::Mat& s);
// The centre mask before its blur: three nested filled ellipses around the
// centre of a rows x cols frame with the levels 32, 64 and 82 on 0.
cv::Mat drawCentrePlateaus(int rows, int cols);

}  // namespace vistrel
