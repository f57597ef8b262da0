// The SSE2 form of channel_ranges.h (SSE2 is every x86-64 processor's
// baseline). Includes nothing but the intrinsics and that header.

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "colour/channel_ranges.h"

namespace vistrel::channel_ranges::sse2 {

void fold(const uint8_t* p, size_t bytes, int lo[3], int hi[3]) {
  // 48 bytes are 16 whole pixels: byte j of every block holds channel j % 3,
  // and the three 16-byte lanes of a block keep their own minima and maxima;
  // the plain form takes the last few bytes.
  __m128i blockLo[3], blockHi[3];
  for (int v = 0; v < 3; ++v) blockLo[v] = _mm_set1_epi8(-1), blockHi[v] = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 48 <= bytes; i += 48)
    for (int v = 0; v < 3; ++v) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * v));
      blockLo[v] = _mm_min_epu8(blockLo[v], b);
      blockHi[v] = _mm_max_epu8(blockHi[v], b);
    }
  alignas(16) uint8_t blockLoBytes[48], blockHiBytes[48];
  for (int v = 0; v < 3; ++v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(blockLoBytes + 16 * v), blockLo[v]);
    _mm_store_si128(reinterpret_cast<__m128i*>(blockHiBytes + 16 * v), blockHi[v]);
  }
  for (int j = 0; j < 48; ++j) {
    const int c = j % 3;
    lo[c] = blockLoBytes[j] < lo[c] ? blockLoBytes[j] : lo[c];
    hi[c] = blockHiBytes[j] > hi[c] ? blockHiBytes[j] : hi[c];
  }
  plain::fold(p + i, bytes - i, lo, hi);
}

}  // namespace vistrel::channel_ranges::sse2

#endif  // __x86_64__
