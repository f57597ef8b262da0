#pragma once

// The AVX2 passes of the own Farneback flow (farneback.cpp), in
// farneback_avx2.cpp in builds with vector code. Each lane does a column's
// float and double operations in the library's order, without fused
// multiply-adds (but for the pyramid blur's, which fuse where the library's
// AVX2 blur does): every pass gives the bits of the plain loops in
// farneback.cpp and farneback_pyramid.cpp, which take the columns the passes
// leave. Used by those two files alone.
//
// The expansion and the matrices are kept as five planes (one per
// coefficient) rather than the library's five values a pixel: the same
// numbers, laid out for the vector passes.

namespace vistrel::farneback_kernel {

// The expansion's filter taps: g, x g and x^2 g at distance k = 0 .. n, and
// the inverted moment matrix's entries ig11, ig03, ig33, ig55.
struct ExpansionTaps {
  const float *g, *xg, *xxg;
  int n;
  double ig11, ig03, ig33, ig55;
};

namespace avx2 {

// The vertical part of the expansion of one row: up[k] and down[k] are the
// source rows k above and below it (border rows repeated), r0..r2 its three
// sums. Does the columns [0, c) for the largest multiple c of 8 up to width
// and returns c.
int expandVertical(const float* const* up, const float* const* down, const ExpansionTaps& t,
                   int width, float* r0, float* r1, float* r2);

// The horizontal part: r0..r2 as expandVertical leaves them, readable from
// -n to width + n - 1 (the borders repeated); out[c] the five coefficient
// planes' row. Does the columns [0, c) for the largest multiple c of 8 up to
// width and returns c.
int expandHorizontal(const float* r0, const float* r1, const float* r2, const ExpansionTaps& t,
                     int width, float* const out[5]);

// One row y of the matrices, at columns x0 .. x1 - 1 away from the border
// the library scales (5 <= x0, x1 <= width - 5, 5 <= y < height - 5): R0 the
// row of the first expansion's planes, R1 the second expansion's planes
// (width columns, continuous), flow the row's flow (two floats a pixel), M
// the matrices' planes' row. Does the columns [x0, c) for the largest c of
// x0 + a multiple of 8 up to x1 and returns c.
int matrixRow(const float* const R0[5], const float* const R1[5], const float* flow, int width,
              int height, int y, int x0, int x1, float* const M[5]);

// One step of a plane's column sums down the field: v[x] += the float
// difference below[x] - above[x], widened. Does the columns [0, c) for the
// largest multiple c of 4 up to width and returns c.
int stepColumnSums(double* v, const float* below, const float* above, int width);

// The flow of one row from its box sums (unscaled) of the five matrix
// planes, scale the box's 1 / area: flow[2x], flow[2x + 1]. Does the
// columns [0, c) for the largest multiple c of 4 up to width and returns c.
int solveFlowRow(const double* const box[5], double scale, int width, float* flow);

// In farneback_pyramid_avx2.cpp, built with FMA (the library's AVX2 blur
// fuses its multiply-adds; these do the same, lane for lane):
//
// One row of the pyramid's Gaussian blur: src the source row, readable from
// -ksize / 2 to width + ksize / 2 - 1 (the borders reflected), kernel the
// ksize taps. Does the columns [0, c) for the largest multiple c of 8 up to
// width and returns c.
int blurRow(const float* src, const float* kernel, int ksize, int width, float* dst);

// One row of the blur's column pass: rows[0 .. ksize - 1] the row-blurred
// rows from ksize / 2 above to ksize / 2 below (the borders reflected).
// Does the columns [0, c) for the largest multiple c of 8 up to width and
// returns c.
int blurColumn(const float* const* rows, const float* kernel, int ksize, int width, float* dst);

}  // namespace avx2

}  // namespace vistrel::farneback_kernel
