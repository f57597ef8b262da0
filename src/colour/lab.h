#pragma once

#include <opencv2/core.hpp>

#include "simd/simd.h"

namespace vistrel {

// cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab) of an 8-bit frame, byte for byte:
// the library's 8-bit conversion is integer arithmetic over three tables
// (sRGB gamma, 8 steps per level; the split cube root, 1/32768 units), which
// this builds once in the same soft-float steps and applies eight pixels at a
// time on AVX2 (a plain loop elsewhere; simd/simd.h chooses). Before its first use it is checked
// against the library on a lattice of colours and every grey; should they
// ever differ (another version of the library), the library's call is used.
// lab is reallocated only when its size or type differs.
// REQUIRES: bgr is 8-bit with 3 channels.
void convertToLab(const cv::Mat& bgr, cv::Mat& lab);

// For tests and benchmarks:
// Whether convertToLab takes its own form (false: the library's call).
bool ownLabAvailable();
// The form the own conversion runs now (simd::forcePlain makes it plain).
simd::Choice labChoice();
// The own form; unlike convertToLab it never falls back to the library.
void convertToLabOwn(const cv::Mat& bgr, cv::Mat& lab);

}  // namespace vistrel
