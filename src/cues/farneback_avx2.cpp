// Built with -mavx2 and no -mfma: each product and sum rounds on its own, as
// in the plain loops of farneback.cpp.
#include <immintrin.h>

#include "cues/farneback_kernel.h"

namespace vistrel::farneback_kernel::avx2 {

// Mirrored rows share a tap, so each distance k costs one sum and one difference of the two rows.
// r0 gets the g sums, r1 the x g sums and r2 the x^2 g sums, which expandHorizontal then filters
// along the row. With width 21 this does columns 0 to 15 and returns 16, leaving five to the
// caller.
int expandVertical(const float* const* up, const float* const* down, const ExpansionTaps& t,
                   int width, float* r0, float* r1, float* r2) {
  const int end = width - width % 8;
  const __m256 g0 = _mm256_set1_ps(t.g[0]);
  for (int x = 0; x < end; x += 8) {
    // The centre row enters s0 alone: at distance 0 the taps x g and x^2 g are zero, so s1 and s2
    // start empty.
    __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(up[0] + x), g0);
    __m256 s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps();
    for (int k = 1; k <= t.n; k++) {
      const __m256 a = _mm256_loadu_ps(up[k] + x), b = _mm256_loadu_ps(down[k] + x);
      const __m256 p = _mm256_add_ps(a, b);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_set1_ps(t.g[k]), p));
      // x g changes sign across the centre, hence a difference here where the other two take the
      // sum. Below minus above makes s1 positive where values grow downward.
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_set1_ps(t.xg[k]), _mm256_sub_ps(b, a)));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_set1_ps(t.xxg[k]), p));
    }
    _mm256_storeu_ps(r0 + x, s0);
    _mm256_storeu_ps(r1 + x, s1);
    _mm256_storeu_ps(r2 + x, s2);
  }
  return end;
}

namespace {

// The float v widened, its low and high four lanes.
inline __m256d low(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d high(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

// The even and the odd floats of a, b (16 floats in order), each in order.
inline __m256 evensInOrder(__m256 a, __m256 b) {
  // The shuffle works within 128-bit halves and gives a0 a2 b0 b2 | a4 a6 b4 b6. The permute 0xD8
  // takes the 64-bit pairs as 0, 2, 1, 3, which restores a0 a2 a4 a6 b0 b2 b4 b6.
  const __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8));
}
inline __m256 oddsInOrder(__m256 a, __m256 b) {
  const __m256 o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), 0xD8));
}

// The one rounding from double back to float happens here, after all sums and scaling; lo fills
// the first four columns.
inline void store(float* out, __m256d lo, __m256d hi) {
  _mm256_storeu_ps(out, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
}

}  // namespace

