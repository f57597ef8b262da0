// The SSE2 form of similarity_overlap.h (SSE2 is every x86-64 processor's
// baseline). Includes nothing but the intrinsics and that header.

#if defined(__x86_64__)

#include <emmintrin.h>

#include "evaluation/similarity_overlap.h"

namespace vistrel::similarity_overlap::sse2 {

double addRow(double overlap, const double* a, const uint8_t* b, size_t n, double lowest,
              double mass, const double share[256]) {
  // Two terms are computed side by side while the sum, in pixel order, waits
  // on its additions; the plain form takes an odd last pixel.
  const __m128d low = _mm_set1_pd(lowest), m = _mm_set1_pd(mass);
  size_t x = 0;
  for (; x + 2 <= n; x += 2) {
    const __m128d p = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(a + x), low), m);
    // min_pd(q, p) is q < p ? q : p, as the plain form
    alignas(16) double term[2];
    _mm_store_pd(term, _mm_min_pd(_mm_setr_pd(share[b[x]], share[b[x + 1]]), p));
    overlap += term[0];
    overlap += term[1];
  }
  return plain::addRow(overlap, a + x, b + x, n - x, lowest, mass, share);
}

}  // namespace vistrel::similarity_overlap::sse2

#endif  // __x86_64__
