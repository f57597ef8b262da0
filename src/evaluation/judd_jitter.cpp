#include "evaluation/judd_jitter.h"

#include <atomic>

namespace vistrel::judd_jitter {

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::atomic<bool> plainForced{false};

bool useAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && !plainForced.load(std::memory_order_relaxed);
}

}  // namespace

void plainOnly(bool plain) { plainForced.store(plain); }

// Each call takes the AVX2 form where the processor has it.
void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out) {
  (useAvx2() ? avx2::drawBits : plain::drawBits)(state, indices, n, out);
}

void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out) {
  (useAvx2() ? avx2::rowBits : plain::rowBits)(state, first, n, out);
}

void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest) {
  (useAvx2() ? avx2::jitterRow : plain::jitterRow)(state, first, v, n, jitter, s, lowest, highest);
}

void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove) {
  (useAvx2() ? avx2::placeValues : plain::placeValues)(s, n, min, range, thresholds, F, atOrAbove);
}

namespace plain {

void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out) {
  for (size_t j = 0; j < n; ++j) out[j] = mix64(state + (uint64_t{indices[j]} + 1) * kGolden) >> 11;
}

void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out) {
  for (size_t x = 0; x < n; ++x) out[x] = mix64(state + (first + x + 1) * kGolden) >> 11;
}

void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest) {
  double lo = *lowest, hi = *highest;
  for (size_t x = 0; x < n; ++x) {
    const uint64_t k = jitter ? mix64(state + (first + x + 1) * kGolden) >> 11 : 0;
    s[x] = v[x] + static_cast<double>(k) * 0x1.0p-53 / 1e7;
    lo = s[x] < lo ? s[x] : lo;
    hi = s[x] > hi ? s[x] : hi;
  }
  *lowest = lo, *highest = hi;
}

void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove) {
  for (size_t i = 0; i < n; ++i) {
    const double t = (s[i] - min) / range;
    // The last threshold at or below t, or the first, without branching.
    const double* base = thresholds;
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
