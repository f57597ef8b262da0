// The polynomial expansion, matrix updates and box-filtered flow updates below
// follow OpenCV 4.6's modules/video/src/optflowgf.cpp, whose arithmetic they
// keep to the last bit:
//
// Copyright (C) 2000-2008, Intel Corporation, all rights reserved.
// Copyright (C) 2009, Willow Garage Inc., all rights reserved.
// Third party copyrights are property of their respective owners.
//
// Redistribution and use in source and binary forms, with or without modification,
// are permitted provided that the following conditions are met:
//
//   * Redistribution's of source code must retain the above copyright notice,
//     this list of conditions and the following disclaimer.
//
//   * Redistribution's in binary form must reproduce the above copyright notice,
//     this list of conditions and the following disclaimer in the documentation
//     and/or other materials provided with the distribution.
//
//   * The name of the copyright holders may not be used to endorse or promote products
//     derived from this software without specific prior written permission.
//
// This software is provided by the copyright holders and contributors "as is" and
// any express or implied warranties, including, but not limited to, the implied
// warranties of merchantability and fitness for a particular purpose are disclaimed.
// In no event shall the Intel Corporation or contributors be liable for any direct,
// indirect, incidental, special, exemplary, or consequential damages
// (including, but not limited to, procurement of substitute goods or services;
// loss of use, data, or profits; or business interruption) however caused
// and on any theory of liability, whether in contract, strict liability,
// or tort (including negligence or otherwise) arising in any way out of
// the use of this software, even if advised of the possibility of such damage.

#include "cues/farneback.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cues/farneback_kernel.h"
#include "cues/farneback_pyramid.h"

