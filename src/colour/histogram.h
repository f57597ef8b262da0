#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Fills squares (1 x n, 32-bit float) with i*i for i = 0..n-1, each computed as
// a double power and stored as float. n must cover the frame's rows and columns.
void fillSquares(cv::Mat& squares, int n);

// Quantises the 8-bit BGR frame im into 16 x 16 x 16 Lab bins whose edges follow
// this frame's own channel ranges. Outputs (reallocated): per-bin counts
// (histogram, 1 x 4096 int), sums of x, y, x^2, y^2 (averageX.. , 1 x 4096 float),
// the bin of every pixel (histogramIndex, frame size, int), and the Lab centre of
// every bin appended to LL, AA, BB (expected empty). LAB receives the three 8-bit
// Lab planes. squares must hold at least max(rows, cols) entries (fillSquares).
void calculateHistogram(const cv::Mat& im, const cv::Mat& squares, std::vector<cv::Mat>& LAB,
                        cv::Mat& averageX, cv::Mat& averageY, cv::Mat& averageX2,
                        cv::Mat& averageY2, std::vector<float>& LL, std::vector<float>& AA,
                        std::vector<float>& BB, cv::Mat& histogram, cv::Mat& histogramIndex);

// The per-pixel stretch table of one channel: v + table[v] maps [minV, maxV]
// onto [0, 255], truncated toward zero. Exposed for tests.
void stretchTable(double minV, double maxV, int table[256]);

}  // namespace vistrel
