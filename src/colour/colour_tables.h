#pragma once

namespace vistrel {

// Quantisation of the Lab colour space: bins per channel and the sizes and
// shifts derived from it. histogramSize1D must stay a power of two up to 256.
inline constexpr int histogramSize1D = 16;
inline constexpr int histogramSize2D = histogramSize1D * histogramSize1D;
inline constexpr int histogramSize3D = histogramSize2D * histogramSize1D;
inline constexpr int logSize = 4;  // log2(histogramSize1D)
inline constexpr int logSize2 = 2 * logSize;
static_assert((1 << logSize) == histogramSize1D, "logSize must match histogramSize1D");

// Colour bandwidth of the Gaussian colour similarity.
inline constexpr float sigmac = 64;

}  // namespace vistrel