namespace vistrel {

using farneback_kernel::ExpansionTaps;

namespace {

// The expansion's Gaussian applicability: g, x g and x^2 g at -n .. n, and
// the four entries of the inverted moment matrix the expansion scales by.
struct Applicability {
  std::vector<float> taps;  // g, xg, xxg, each 2n + 1 long
  int n = 0;
  double ig11 = 0, ig03 = 0, ig33 = 0, ig55 = 0;
  ExpansionTaps view() const {
    const float* g = taps.data() + n;
    return ExpansionTaps{g, g + 2 * n + 1, g + 4 * n + 2, n, ig11, ig03, ig33, ig55};
  }
};

Applicability prepareGaussian(int n, double sigma) {
  Applicability a;
  a.n = n;
  a.taps.assign(3 * (2 * n + 1), 0.f);
  float* g = a.taps.data() + n;
  float* xg = g + 2 * n + 1;
  float* xxg = xg + 2 * n + 1;
  if (sigma < FLT_EPSILON) sigma = n * 0.3;
  double s = 0.;
  for (int x = -n; x <= n; x++) {
    g[x] = static_cast<float>(std::exp(-x * x / (2 * sigma * sigma)));
    s += g[x];
  }
  s = 1. / s;
  for (int x = -n; x <= n; x++) {
    g[x] = static_cast<float>(g[x] * s);
    xg[x] = static_cast<float>(x * g[x]);
    xxg[x] = static_cast<float>(x * x * g[x]);
  }
  cv::Mat_<double> G(6, 6);
  G.setTo(0);
  for (int y = -n; y <= n; y++)
    for (int x = -n; x <= n; x++) {
      G(0, 0) += g[y] * g[x];
      G(1, 1) += g[y] * g[x] * x * x;
      G(3, 3) += g[y] * g[x] * x * x * x * x;
      G(5, 5) += g[y] * g[x] * x * x * y * y;
    }
  G(2, 2) = G(0, 3) = G(0, 4) = G(3, 0) = G(4, 0) = G(1, 1);
  G(4, 4) = G(3, 3);
  G(3, 4) = G(4, 3) = G(5, 5);
  const cv::Mat_<double> invG = G.inv(cv::DECOMP_CHOLESKY);
  a.ig11 = invG(1, 1);
  a.ig03 = invG(0, 3);
  a.ig33 = invG(3, 3);
  a.ig55 = invG(5, 5);
  return a;
}

// Five planes of one level's width and height, one coefficient each, in one
// continuous float image of five times the rows. Its memory stays for the
// next level and frame: a level's own allocation, touched afresh, cost more
// in page faults than the expansion's arithmetic.
struct Planes {
  std::vector<float> storage;
  cv::Mat all;
  int height = 0;
  void create(int h, int w) {
    const size_t size = 5 * static_cast<size_t>(h) * w;
    if (storage.size() < size) storage.resize(size);
    all = cv::Mat(5 * h, w, CV_32F, storage.data());
    height = h;
  }
  float* row(int c, int y) { return all.ptr<float>(c * height + y); }
  const float* row(int c, int y) const { return all.ptr<float>(c * height + y); }
};

// What one thread keeps between calls: the buffers of every level, so that a
// frame's flow reuses the memory of the last one's.
struct Workspace {
  cv::Mat fimg, blurred;
  std::vector<cv::Mat> image, flow;  // by level
  Planes R[2], M;
  std::vector<float> expansionRows;
  std::vector<double> columnSums;
};

// ---- The plain forms: the library's loops, on planes ----

void expandVerticalPlain(const float* const* up, const float* const* down, const ExpansionTaps& t,
                         int width, int x0, float* r0, float* r1, float* r2) {
  const float g0 = t.g[0];
  for (int x = x0; x < width; x++) {
    r0[x] = up[0][x] * g0;
    r1[x] = r2[x] = 0.f;
  }
  for (int k = 1; k <= t.n; k++) {
    const float gk = t.g[k], xgk = t.xg[k], xxgk = t.xxg[k];
    const float *srow0 = up[k], *srow1 = down[k];
    for (int x = x0; x < width; x++) {
      const float p = srow0[x] + srow1[x];
      r0[x] = r0[x] + gk * p;
      r1[x] = r1[x] + xgk * (srow1[x] - srow0[x]);
      r2[x] = r2[x] + xxgk * p;
    }
  }
}

void expandHorizontalPlain(const float* r0, const float* r1, const float* r2,
                           const ExpansionTaps& t, int width, int x0, float* const out[5]) {
  for (int x = x0; x < width; x++) {
    float g0 = t.g[0];
    // r1 ~ 1, r2 ~ x, r3 ~ y, r4 ~ x^2, r5 ~ y^2, r6 ~ xy; the products are
    // float products widened, as the library computes them, but for tg's
    double b1 = r0[x] * g0, b2 = 0, b3 = r1[x] * g0, b4 = 0, b5 = r2[x] * g0, b6 = 0;
    for (int k = 1; k <= t.n; k++) {
      const double tg = r0[x + k] + r0[x - k];
      g0 = t.g[k];
      b1 += tg * g0;
      b4 += tg * t.xxg[k];
      b2 += (r0[x + k] - r0[x - k]) * t.xg[k];
      b3 += (r1[x + k] + r1[x - k]) * g0;
      b6 += (r1[x + k] - r1[x - k]) * t.xg[k];
      b5 += (r2[x + k] + r2[x - k]) * g0;
    }
    out[1][x] = static_cast<float>(b2 * t.ig11);
    out[0][x] = static_cast<float>(b3 * t.ig11);
    out[3][x] = static_cast<float>(b1 * t.ig03 + b4 * t.ig33);
    out[2][x] = static_cast<float>(b1 * t.ig03 + b5 * t.ig33);
    out[4][x] = static_cast<float>(b6 * t.ig55);
  }
}

// Row y of the matrices at columns [x0, x1): the pointers as
// farneback_kernel::avx2::matrixRow takes them.
void matrixRowPlain(const float* const R0[5], const float* const R1[5], const float* flow,
                    int width, int height, int y, int x0, int x1, float* const M[5]) {
  const int BORDER = 5;
  static const float border[BORDER] = {0.14f, 0.14f, 0.4472f, 0.4472f, 0.4472f};
  for (int x = x0; x < x1; x++) {
    const float dx = flow[x * 2], dy = flow[x * 2 + 1];
    float fx = x + dx, fy = y + dy;
    const int ix = cvFloor(fx), iy = cvFloor(fy);
    float r2, r3, r4, r5, r6;
    fx -= ix;
    fy -= iy;
    if (static_cast<unsigned>(ix) < static_cast<unsigned>(width - 1) &&
        static_cast<unsigned>(iy) < static_cast<unsigned>(height - 1)) {
      const size_t at = static_cast<size_t>(iy) * width + ix;
      const float a00 = (1.f - fx) * (1.f - fy), a01 = fx * (1.f - fy), a10 = (1.f - fx) * fy,
                  a11 = fx * fy;
      float r[5];
      for (int c = 0; c < 5; c++) {
        const float* p = R1[c] + at;
        r[c] = a00 * p[0] + a01 * p[1] + a10 * p[width] + a11 * p[width + 1];
      }
      r2 = r[0];
      r3 = r[1];
      r4 = (R0[2][x] + r[2]) * 0.5f;
      r5 = (R0[3][x] + r[3]) * 0.5f;
      r6 = (R0[4][x] + r[4]) * 0.25f;
    } else {
      r2 = r3 = 0.f;
      r4 = R0[2][x];
      r5 = R0[3][x];
      r6 = R0[4][x] * 0.5f;
    }
    r2 = (R0[0][x] - r2) * 0.5f;
    r3 = (R0[1][x] - r3) * 0.5f;
    r2 += r4 * dy + r6 * dx;
    r3 += r6 * dy + r5 * dx;
    if (static_cast<unsigned>(x - BORDER) >= static_cast<unsigned>(width - BORDER * 2) ||
        static_cast<unsigned>(y - BORDER) >= static_cast<unsigned>(height - BORDER * 2)) {
      const float scale =
          (x < BORDER ? border[x] : 1.f) * (x >= width - BORDER ? border[width - x - 1] : 1.f) *
          (y < BORDER ? border[y] : 1.f) * (y >= height - BORDER ? border[height - y - 1] : 1.f);
      r2 *= scale;
      r3 *= scale;
      r4 *= scale;
      r5 *= scale;
      r6 *= scale;
    }
    M[0][x] = r4 * r4 + r6 * r6;
    M[1][x] = (r4 + r5) * r6;
    M[2][x] = r5 * r5 + r6 * r6;
    M[3][x] = r4 * r2 + r6 * r3;
    M[4][x] = r6 * r2 + r5 * r3;
  }
}

// ---- Each step over a whole level, plain or with the AVX2 passes ----

// The expansion of src (float) into five planes. Each row depends on src
// alone.
void expand(const cv::Mat& src, Planes& dst, const ExpansionTaps& t, [[maybe_unused]] bool avx2,
            std::vector<float>& buffer) {
  const int n = t.n, width = src.cols, height = src.rows;
  const int padded = width + 2 * n;
  buffer.resize(3 * static_cast<size_t>(padded));
  float* r[3] = {buffer.data() + n, buffer.data() + padded + n, buffer.data() + 2 * padded + n};
  std::vector<const float*> up(n + 1), down(n + 1);
  for (int y = 0; y < height; y++) {
    for (int k = 0; k <= n; k++) {
      up[k] = src.ptr<float>(std::max(y - k, 0));
      down[k] = src.ptr<float>(std::min(y + k, height - 1));
    }
    int x = 0;
#if VISTREL_SIMD_X86
    if (avx2)
      x = farneback_kernel::avx2::expandVertical(up.data(), down.data(), t, width, r[0], r[1],
                                                 r[2]);
#endif
    expandVerticalPlain(up.data(), down.data(), t, width, x, r[0], r[1], r[2]);
    // the borders repeat the outer columns, as the library pads them
    for (int c = 0; c < 3; c++)
      for (int i = 1; i <= n; i++) {
        r[c][-i] = r[c][0];
        r[c][width - 1 + i] = r[c][width - 1];
      }
    float* const out[5] = {dst.row(0, y), dst.row(1, y), dst.row(2, y), dst.row(3, y),
                           dst.row(4, y)};
    x = 0;
#if VISTREL_SIMD_X86
    if (avx2) x = farneback_kernel::avx2::expandHorizontal(r[0], r[1], r[2], t, width, out);
#endif
    expandHorizontalPlain(r[0], r[1], r[2], t, width, x, out);
  }
}

// The matrices from the two expansions and the flow. Row y reads row y of
// the flow and of R0, and R1 anywhere.
void updateMatrices(const Planes& R0, const Planes& R1, const cv::Mat& flow, Planes& M,
                    [[maybe_unused]] bool avx2) {
  const int width = flow.cols, height = flow.rows;
  const float* r1[5];
  for (int c = 0; c < 5; c++) r1[c] = R1.row(c, 0);
  for (int y = 0; y < height; y++) {
    const float* r0[5];
    float* m[5];
    for (int c = 0; c < 5; c++) {
      r0[c] = R0.row(c, y);
      m[c] = M.row(c, y);
    }
    const float* f = flow.ptr<float>(y);
    int x = 0;
#if VISTREL_SIMD_X86
    // The vector pass takes the rows and columns the library leaves
    // unscaled, the plain loop the frame of five pixels around them.
    if (avx2 && y >= 5 && y < height - 5 && width > 10) {
      matrixRowPlain(r0, r1, f, width, height, y, 0, 5, m);
      x = farneback_kernel::avx2::matrixRow(r0, r1, f, width, height, y, 5, width - 5, m);
    }
#endif
    matrixRowPlain(r0, r1, f, width, height, y, x, width, m);
  }
}

// The flow of one row from its box sums, at columns [x0, width).
void solveFlowRowPlain(const double* const box[5], double scale, int width, int x0, float* flow) {
  for (int x = x0; x < width; x++) {
    const double g11_ = box[0][x] * scale, g12_ = box[1][x] * scale, g22_ = box[2][x] * scale,
                 h1_ = box[3][x] * scale, h2_ = box[4][x] * scale;
    const double idet = 1. / (g11_ * g22_ - g12_ * g12_ + 1e-3);
    flow[x * 2] = static_cast<float>((g11_ * h2_ - g12_ * h1_) * idet);
    flow[x * 2 + 1] = static_cast<float>((g22_ * h1_ - g12_ * h2_) * idet);
  }
}

// One flow update: the flow from the box-blurred matrices. The library
// interleaves the matrix update in stripes behind the rows it has done; row y
// of the new matrices reads only row y of the new flow and the blur has read
// the old rows it needs by then, so the update after the whole field gives
// the same matrices.
void updateFlowBlur(const Planes& M, cv::Mat& flowm, int blockSize, [[maybe_unused]] bool avx2,
                    std::vector<double>& sums) {
  const int width = flowm.cols, height = flowm.rows;
  const int m = blockSize / 2;
  const double scale = 1. / (blockSize * blockSize);
  // Each plane's column sums, padded by m + 1 each side: they run down the
  // field in double, each step adding a float difference, in the library's
  // order. Then each row's box sums, which run along the row in the
  // library's order, and the flow from them.
  const int stride = width + 2 * (m + 1);
  sums.resize(5 * static_cast<size_t>(stride + width));
  double* vsum[5];
  double* box[5];
  for (int c = 0; c < 5; c++) {
    vsum[c] = sums.data() + c * stride + m + 1;
    box[c] = sums.data() + 5 * stride + c * width;
  }
  for (int c = 0; c < 5; c++) {
    const float* srow0 = M.row(c, 0);
    for (int x = 0; x < width; x++) vsum[c][x] = srow0[x] * (m + 2);
    for (int y = 1; y < m; y++) {
      srow0 = M.row(c, std::min(y, height - 1));
      for (int x = 0; x < width; x++) vsum[c][x] += srow0[x];
    }
  }
  for (int y = 0; y < height; y++) {
    for (int c = 0; c < 5; c++) {
      const float* srow0 = M.row(c, std::max(y - m - 1, 0));
      const float* srow1 = M.row(c, std::min(y + m, height - 1));
      double* v = vsum[c];
      int x = 0;
#if VISTREL_SIMD_X86
      if (avx2) x = farneback_kernel::avx2::stepColumnSums(v, srow1, srow0, width);
#endif
      for (; x < width; x++) v[x] += srow1[x] - srow0[x];
      for (int i = 1; i <= m + 1; i++) {
        v[-i] = v[0];
        v[width - 1 + i] = v[width - 1];
      }
      double sum = v[0] * (m + 2);
      for (x = 1; x < m; x++) sum += v[x];
      for (x = 0; x < width; x++) {
        sum += v[x + m] - v[x - m - 1];
        box[c][x] = sum;
      }
    }
    float* flow = flowm.ptr<float>(y);
    int x = 0;
#if VISTREL_SIMD_X86
    if (avx2) x = farneback_kernel::avx2::solveFlowRow(box, scale, width, flow);
#endif
    solveFlowRowPlain(box, scale, width, x, flow);
  }
}

// The plain form stands for the whole flow; the AVX2 form runs the vector
// passes within it.
void flowPlain() {}
#if VISTREL_SIMD_X86
void flowAvx2() {}
#endif
const simd::Kernel<void (*)()> kFlow{flowPlain, nullptr, VISTREL_SIMD_FORM(flowAvx2)};

}  // namespace

void farnebackFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flowOut, double pyrScale,
                   int levels, int winSize, int iterations, int polyN, double polySigma) {
  thread_local Workspace w;
  const bool avx2 = kFlow.form() == simd::Form::avx2;
  const bool fused = avx2 && farneback_pyramid::canFuse();
  const int minSize = 32;
  // Headers of their own, as the library takes them: flowOut may be one of
  // the frames' Mat objects.
  const cv::Mat frames[2] = {prev, next};
  double scale = 1;
  int k = 0;
  for (; k < levels; k++) {
    scale *= pyrScale;
    if (frames[0].cols * scale < minSize || frames[0].rows * scale < minSize) break;
  }
  levels = k;
  const Applicability a = prepareGaussian(polyN, polySigma);
  const ExpansionTaps taps = a.view();
  flowOut.create(frames[0].size(), CV_32FC2);
  if (w.flow.size() < static_cast<size_t>(levels + 1)) {
    w.flow.resize(levels + 1);
    w.image.resize(levels + 1);
  }
  const cv::Mat* prevFlow = nullptr;
  for (k = levels; k >= 0; k--) {
    scale = 1;
    for (int i = 0; i < k; i++) scale *= pyrScale;
    const double sigma = (1. / scale - 1) * 0.5;
    const int smoothSize = std::max(cvRound(sigma * 5) | 1, 3);
    const int width = cvRound(frames[0].cols * scale), height = cvRound(frames[0].rows * scale);
    cv::Mat& flow = k > 0 ? w.flow[k] : flowOut;
    if (prevFlow == nullptr) {
      flow.create(height, width, CV_32FC2);
      flow.setTo(cv::Scalar::all(0));
    } else {
      farneback_pyramid::resize(*prevFlow, flow, cv::Size(width, height));
      flow *= 1. / pyrScale;
    }
    // The pyramid: the library's blur and resize with their rounding fixed
    // (the library's own blur fuses multiply-adds at AVX2 and not below), so
    // the field is the same on every processor.
    for (int i = 0; i < 2; i++) {
      frames[i].convertTo(w.fimg, CV_32F);  // exact
      farneback_pyramid::blur(w.fimg, w.blurred, smoothSize, sigma, fused);
      farneback_pyramid::resize(w.blurred, w.image[k], cv::Size(width, height));
      w.R[i].create(height, width);
      expand(w.image[k], w.R[i], taps, avx2, w.expansionRows);
    }
    w.M.create(height, width);
    updateMatrices(w.R[0], w.R[1], flow, w.M, avx2);
    for (int i = 0; i < iterations; i++) {
      updateFlowBlur(w.M, flow, winSize, avx2, w.columnSums);
      if (i < iterations - 1) updateMatrices(w.R[0], w.R[1], flow, w.M, avx2);
    }
    prevFlow = &flow;
  }
}

simd::Choice farnebackChoice() { return simd::choiceOf("farnebackFlow", kFlow); }

}  // namespace vistrel