// Filters the three vertical sums along the row and scales them by the inverse moments. out[0] and
// out[1] are the vertical and horizontal linear terms, out[2] and out[3] the vertical and
// horizontal square terms, out[4] the cross term; matrixRow relies on this order.
int expandHorizontal(const float* r0, const float* r1, const float* r2, const ExpansionTaps& t,
                     int width, float* const out[5]) {
  const int end = width - width % 8;
  const __m256 g0 = _mm256_set1_ps(t.g[0]);
  const __m256d ig11 = _mm256_set1_pd(t.ig11), ig03 = _mm256_set1_pd(t.ig03),
                ig33 = _mm256_set1_pd(t.ig33), ig55 = _mm256_set1_pd(t.ig55);
  for (int x = 0; x < end; x += 8) {
    // Each b as two halves of four lanes: b1, b3 and b5 start from float
    // products, as the library's do.
    const __m256 c0 = _mm256_mul_ps(_mm256_loadu_ps(r0 + x), g0);
    const __m256 c1 = _mm256_mul_ps(_mm256_loadu_ps(r1 + x), g0);
    const __m256 c2 = _mm256_mul_ps(_mm256_loadu_ps(r2 + x), g0);
    __m256d b1l = low(c0), b1h = high(c0), b3l = low(c1), b3h = high(c1), b5l = low(c2),
            b5h = high(c2);
    __m256d b2l = _mm256_setzero_pd(), b2h = b2l, b4l = b2l, b4h = b2l, b6l = b2l, b6h = b2l;
    for (int k = 1; k <= t.n; k++) {
      // g[k] is needed in both widths, because b1 multiplies in double while b3 and b5 multiply in
      // float. Using one width for all would change the low bits.
      const __m256 gk = _mm256_set1_ps(t.g[k]), xgk = _mm256_set1_ps(t.xg[k]);
      const __m256d gkd = _mm256_set1_pd(t.g[k]), xxgkd = _mm256_set1_pd(t.xxg[k]);
      // These reads need the border columns on both sides of the row. With n = 5 and width 16, the
      // first block reaches back to r0[-5] and the last one forward to r0[20].
      const __m256 a0 = _mm256_loadu_ps(r0 + x + k), z0 = _mm256_loadu_ps(r0 + x - k);
      const __m256 a1 = _mm256_loadu_ps(r1 + x + k), z1 = _mm256_loadu_ps(r1 + x - k);
      const __m256 a2 = _mm256_loadu_ps(r2 + x + k), z2 = _mm256_loadu_ps(r2 + x - k);
      // tg in float, widened; its products in double
      const __m256 tg = _mm256_add_ps(a0, z0);
      const __m256d tgl = low(tg), tgh = high(tg);
      b1l = _mm256_add_pd(b1l, _mm256_mul_pd(tgl, gkd));
      b1h = _mm256_add_pd(b1h, _mm256_mul_pd(tgh, gkd));
      b4l = _mm256_add_pd(b4l, _mm256_mul_pd(tgl, xxgkd));
      b4h = _mm256_add_pd(b4h, _mm256_mul_pd(tgh, xxgkd));
      // the other terms are float products, widened before the sum
      const __m256 p2 = _mm256_mul_ps(_mm256_sub_ps(a0, z0), xgk);
      const __m256 p3 = _mm256_mul_ps(_mm256_add_ps(a1, z1), gk);
      const __m256 p6 = _mm256_mul_ps(_mm256_sub_ps(a1, z1), xgk);
      const __m256 p5 = _mm256_mul_ps(_mm256_add_ps(a2, z2), gk);
      b2l = _mm256_add_pd(b2l, low(p2));
      b2h = _mm256_add_pd(b2h, high(p2));
      b3l = _mm256_add_pd(b3l, low(p3));
      b3h = _mm256_add_pd(b3h, high(p3));
      b6l = _mm256_add_pd(b6l, low(p6));
      b6h = _mm256_add_pd(b6h, high(p6));
      b5l = _mm256_add_pd(b5l, low(p5));
      b5h = _mm256_add_pd(b5h, high(p5));
    }
    store(out[1] + x, _mm256_mul_pd(b2l, ig11), _mm256_mul_pd(b2h, ig11));
    store(out[0] + x, _mm256_mul_pd(b3l, ig11), _mm256_mul_pd(b3h, ig11));
    // The b1 share is common to both square terms, so it is computed once and added to each.
    const __m256d e1l = _mm256_mul_pd(b1l, ig03), e1h = _mm256_mul_pd(b1h, ig03);
    store(out[3] + x, _mm256_add_pd(e1l, _mm256_mul_pd(b4l, ig33)),
          _mm256_add_pd(e1h, _mm256_mul_pd(b4h, ig33)));
    store(out[2] + x, _mm256_add_pd(e1l, _mm256_mul_pd(b5l, ig33)),
          _mm256_add_pd(e1h, _mm256_mul_pd(b5h, ig33)));
    store(out[4] + x, _mm256_mul_pd(b6l, ig55), _mm256_mul_pd(b6h, ig55));
  }
  return end;
}

