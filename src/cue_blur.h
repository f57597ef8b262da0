#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// The Gaussian blur that smooths the contrast, distribution and motion cues
// and the fused saliency map.
inline const cv::Size kCueBlur(51, 51);

// cv::GaussianBlur(src, dst, Size(n, n), 0, 0, BORDER_DEFAULT) of an 8-bit
// one-channel map, pixel for pixel: the library's 8-bit blur is exact
// fixed-point arithmetic (taps in 1/256 units), which this does with each row
// padded once, zero taps skipped and mirrored taps paired. Falls back to the
// library's call for other types, views into larger maps, or a kernel the
// library builds otherwise than this expects (checked once per size, on a
// map of noise); and, for kernels up to 101, maps smaller than n (larger
// kernels are checked on such a map: the centre mask's 1081 blurs frames
// smaller than itself).
// dst may be src. REQUIRES: n odd, n >= 3.
void blurCue(const cv::Mat& src, cv::Mat& dst, int n);

// For tests and benchmarks: false when blurCue(.., n) would call the library.
bool exactBlurAvailable(int n);
// Whether blurCue takes its AVX2 passes on this processor.
bool cueBlurUsesAvx2();
// blurCue with the AVX2 passes only when avx2 (and the processor has AVX2);
// both give the same bytes.
void blurCueOn(const cv::Mat& src, cv::Mat& dst, int n, bool avx2);

}  // namespace vistrel
