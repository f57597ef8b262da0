// The AVX2 passes of the cue blur (cue_blur_kernel.h). Built with -mavx2
// and including nothing but the intrinsics and that header.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "cue_blur_kernel.h"

namespace vistrel::cue_blur_kernel::avx2 {

// The column pass for one output row, columns [0, width) with width a
// multiple of 16: sixteen columns at a time, each sum
// kept in a register over all the taps. A row sum h (at most 65280) enters as
// the signed h - 32768, so that one multiply-add takes a tap times the two
// rows at distance d; the 32768 * 256 that the taps (summing to 256) thereby
// leave out is added back before rounding. The integers are the same as the
// plain pass's, so is every byte.
void columnPass(const uint16_t* const* rows, int reach, const uint32_t* k, int width,
                uint8_t* out) {
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i centreTap = _mm256_set1_epi32(static_cast<int>(k[0]));  // (k0, 0) pairs
  const __m256i bias = _mm256_set1_epi32((32768 << 8) + 32768);
  const uint16_t* centre = rows[reach];
  for (int x = 0; x < width; x += 16) {
    const __m256i c =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + x)), flip);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, c), centreTap);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, c), centreTap);
    for (int d = 1; d <= reach; ++d) {
      const __m256i tap = _mm256_set1_epi16(static_cast<short>(k[d]));
      const uint16_t* a = rows[reach - d] + x;
      const uint16_t* b = rows[reach + d] + x;
      const __m256i va =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), flip);
      const __m256i vb =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), flip);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), tap));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), tap));
    }
    // (sum + 32768) >> 16, as unsigned 8-bit values back in column order.
    lo = _mm256_srli_epi32(_mm256_add_epi32(lo, bias), 16);
    hi = _mm256_srli_epi32(_mm256_add_epi32(hi, bias), 16);
    const __m256i words = _mm256_packus_epi32(lo, hi);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
  }
}

// The column pass for four output rows, columns [0, width) with width a
// multiple of 16: the rows they read
// are taken two at a time, each pair loaded and interleaved once for all
// four outputs, which add it with one multiply-add of their own taps. The
// sums, the sign flip and the rounding are those of columnPass (every
// output's taps again sum to 256), so are the bytes.
void columnPassFour(const uint16_t* const* rowsIn, int reach, const int32_t* pairTaps, int width,
                    uint8_t* const out[kBlockRows]) {
  const int pairs = reach + kBlockRows / 2;
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i bias = _mm256_set1_epi32((32768 << 8) + 32768);
  const int32_t* taps = pairTaps;
  for (int x = 0; x < width; x += 16) {
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0, lo2 = lo0, hi2 = lo0,
            lo3 = lo0, hi3 = lo0;
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsIn[2 * p] + x)), flip);
      const __m256i b = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsIn[2 * p + 1] + x)), flip);
      const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
      __m256i t = _mm256_set1_epi32(taps[p]);
      lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(lo, t));
      hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[pairs + p]);
      lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(lo, t));
      hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[2 * pairs + p]);
      lo2 = _mm256_add_epi32(lo2, _mm256_madd_epi16(lo, t));
      hi2 = _mm256_add_epi32(hi2, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[3 * pairs + p]);
      lo3 = _mm256_add_epi32(lo3, _mm256_madd_epi16(lo, t));
      hi3 = _mm256_add_epi32(hi3, _mm256_madd_epi16(hi, t));
    }
    const __m256i sums[kBlockRows][2] = {{lo0, hi0}, {lo1, hi1}, {lo2, hi2}, {lo3, hi3}};
    for (int j = 0; j < kBlockRows; ++j) {
      const __m256i l = _mm256_srli_epi32(_mm256_add_epi32(sums[j][0], bias), 16);
      const __m256i h = _mm256_srli_epi32(_mm256_add_epi32(sums[j][1], bias), 16);
      const __m256i words = _mm256_packus_epi32(l, h);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + x), _mm256_castsi256_si128(bytes));
    }
  }
}

// The row pass for one row padded on both sides (s[0] is
// the input reach to the left of output 0; 32 bytes of slack after the
// right padding), columns [0, width) with width a multiple of 32:
// one multiply-add of unsigned bytes by byte taps takes two inputs of an
// output at once, for sixteen even outputs from one load and sixteen odd
// ones from the load one byte on; the sums stay below 65536 (and each pair's
// below 32768), so 16-bit lanes hold them exactly, as in the plain pass.
void rowPass(const uint8_t* s, const int16_t* bytePairs, int pairs, int width, uint16_t* h) {
  for (int x = 0; x < width; x += 32) {
    __m256i even = _mm256_setzero_si256(), odd = even;
    for (int p = 0; p < pairs; ++p) {
      const __m256i taps = _mm256_set1_epi16(bytePairs[p]);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 2 * p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 2 * p + 1));
      even = _mm256_add_epi16(even, _mm256_maddubs_epi16(a, taps));
      odd = _mm256_add_epi16(odd, _mm256_maddubs_epi16(b, taps));
    }
    // Back into column order: x to x + 15, then x + 16 to x + 31.
    const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

}  // namespace vistrel::cue_blur_kernel::avx2

#endif  // __x86_64__
