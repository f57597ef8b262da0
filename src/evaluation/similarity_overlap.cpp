/*
 * Routes the SIM overlap sum through one kernel constant, which choice() also reports on, and
 * defines the plain loop that finishes the SSE2 form's odd last pixel.
 */
#include "evaluation/similarity_overlap.h"

#include "simd/simd.h"

namespace vistrel::similarity_overlap {

namespace {

const simd::Kernel<decltype(&plain::addRow)> kAddRow{plain::addRow, VISTREL_SIMD_FORM(sse2::addRow),
                                                     nullptr};

}  // namespace

double addRow(double overlap, const double* a, const uint8_t* b, size_t n, double lowest,
              double mass, const double share[256]) {
  return kAddRow.chosen()(overlap, a, b, n, lowest, mass, share);
}

simd::Choice choice() { return simd::choiceOf("similarity_overlap::addRow", kAddRow); }

namespace plain {

double addRow(double overlap, const double* a, const uint8_t* b, size_t n, double lowest,
              double mass, const double share[256]) {
  for (size_t x = 0; x < n; ++x) {
    // With lowest 1 and mass 8, a value of 5 gives p = 0.5.
    const double p = (a[x] - lowest) / mass, q = share[b[x]];
    // The operand order matters: a NaN p fails the test and is added, just as _mm_min_pd(q, p)
    // returns its second operand.
    overlap += q < p ? q : p;
  }
  return overlap;
}

}  // namespace plain

}  // namespace vistrel::similarity_overlap
