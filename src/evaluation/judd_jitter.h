#pragma once

// AUC-Judd's jitter, drawn by pixel index. Pixel i's draw is
// mix64(state + (i + 1) g), state being its FrameRng's (FrameRng::state()),
// its bits k the draw's top 53, and its value v + k 2^-53 / 1e7. The kernels
// here compute many at once, with AVX2 where the processor has it. Every path
// gives the same bits: the draws are integer arithmetic, and each double
// operation is rounded once, as in the plain form (no fused multiply-add).
// Used by saliency_metrics.cpp alone (and its tests).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vistrel::simd {
struct Choice;
}  // namespace vistrel::simd

namespace vistrel::judd_jitter {

// The bits of the draws of the given pixels: out[j] = bits of pixel indices[j].
void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out);

// The bits of the draws of pixels first .. first + n - 1: out[x] = bits of
// pixel first + x.
void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out);

// One row of a double map, pixels first .. first + n - 1: s[x] = v[x] plus
// the jitter of pixel first + x (v[x] itself when jitter is false); *lowest
// and *highest take the smallest and largest s.
void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter, double* s,
               double* lowest, double* highest);

// Each of the n values s rescaled as t = (s - min) / range and counted in
// atOrAbove[c], c being the number of the F thresholds at or below t.
// REQUIRES: thresholds sorted, F > 0; atOrAbove has F + 1 entries.
void placeValues(const double* s, size_t n, double min, double range, const double* thresholds,
                 size_t F, int64_t* atOrAbove);

// For tests: what each call above runs now (simd/simd.h decides; a test can
// force the plain forms with simd::forcePlain to compare the two).
std::vector<simd::Choice> choices();

// The two forms the calls above choose between: plain loops, and AVX2
// (judd_jitter_avx2.cpp, in builds with vector code), called only where the
// processor has it.
#define VISTREL_JUDD_JITTER_FORM                                                                  \
  void drawBits(uint64_t state, const uint32_t* indices, size_t n, uint64_t* out);                \
  void rowBits(uint64_t state, uint64_t first, size_t n, uint64_t* out);                          \
  void jitterRow(uint64_t state, uint64_t first, const double* v, size_t n, bool jitter,          \
                 double* s, double* lowest, double* highest);                                     \
  void placeValues(const double* s, size_t n, double min, double range, const double* thresholds, \
                   size_t F, int64_t* atOrAbove);
namespace plain {
VISTREL_JUDD_JITTER_FORM
}  // namespace plain
namespace avx2 {
VISTREL_JUDD_JITTER_FORM
}  // namespace avx2
#undef VISTREL_JUDD_JITTER_FORM

}  // namespace vistrel::judd_jitter
