#pragma once

#include <opencv2/core.hpp>

#include "simd/simd.h"

namespace vistrel {

// The dense optical flow of the motion cue: the field of
//   cv::calcOpticalFlowFarneback(prev, next, flow, pyrScale, levels, winSize,
//                                iterations, polyN, polySigma, 0)
// bit for bit as the library computes it on an AVX2 processor with FMA
// (OpenCV 4.6's CPU code: box-filtered updates, no initial flow), and the same
// bits on every other processor: Vistrel's own pyramid blurs and resizes, with
// the rounding fixed that the library leaves to its dispatch, and its own
// polynomial expansion, matrix updates and flow updates.
// flow becomes a CV_32FC2 field of prev's size (its old contents are not read).
// REQUIRES: prev and next 8-bit one-channel of the same size, at least 2 x 2;
// 0 < pyrScale < 1;
// winSize odd >= 3, iterations >= 1, polyN >= 1.
void farnebackFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow, double pyrScale,
                   int levels, int winSize, int iterations, int polyN, double polySigma);

// For tests and benchmarks:
// The form the flow's kernels run now (simd::forcePlain makes them plain).
// Every form gives the same bits.
simd::Choice farnebackChoice();

}  // namespace vistrel
