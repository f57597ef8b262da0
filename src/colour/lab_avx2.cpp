// The AVX2 form of lab_kernel.h: eight pixels at a time, the plain form
// taking the last few. Built with -mavx2 and including nothing but the
// intrinsics and that header, so that no shared inline function is compiled
// here for AVX2.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "colour/lab_kernel.h"

namespace vistrel::lab_kernel::avx2 {

namespace {

// The cube root entry of one XYZ row: (B * c0 + G * c1 + R * c2 + 2048) >> 12.
inline __m256i rootOf(__m256i BG, __m256i R, __m256i c01, __m256i c2, const int32_t* root) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(BG, c01), _mm256_madd_epi16(R, c2));
  const __m256i index =
      _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kHalfXyz)), kXyzBits);
  return _mm256_i32gather_epi32(root, index, 4);
}

// n pixels on AVX2, eight at a time (the rest plain): the same integers in
// 32-bit lanes. The linear levels (below 2^11) of B and G share a lane as two
// 16-bit halves, so one multiply-add gives B * c0 + G * c1; packing to 16 and
// then 8 bits saturates as the plain clamp does.
}  // namespace

void convert(const uint8_t* src, uint8_t* dst, int64_t n, const int32_t* gamma,
             const int32_t* root) {
  // Lane 0 holds pixels 0-3 from byte 0, lane 1 pixels 4-7 from byte 4 of
  // the second load (which starts at byte 8).
  const __m256i pickB =
      _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                       -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickG =
      _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1,
                       8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
  const __m256i pickR =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                       9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
  // (c0, c1) and (c2, 0) as 16-bit pairs.
  const __m256i x01 = _mm256_set1_epi32((kToXyz[1] << 16) | kToXyz[0]);
  const __m256i y01 = _mm256_set1_epi32((kToXyz[4] << 16) | kToXyz[3]);
  const __m256i z01 = _mm256_set1_epi32((kToXyz[7] << 16) | kToXyz[6]);
  const __m256i x2 = _mm256_set1_epi32(kToXyz[2]);
  const __m256i y2 = _mm256_set1_epi32(kToXyz[5]);
  const __m256i z2 = _mm256_set1_epi32(kToXyz[8]);
  const __m256i lScale = _mm256_set1_epi32(kLScale);
  const __m256i lOffset = _mm256_set1_epi32(kLShift + kHalfRoot);
  const __m256i abOffset = _mm256_set1_epi32(kAbOffset + kHalfRoot);
  const __m256i c500 = _mm256_set1_epi32(500), c200 = _mm256_set1_epi32(200);
  // Bytes L0-3 a0-3 b0-3 b0-3 of each lane back into L a b order.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4,
                                         8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8, src += 24, dst += 24) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256i B = _mm256_i32gather_epi32(gamma, _mm256_shuffle_epi8(bytes, pickB), 4);
    const __m256i G = _mm256_i32gather_epi32(gamma, _mm256_shuffle_epi8(bytes, pickG), 4);
    const __m256i R = _mm256_i32gather_epi32(gamma, _mm256_shuffle_epi8(bytes, pickR), 4);
    const __m256i BG = _mm256_or_si256(B, _mm256_slli_epi32(G, 16));
    const __m256i fX = rootOf(BG, R, x01, x2, root);
    const __m256i fY = rootOf(BG, R, y01, y2, root);
    const __m256i fZ = rootOf(BG, R, z01, z2, root);
    const __m256i L =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(fY, lScale), lOffset), kRootBits);
    const __m256i a = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fX, fY), c500), abOffset), kRootBits);
    const __m256i b = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fY, fZ), c200), abOffset), kRootBits);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(L, a), _mm256_packs_epi32(b, b));
    const __m256i lab = _mm256_shuffle_epi8(packed, order);
    const __m128i low = _mm256_castsi256_si128(lab), high = _mm256_extracti128_si256(lab, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), low);  // bytes 12-15 are pixel 4's next
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), high);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(dst + 20, &last, 4);
  }
  plain::convert(src, dst, n - i, gamma, root);
}

}  // namespace vistrel::lab_kernel::avx2

#endif  // __x86_64__
