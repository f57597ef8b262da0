#pragma once

// The squared Lab distances of the palette's merge (palette.cpp), written
// once and built twice: plain in palette.cpp and for AVX2 in
// palette_avx2.cpp (in builds with vector code), where the compiler runs
// eight centres at a time. Every step rounds alike in both (float
// differences, double squares and sum, no fused multiply-add).

namespace vistrel::palette_kernel {

// The squared distances from the centre (l, a, b) to the m centres (L, A, B):
// out[k] = float(dl^2 + da^2 + db^2) with each difference taken in float.
#define VISTREL_PALETTE_FORM                                                                       \
  void squaredDistances(float l, float a, float b, const float* L, const float* A, const float* B, \
                        int m, float* out);
namespace plain {
VISTREL_PALETTE_FORM
}  // namespace plain
namespace avx2 {
VISTREL_PALETTE_FORM
}  // namespace avx2
#undef VISTREL_PALETTE_FORM

// The loop both forms are: static, so that each file keeps its own copy
// compiled with its own flags.
static inline void squaredDistancesBody(float l, float a, float b, const float* L, const float* A,
                                        const float* B, int m, float* out) {
  for (int k = 0; k < m; ++k) {
    const double dl = static_cast<double>(l - L[k]);
    const double da = static_cast<double>(a - A[k]);
    const double db = static_cast<double>(b - B[k]);
    out[k] = static_cast<float>(dl * dl + da * da + db * db);
  }
}

}  // namespace vistrel::palette_kernel
