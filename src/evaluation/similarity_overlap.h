#pragma once

// The overlap sum of SIM on a map of real values (saliency_metrics.cpp): the
// sum, in pixel order, of min((a - lowest) / mass, share[b]) over the pixels,
// a the map's value and b the density's level. Plain form and choice in
// similarity_overlap.cpp, the SSE2 form (two terms computed side by side,
// added one after the other) in similarity_overlap_sse2.cpp. Every form
// gives the same bits: each term is rounded as the plain form rounds it and
// the sum keeps its order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vistrel::simd {
struct Choice;
}  // namespace vistrel::simd

namespace vistrel::similarity_overlap {

// overlap plus the terms of the n pixels a[0 .. n), b[0 .. n), added in order.
double addRow(double overlap, const double* a, const uint8_t* b, size_t n, double lowest,
              double mass, const double share[256]);

// For tests: the form addRow runs now.
simd::Choice choice();

#define VISTREL_SIMILARITY_OVERLAP_FORM                                                     \
  double addRow(double overlap, const double* a, const uint8_t* b, size_t n, double lowest, \
                double mass, const double share[256]);
namespace plain {
VISTREL_SIMILARITY_OVERLAP_FORM
}  // namespace plain
namespace sse2 {
VISTREL_SIMILARITY_OVERLAP_FORM
}  // namespace sse2
#undef VISTREL_SIMILARITY_OVERLAP_FORM

}  // namespace vistrel::similarity_overlap
