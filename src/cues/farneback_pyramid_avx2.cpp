// Built with -mavx2 -mfma: the pyramid blur's vector passes fuse where the
// library's AVX2 code fuses, and nowhere else; the plain forms in
// farneback_pyramid.cpp spell the same operations with std::fma.
#include <immintrin.h>

#include "cues/farneback_kernel.h"

namespace vistrel::farneback_kernel::avx2 {

// Filters whole groups of eight columns and returns how many it wrote, so that blurRowPlain can
// finish the row from there: width 21 gives 16, width 7 gives 0. The loads reach ksize / 2 floats
// to either side of a column, so src must point inside a padded row, as blur passes it.
int blurRow(const float* src, const float* kernel, int ksize, int width, float* dst) {
  const int end = width - width % 8;
  const int r = ksize / 2;
  const float* kx = kernel + r;
  if (ksize == 3) {
    const __m256 k0 = _mm256_set1_ps(kx[0]), k1 = _mm256_set1_ps(kx[1]);
    for (int x = 0; x < end; x += 8) {
      const __m256 side = _mm256_add_ps(_mm256_loadu_ps(src + x - 1), _mm256_loadu_ps(src + x + 1));
      // The side product is rounded first and the centre product fused onto it; the other order
      // could change the last bit and part from blurRowPlain.
      _mm256_storeu_ps(dst + x,
                       _mm256_fmadd_ps(_mm256_loadu_ps(src + x), k0, _mm256_mul_ps(side, k1)));
    }
  } else if (ksize == 5) {
    const __m256 k0 = _mm256_set1_ps(kx[0]), k1 = _mm256_set1_ps(kx[1]), k2 = _mm256_set1_ps(kx[2]);
    for (int x = 0; x < end; x += 8) {
      const __m256 near = _mm256_add_ps(_mm256_loadu_ps(src + x - 1), _mm256_loadu_ps(src + x + 1));
      const __m256 far = _mm256_add_ps(_mm256_loadu_ps(src + x + 2), _mm256_loadu_ps(src + x - 2));
      const __m256 inner = _mm256_fmadd_ps(_mm256_loadu_ps(src + x), k0, _mm256_mul_ps(near, k1));
      _mm256_storeu_ps(dst + x, _mm256_fmadd_ps(far, k2, inner));
    }
  } else {
    for (int x = 0; x < end; x += 8) {
      __m256 s = _mm256_setzero_ps();
      // Other sizes add one fused tap at a time from the leftmost, since the order of the sums
      // decides their rounding.
      for (int k = 0; k < ksize; k++)
        s = _mm256_fmadd_ps(_mm256_loadu_ps(src + x - r + k), _mm256_set1_ps(kernel[k]), s);
      _mm256_storeu_ps(dst + x, s);
    }
  }
  return end;
}

int blurColumn(const float* const* rows, const float* kernel, int ksize, int width, float* dst) {
  const int end = width - width % 8;
  const int r = ksize / 2;
  const float* ky = kernel + r;
  // Pointing at the middle entry makes src[-k] and src[k] the rows k above and below the output
  // row.
  const float* const* src = rows + r;
  const __m256 zero = _mm256_setzero_ps();
  if (ksize == 3) {
    const __m256 k0 = _mm256_set1_ps(ky[0]), k1 = _mm256_set1_ps(ky[1]);
    for (int x = 0; x < end; x += 8) {
      // Adding zero turns a product of -0 into +0, as the fused form in blurColumnPlain does.
      const __m256 centre = _mm256_fmadd_ps(_mm256_loadu_ps(src[0] + x), k0, zero);
      const __m256 side = _mm256_add_ps(_mm256_loadu_ps(src[-1] + x), _mm256_loadu_ps(src[1] + x));
      _mm256_storeu_ps(dst + x, _mm256_fmadd_ps(side, k1, centre));
    }
  } else {
    for (int x = 0; x < end; x += 8) {
      __m256 s = _mm256_fmadd_ps(_mm256_loadu_ps(src[0] + x), _mm256_set1_ps(ky[0]), zero);
      // Rows at equal distance share a tap, so each pair is summed before its one fused step;
      // ksize 7 takes three.
      for (int k = 1; k <= r; k++) {
        const __m256 pair =
            _mm256_add_ps(_mm256_loadu_ps(src[k] + x), _mm256_loadu_ps(src[-k] + x));
        s = _mm256_fmadd_ps(pair, _mm256_set1_ps(ky[k]), s);
      }
      _mm256_storeu_ps(dst + x, s);
    }
  }
  return end;
}

}  // namespace vistrel::farneback_kernel::avx2
