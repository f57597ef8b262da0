#pragma once

#include <opencv2/core.hpp>

// The flow pyramid's blur and resize (farneback_pyramid.cpp), with their
// rounding fixed: the bits of the library's calls on an AVX2 processor with
// FMA, on every processor. Used by farneback.cpp, and by the tests against
// the library.
namespace vistrel::farneback_pyramid {

// cv::GaussianBlur(src, dst, Size(ksize, ksize), sigma, sigma): a float
// image blurred by the library's Gaussian taps, borders reflected (101).
// fused runs the AVX2 passes (the processor must have AVX2 and FMA); the
// plain loops give the same bits. dst may be src.
// REQUIRES: src CV_32FC1 with at least two rows and columns; ksize odd >= 3.
void blur(const cv::Mat& src, cv::Mat& dst, int ksize, double sigma, bool fused);

// cv::resize(src, dst, size, 0, 0, INTER_LINEAR) of a float image of one or
// two channels (a 2:1 reduction each way is the mean of each 2 x 2 block,
// as the library takes it).
// REQUIRES: src CV_32FC1 or CV_32FC2, not empty; dst not src (unless size
// is src's).
void resize(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// Whether this processor can run blur's AVX2 passes.
bool canFuse();

}  // namespace vistrel::farneback_pyramid