// Follows each pixel's flow into the second expansion, samples that bilinearly, averages it with
// the first expansion and writes the products that solveFlowRow later solves from. R0, flow and M
// are indexed by column within row y, but R1 as whole planes, since the flow may lead to another
// row.
int matrixRow(const float* const R0[5], const float* const R1[5], const float* flow, int width,
              int height, int y, int x0, int x1, float* const M[5]) {
  // Blocks are counted from x0, not from column 0: x0 = 5 and x1 = 30 give 24 columns and end =
  // 29.
  const int end = x0 + (x1 - x0) / 8 * 8;
  const __m256 one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f),
               quarter = _mm256_set1_ps(0.25f);
  const __m256 yf = _mm256_set1_ps(static_cast<float>(y));
  const __m256i lastX = _mm256_set1_epi32(width - 1), lastY = _mm256_set1_epi32(height - 1);
  const __m256i w = _mm256_set1_epi32(width);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int x = x0; x < end; x += 8) {
    // dx, dy of eight pixels from their interleaved pairs
    const __m256 f0 = _mm256_loadu_ps(flow + 2 * x), f1 = _mm256_loadu_ps(flow + 2 * x + 8);
    const __m256 dx = evensInOrder(f0, f1), dy = oddsInOrder(f0, f1);
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), steps);
    __m256 fx = _mm256_add_ps(_mm256_cvtepi32_ps(xs), dx);
    __m256 fy = _mm256_add_ps(yf, dy);
    // cvFloor: truncation, less one where that rounded up (out of range: the
    // processor's integer indefinite, which fails the range test below)
    __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
    // A true comparison is all ones, which is -1 as an integer, so adding it subtracts one. For fx
    // = -0.25 truncation gives 0, 0 > -0.25 holds, and ix becomes -1.
    ix = _mm256_add_epi32(
        ix, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(ix), fx, _CMP_GT_OQ)));
    iy = _mm256_add_epi32(
        iy, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(iy), fy, _CMP_GT_OQ)));
    // (unsigned)ix < width - 1 and (unsigned)iy < height - 1
    const __m256i inX = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), ix),
                                            _mm256_cmpgt_epi32(lastX, ix));
    const __m256i inY = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), iy),
                                            _mm256_cmpgt_epi32(lastY, iy));
    // The strict upper bounds guarantee that the neighbours ix + 1 and iy + 1 also exist, which
    // the corner pairs below read.
    const __m256i in = _mm256_and_si256(inX, inY);
    const __m256 inside = _mm256_castsi256_ps(in);
    fx = _mm256_sub_ps(fx, _mm256_cvtepi32_ps(ix));
    fy = _mm256_sub_ps(fy, _mm256_cvtepi32_ps(iy));
    // Weights of the four corners, first digit the row and second the column. Fractions fx = 0.75
    // and fy = 0.5 give 0.125, 0.375, 0.125 and 0.375. Lanes outside hold meaningless weights here
    // and are masked out further down.
    const __m256 a00 = _mm256_mul_ps(_mm256_sub_ps(one, fx), _mm256_sub_ps(one, fy));
    const __m256 a01 = _mm256_mul_ps(fx, _mm256_sub_ps(one, fy));
    const __m256 a10 = _mm256_mul_ps(_mm256_sub_ps(one, fx), fy);
    const __m256 a11 = _mm256_mul_ps(fx, fy);
    // Lanes outside get index 0 instead of a wild offset.
    const __m256i at = _mm256_and_si256(in, _mm256_add_epi32(_mm256_mullo_epi32(iy, w), ix));
    // Each corner pair (left and right neighbour) read as one 64-bit value:
    // half the lanes of gathering every corner on its own.
    const __m128i atLow = _mm256_castsi256_si128(at), atHigh = _mm256_extracti128_si256(at, 1);
    // Sign extension turns each 32-bit mask lane into a 64-bit one, as the gathers test the top
    // bit of every 64-bit lane. Lanes with a clear mask read nothing and yield zero.
    const __m256d maskLow = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(in)));
    const __m256d maskHigh =
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(in, 1)));
    __m256 r[5];
    for (int c = 0; c < 5; c++) {
      // The double type only carries two floats at once; no arithmetic is done on it. Indices
      // still count floats, hence the gather scale of 4. Row iy + 1 is found by adding width,
      // which needs planes without row padding.
      const double* top = reinterpret_cast<const double*>(R1[c]);
      const double* bottom = reinterpret_cast<const double*>(R1[c] + width);
      const __m256d zero = _mm256_setzero_pd();
      // pairs of pixels 0-3 and 4-7: lanes (left, right) in pixel order
      const __m256 tl = _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, top, atLow, maskLow, 4));
      const __m256 th = _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, top, atHigh, maskHigh, 4));
      const __m256 bl = _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, bottom, atLow, maskLow, 4));
      const __m256 bh =
          _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, bottom, atHigh, maskHigh, 4));
      const __m256 v00 = evensInOrder(tl, th), v01 = oddsInOrder(tl, th);
      const __m256 v10 = evensInOrder(bl, bh), v11 = oddsInOrder(bl, bh);
      // The additions keep this order, since regrouping float sums would change the rounding.
      r[c] = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a00, v00), _mm256_mul_ps(a01, v01)),
                        _mm256_mul_ps(a10, v10)),
          _mm256_mul_ps(a11, v11));
    }
    const __m256 q0 = _mm256_loadu_ps(R0[0] + x), q1 = _mm256_loadu_ps(R0[1] + x),
                 q2 = _mm256_loadu_ps(R0[2] + x), q3 = _mm256_loadu_ps(R0[3] + x),
                 q4 = _mm256_loadu_ps(R0[4] + x);
    // inside: r4 = (R0 + r4) / 2 ..., r6 = (R0 + r6) / 4; outside: r2 = r3 = 0,
    // r4 = R0, r5 = R0, r6 = R0 / 2
    __m256 r2 = _mm256_and_ps(inside, r[0]);
    __m256 r3 = _mm256_and_ps(inside, r[1]);
    const __m256 r4 = _mm256_blendv_ps(q2, _mm256_mul_ps(_mm256_add_ps(q2, r[2]), half), inside);
    const __m256 r5 = _mm256_blendv_ps(q3, _mm256_mul_ps(_mm256_add_ps(q3, r[3]), half), inside);
    // The cross coefficient counts twice in the quadratic form, so the matrix entry is half of it:
    // averaging and halving make the quarter. With q4 = 0.8 and a sampled 0.4, r6 is 0.3 inside;
    // outside it is 0.4.
    const __m256 r6 = _mm256_blendv_ps(_mm256_mul_ps(q4, half),
                                       _mm256_mul_ps(_mm256_add_ps(q4, r[4]), quarter), inside);
    r2 = _mm256_mul_ps(_mm256_sub_ps(q0, r2), half);
    r3 = _mm256_mul_ps(_mm256_sub_ps(q1, r3), half);
    // Adding the matrix times the present flow makes the later solution the whole displacement,
    // not a correction to it. Rows and columns run in the order dy, dx.
    r2 = _mm256_add_ps(r2, _mm256_add_ps(_mm256_mul_ps(r4, dy), _mm256_mul_ps(r6, dx)));
    r3 = _mm256_add_ps(r3, _mm256_add_ps(_mm256_mul_ps(r6, dy), _mm256_mul_ps(r5, dx)));
    // With the symmetric matrix A = (r4 r6; r6 r5) and b = (r2, r3), planes 0 to 2 hold the
    // distinct entries of A A, planes 3 and 4 hold A b.
    _mm256_storeu_ps(M[0] + x, _mm256_add_ps(_mm256_mul_ps(r4, r4), _mm256_mul_ps(r6, r6)));
    _mm256_storeu_ps(M[1] + x, _mm256_mul_ps(_mm256_add_ps(r4, r5), r6));
    _mm256_storeu_ps(M[2] + x, _mm256_add_ps(_mm256_mul_ps(r5, r5), _mm256_mul_ps(r6, r6)));
    _mm256_storeu_ps(M[3] + x, _mm256_add_ps(_mm256_mul_ps(r4, r2), _mm256_mul_ps(r6, r3)));
    _mm256_storeu_ps(M[4] + x, _mm256_add_ps(_mm256_mul_ps(r6, r2), _mm256_mul_ps(r5, r3)));
  }
  return end;
}

