#pragma once

// The fixed-point steps of the 8-bit Lab conversion (lab.h) and the two forms
// that apply them to a run of pixels: plain (lab.cpp) and AVX2
// (lab_avx2.cpp, in builds with vector code). Used by lab.cpp alone.
// Constants and declarations only, so that the AVX2 file compiles no shared
// inline function with its flags.

#include <cstdint>

namespace vistrel::lab_kernel {

// Fixed-point scales of the 8-bit conversion: the linear channels carry 3
// more bits than the input, the XYZ sums 12 fractional bits, the cube roots
// 15 (12 + 3).
inline constexpr int kGammaBits = 3;
inline constexpr int kXyzBits = 12;
inline constexpr int kRootBits = kXyzBits + kGammaBits;
inline constexpr int kRootEntries = 256 * 3 / 2 * (1 << kGammaBits);

// round(4096 * sRGB-to-XYZ / D65 white) per row X, Y, Z, in B, G, R order.
inline constexpr int kToXyz[9] = {778, 1541, 1777, 296, 2929, 871, 3575, 448, 73};

// L = 116 f(Y) - 16 and a, b around 128, scaled to 8 bits as the library does.
inline constexpr int kLScale = (116 * 255 + 50) / 100;
inline constexpr int kLShift = -((16 * 255 * (1 << kRootBits) + 50) / 100);
inline constexpr int kAbOffset = 128 * (1 << kRootBits);
inline constexpr int kHalfRoot = 1 << (kRootBits - 1);
inline constexpr int kHalfXyz = 1 << (kXyzBits - 1);

// n pixels from BGR to Lab through the tables: gamma, the linear level of
// each 8-bit value (256 entries), and root, f of each XYZ level
// (kRootEntries).
#define VISTREL_LAB_FORM                                                          \
  void convert(const uint8_t* src, uint8_t* dst, int64_t n, const int32_t* gamma, \
               const int32_t* root);
namespace plain {
VISTREL_LAB_FORM
}  // namespace plain
namespace avx2 {
VISTREL_LAB_FORM
}  // namespace avx2
#undef VISTREL_LAB_FORM

}  // namespace vistrel::lab_kernel
