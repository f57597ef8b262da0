// The AVX2 form of palette_kernel.h. Built with -mavx2 alone (no FMA) and
// including nothing but that header.

#if defined(__x86_64__)

#include "colour/palette_kernel.h"

namespace vistrel::palette_kernel::avx2 {

void squaredDistances(float l, float a, float b, const float* L, const float* A, const float* B,
                      int m, float* out) {
  squaredDistancesBody(l, a, b, L, A, B, m, out);
}

}  // namespace vistrel::palette_kernel::avx2

#endif  // __x86_64__
