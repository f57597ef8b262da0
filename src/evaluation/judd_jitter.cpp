/*
 * Forwards each jitter call to the kernel form that simd.h selects, and holds the plain scalar
 * loops. The AVX2 forms hand their last few values to these loops, so both must agree bit for bit.
 * No draw depends on an earlier one, only on the state word and the pixel index, so rows can be
 * computed in any order.
 */
#include "evaluation/judd_jitter.h"

#include "evaluation/splitmix64.h"
#include "simd/simd.h"

namespace vistrel::judd_jitter {

namespace {

using splitmix64::kGolden;
using splitmix64::mix64;

// The forms of each call, chosen in simd.h's one place.
const simd::Kernel<decltype(&plain::drawBits)> kDrawBits{plain::drawBits, nullptr,
                                                         VISTREL_SIMD_FORM(avx2::drawBits)};
const simd::Kernel<decltype(&plain::rowBits)> kRowBits{plain::rowBits, nullptr,
                                                       VISTREL_SIMD_FORM(avx2::rowBits)};
const simd::Kernel<decltype(&plain::jitterRow)> kJitterRow{plain::jitterRow, nullptr,
                                                           VISTREL_SIMD_FORM(avx2::jitterRow)};
const simd::Kernel<decltype(&plain::placeValues)> kPlaceValues{
    plain::placeValues, nullptr, VISTREL_SIMD_FORM(avx2::placeValues)};

}  // namespace

void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out) {
  kDrawBits.chosen()(state, indices, n, out);
}

void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out) {
  kRowBits.chosen()(state, first, n, out);
}

void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest) {
  kJitterRow.chosen()(state, first, v, n, jitter, s, lowest, highest);
}

void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove) {
  kPlaceValues.chosen()(s, n, min, range, thresholds, F, atOrAbove);
}

std::vector<simd::Choice> choices() {
  return {simd::choiceOf("judd_jitter::drawBits", kDrawBits),
          simd::choiceOf("judd_jitter::rowBits", kRowBits),
          simd::choiceOf("judd_jitter::jitterRow", kJitterRow),
          simd::choiceOf("judd_jitter::placeValues", kPlaceValues)};
}

namespace plain {

void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out) {
  // The index is widened before 1 is added, so index 2^32 - 1 gives 2^32 instead of wrapping to 0.
  for (size_t j = 0; j < n; ++j) out[j] = mix64(state + (uint64_t{indices[j]} + 1) * kGolden) >> 11;
}

void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out) {
  for (size_t x = 0; x < n; ++x) out[x] = mix64(state + (first + x + 1) * kGolden) >> 11;
}

void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest) {
  // The bounds continue from the caller's values, so they carry across rows and must be
  // initialised before the first.
  double lo = *lowest, hi = *highest;
  for (size_t x = 0; x < n; ++x) {
    const uint64_t k = jitter ? mix64(state + (first + x + 1) * kGolden) >> 11 : 0;
    // k is below 2^53, so its conversion and scaling are exact; only the division and the addition
    // round.
    s[x] = v[x] + static_cast<double>(k) * 0x1.0p-53 / 1e7;
    lo = s[x] < lo ? s[x] : lo;
    hi = s[x] > hi ? s[x] : hi;
  }
  *lowest = lo, *highest = hi;
}

void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove) {
  for (size_t i = 0; i < n; ++i) {
    // When range is 0 and s equals min, t is NaN, which fails each comparison below and counts in
    // entry 0.
    const double t = (s[i] - min) / range;
    // The last threshold at or below t, or the first, without branching.
    const double* base = thresholds;
    // With thresholds 0.2, 0.5, 0.8 and t = 0.6, base moves to 0.5, stays there when 0.8 is
    // tested, and entry 1 + 1 = 2 is incremented.
    for (size_t len = F; len > 1;) {
      const size_t half = len / 2;
      base = base[half] <= t ? base + half : base;
      len -= half;
    }
    ++atOrAbove[(base - thresholds) + (*base <= t)];
  }
}

}  // namespace plain

}  // namespace vistrel::judd_jitter
