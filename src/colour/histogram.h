#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "simd/simd.h"

namespace vistrel {

// What the histogram gathers about one frame. The rows of 4096 are indexed by
// bin: bin = lpos + 16 * apos + 256 * bpos, each channel position 0..15.
struct BinStatistics {
  cv::Mat histogram;              // 1 x 4096 int: pixels in the bin
  cv::Mat sumX, sumY;             // 1 x 4096 float: sums of the bin's pixel columns and rows
  cv::Mat sumX2, sumY2;           // 1 x 4096 float: sums of their squares
  cv::Mat histogramIndex;         // frame size, int: the bin of every pixel
  std::vector<float> LL, AA, BB;  // 4096 each: Lab centre of every bin
};

// Fills squares (1 x n, 32-bit float) with i*i for i = 0..n-1, each computed as
// a double power and stored as float. n must cover the frame's rows and columns.
void fillSquares(cv::Mat& squares, int n);

// Quantises the frame into 16 x 16 x 16 Lab bins whose edges follow this
// frame's own channel ranges, and returns every member of BinStatistics filled
// for it. The sums are accumulated in float, in pixel order. When LAB is given,
// it receives the frame's three 8-bit Lab planes.
// REQUIRES: im is an 8-bit 3-channel BGR frame.
// REQUIRES: squares comes from fillSquares with n >= max(im.rows, im.cols).
BinStatistics calculateHistogram(const cv::Mat& im, const cv::Mat& squares,
                                 std::vector<cv::Mat>* LAB = nullptr);

// calculateHistogram into bins and lab (the frame in 8-bit Lab), whose buffers
// are used again when they have the frame's size: the frame loop's workspace
// keeps them from frame to frame.
// REQUIRES: as calculateHistogram.
void calculateHistogramInto(const cv::Mat& im, const cv::Mat& squares, cv::Mat& lab,
                            BinStatistics& bins);

// For tests:
// The per-pixel stretch table of one channel: v + table[v] maps [minV, maxV]
// onto [0, 255], truncated toward zero.
void stretchTable(double minV, double maxV, int table[256]);
// The form of the channel ranges calculateHistogram runs now (SSE2 on x86-64;
// simd::forcePlain makes it plain). Both give the same ranges.
simd::Choice histogramChoice();

}  // namespace vistrel