// v carries over from row to row, so a skipped or repeated step would shift the sums of every
// later row.
int stepColumnSums(double* v, const float* below, const float* above, int width) {
  const int end = width - width % 4;
  for (int x = 0; x < end; x += 4) {
    // The difference rounds in float before widening; taking it in double would give other bits.
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(below + x), _mm_loadu_ps(above + x));
    _mm256_storeu_pd(v + x, _mm256_add_pd(_mm256_loadu_pd(v + x), _mm256_cvtps_pd(d)));
  }
  return end;
}

// Solves the 2 x 2 system of each pixel by Cramer's rule, in double up to the final narrowing.
// Scaled values g11 = 2, g12 = 0, g22 = 4, h1 = 2, h2 = 8 give a flow of about (2, 1).
int solveFlowRow(const double* const box[5], double scale, int width, float* flow) {
  const int end = width - width % 4;
  const __m256d s = _mm256_set1_pd(scale), one = _mm256_set1_pd(1.), eps = _mm256_set1_pd(1e-3);
  for (int x = 0; x < end; x += 4) {
    const __m256d g11 = _mm256_mul_pd(_mm256_loadu_pd(box[0] + x), s);
    const __m256d g12 = _mm256_mul_pd(_mm256_loadu_pd(box[1] + x), s);
    const __m256d g22 = _mm256_mul_pd(_mm256_loadu_pd(box[2] + x), s);
    const __m256d h1 = _mm256_mul_pd(_mm256_loadu_pd(box[3] + x), s);
    const __m256d h2 = _mm256_mul_pd(_mm256_loadu_pd(box[4] + x), s);
    // The small term keeps the division finite where the determinant vanishes: with all sums zero,
    // idet is about 1000 and the flow comes out as 0.
    const __m256d idet = _mm256_div_pd(
        one, _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(g11, g22), _mm256_mul_pd(g12, g12)), eps));
    const __m128 fx = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(g11, h2), _mm256_mul_pd(g12, h1)), idet));
    const __m128 fy = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(g22, h1), _mm256_mul_pd(g12, h2)), idet));
    // Interleaves the results as x, y pairs: the low unpack writes the first two pixels, the high
    // one the next two.
    _mm_storeu_ps(flow + 2 * x, _mm_unpacklo_ps(fx, fy));
    _mm_storeu_ps(flow + 2 * x + 4, _mm_unpackhi_ps(fx, fy));
  }
  return end;
}

}  // namespace vistrel::farneback_kernel::avx2
