// The AVX2 forms of judd_jitter.h (the plain forms take the last few values).
// Built with -mavx2 alone (no FMA), and including nothing but the intrinsics
// and that header's declarations, so that no inline function of a shared
// header is compiled here for AVX2 and then picked by the linker for callers
// on any processor.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "evaluation/judd_jitter.h"
#include "evaluation/splitmix64.h"

namespace vistrel::judd_jitter::avx2 {

namespace {

using splitmix64::kGolden;

// The low 64 bits of a * b, lane by lane, for a constant b whose high half
// is bHigh (b >> 32).
inline __m256i mul64(__m256i a, __m256i b, __m256i bHigh) {
  const __m256i low = _mm256_mul_epu32(a, b);
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b), _mm256_mul_epu32(a, bHigh));
  return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

inline __m256i constant(uint64_t c) { return _mm256_set1_epi64x(static_cast<long long>(c)); }

// SplitMix64's output function, then the top 53 bits.
inline __m256i bits53(__m256i z) {
  constexpr uint64_t m1 = splitmix64::kMix1, m2 = splitmix64::kMix2;
  z = mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), constant(m1), constant(m1 >> 32));
  z = mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), constant(m2), constant(m2 >> 32));
  return _mm256_srli_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 31)), 11);
}

// Integers below 2^53 as doubles, exactly: the high 27 and low 26 bits each
// through the 2^52 bias, then high 2^26 + low (every step exact).
inline __m256d toDouble(__m256i k) {
  const __m256i bias = _mm256_set1_epi64x(0x4330000000000000ll);
  const __m256d two52 = _mm256_set1_pd(0x1.0p52);
  const __m256d high =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(k, 26), bias)), two52);
  const __m256d low =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(
                        _mm256_and_si256(k, _mm256_set1_epi64x((1ll << 26) - 1)), bias)),
                    two52);
  return _mm256_add_pd(_mm256_mul_pd(high, _mm256_set1_pd(0x1.0p26)), low);
}

// The states of the draws of pixels first .. first + 3.
inline __m256i firstStates(uint64_t state, uint64_t first) {
  const uint64_t g = kGolden;
  return _mm256_setr_epi64x(static_cast<long long>(state + (first + 1) * g),
                            static_cast<long long>(state + (first + 2) * g),
                            static_cast<long long>(state + (first + 3) * g),
                            static_cast<long long>(state + (first + 4) * g));
}

}  // namespace

void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out) {
  // state + (i + 1) g = (state + g) + i g, i below 2^32
  const __m256i golden = constant(kGolden), goldenHigh = constant(kGolden >> 32);
  const __m256i base = constant(state + kGolden);
  size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256i i =
        _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + j)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + j),
        bits53(_mm256_add_epi64(
            base, _mm256_add_epi64(_mm256_mul_epu32(i, golden),
                                   _mm256_slli_epi64(_mm256_mul_epu32(i, goldenHigh), 32)))));
  }
  plain::drawBits(state, indices + j, n - j, out + j);
}

void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out) {
  __m256i z = firstStates(state, first);
  const __m256i step = constant(4 * kGolden);
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bits53(z));
    z = _mm256_add_epi64(z, step);
  }
  plain::rowBits(state, first + x, n - x, out + x);
}

void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest) {
  __m256d lo = _mm256_set1_pd(*lowest), hi = _mm256_set1_pd(*highest);
  const __m256d scale = _mm256_set1_pd(0x1.0p-53), tenMillion = _mm256_set1_pd(1e7);
  __m256i z = firstStates(state, first);
  const __m256i step = constant(4 * kGolden);
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    __m256d value = _mm256_loadu_pd(v + x);
    if (jitter) {
      const __m256d k = toDouble(bits53(z));
      value = _mm256_add_pd(value, _mm256_div_pd(_mm256_mul_pd(k, scale), tenMillion));
      z = _mm256_add_epi64(z, step);
    } else {
      value = _mm256_add_pd(value, _mm256_setzero_pd());
    }
    _mm256_storeu_pd(s + x, value);
    lo = _mm256_min_pd(value, lo);
    hi = _mm256_max_pd(value, hi);
  }
  alignas(32) double l[4], h[4];
  _mm256_store_pd(l, lo);
  _mm256_store_pd(h, hi);
  double low = l[0], high = h[0];
  for (int q = 1; q < 4; ++q) {
    low = l[q] < low ? l[q] : low;
    high = h[q] > high ? h[q] : high;
  }
  plain::jitterRow(state, first + x, v + x, n - x, jitter, s + x, &low, &high);
  *lowest = low, *highest = high;
}

void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove) {
  const __m256d vmin = _mm256_set1_pd(min), vrange = _mm256_set1_pd(range),
                first = _mm256_set1_pd(thresholds[0]);
  // Up to this many thresholds, each is compared with eight values at once;
  // beyond, each value is placed by a search.
  constexpr size_t kCompared = 64;
  int64_t belowAll = 0;
  // A count per lane, so that equal places in a row do not wait on each other.
  int64_t perLane[8][kCompared + 1] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d t0 = _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(s + i), vmin), vrange);
    const __m256d t1 = _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(s + i + 4), vmin), vrange);
    // Most values lie below every threshold.
    if (_mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(first, t0, _CMP_LE_OQ),
                                        _mm256_cmp_pd(first, t1, _CMP_LE_OQ))) == 0) {
      belowAll += 8;
      continue;
    }
    if (F <= kCompared) {
      __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
      for (size_t j = 0; j < F; ++j) {
        const __m256d threshold = _mm256_broadcast_sd(thresholds + j);
        c0 = _mm256_sub_epi64(c0, _mm256_castpd_si256(_mm256_cmp_pd(threshold, t0, _CMP_LE_OQ)));
        c1 = _mm256_sub_epi64(c1, _mm256_castpd_si256(_mm256_cmp_pd(threshold, t1, _CMP_LE_OQ)));
      }
      alignas(32) long long count[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(count), c0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(count + 4), c1);
      for (int q = 0; q < 8; ++q) ++perLane[q][count[q]];
      continue;
    }
    alignas(32) double lanes[8];
    _mm256_store_pd(lanes, t0);
    _mm256_store_pd(lanes + 4, t1);
    for (int q = 0; q < 8; ++q) {
      const double* base = thresholds;
      for (size_t len = F; len > 1;) {
        const size_t half = len / 2;
        base = base[half] <= lanes[q] ? base + half : base;
        len -= half;
      }
      ++atOrAbove[(base - thresholds) + (*base <= lanes[q])];
    }
  }
  if (F <= kCompared)
    for (int q = 0; q < 8; ++q)
      for (size_t c = 0; c <= F; ++c) atOrAbove[c] += perLane[q][c];
  atOrAbove[0] += belowAll;
  plain::placeValues(s + i, n - i, min, range, thresholds, F, atOrAbove);
}

}  // namespace vistrel::judd_jitter::avx2

#endif  // __x86_64__
