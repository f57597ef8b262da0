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

namespace vistrel {

namespace {

// The expansion's Gaussian applicability: g, x g and x^2 g at -n .. n, and
// the four entries of the inverted moment matrix the expansion scales by.
struct Applicability {
  std::vector<float> taps;  // g, xg, xxg, each 2n + 1 long
  int n;
  double ig11, ig03, ig33, ig55;
  const float* g() const { return taps.data() + n; }
  const float* xg() const { return taps.data() + 3 * n + 1; }
  const float* xxg() const { return taps.data() + 5 * n + 2; }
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

// Rows [y0, y1) of the expansion of src (float) into dst (five floats a
// pixel). Each row depends on src alone.
void polyExpRows(const cv::Mat& src, cv::Mat& dst, const Applicability& a, int y0, int y1) {
  const int n = a.n, width = src.cols, height = src.rows;
  const float *g = a.g(), *xg = a.xg(), *xxg = a.xxg();
  std::vector<float> buffer((width + n * 2) * 3);
  float* row = buffer.data() + n * 3;
  for (int y = y0; y < y1; y++) {
    float g0 = g[0], g1, g2;
    const float *srow0 = src.ptr<float>(y), *srow1 = nullptr;
    float* drow = dst.ptr<float>(y);
    // vertical part
    for (int x = 0; x < width; x++) {
      row[x * 3] = srow0[x] * g0;
      row[x * 3 + 1] = row[x * 3 + 2] = 0.f;
    }
    for (int k = 1; k <= n; k++) {
      g0 = g[k];
      g1 = xg[k];
      g2 = xxg[k];
      srow0 = src.ptr<float>(std::max(y - k, 0));
      srow1 = src.ptr<float>(std::min(y + k, height - 1));
      for (int x = 0; x < width; x++) {
        const float p = srow0[x] + srow1[x];
        const float t0 = row[x * 3] + g0 * p;
        const float t1 = row[x * 3 + 1] + g1 * (srow1[x] - srow0[x]);
        const float t2 = row[x * 3 + 2] + g2 * p;
        row[x * 3] = t0;
        row[x * 3 + 1] = t1;
        row[x * 3 + 2] = t2;
      }
    }
    // horizontal part; the borders as the library pads them
    for (int x = 0; x < n * 3; x++) {
      row[-1 - x] = row[2 - x];
      row[width * 3 + x] = row[width * 3 + x - 3];
    }
    for (int x = 0; x < width; x++) {
      g0 = g[0];
      // r1 ~ 1, r2 ~ x, r3 ~ y, r4 ~ x^2, r5 ~ y^2, r6 ~ xy; the products are
      // float products widened, as the library computes them
      double b1 = row[x * 3] * g0, b2 = 0, b3 = row[x * 3 + 1] * g0, b4 = 0,
             b5 = row[x * 3 + 2] * g0, b6 = 0;
      for (int k = 1; k <= n; k++) {
        const double tg = row[(x + k) * 3] + row[(x - k) * 3];
        g0 = g[k];
        b1 += tg * g0;
        b4 += tg * xxg[k];
        b2 += (row[(x + k) * 3] - row[(x - k) * 3]) * xg[k];
        b3 += (row[(x + k) * 3 + 1] + row[(x - k) * 3 + 1]) * g0;
        b6 += (row[(x + k) * 3 + 1] - row[(x - k) * 3 + 1]) * xg[k];
        b5 += (row[(x + k) * 3 + 2] + row[(x - k) * 3 + 2]) * g0;
      }
      drow[x * 5 + 1] = static_cast<float>(b2 * a.ig11);
      drow[x * 5] = static_cast<float>(b3 * a.ig11);
      drow[x * 5 + 3] = static_cast<float>(b1 * a.ig03 + b4 * a.ig33);
      drow[x * 5 + 2] = static_cast<float>(b1 * a.ig03 + b5 * a.ig33);
      drow[x * 5 + 4] = static_cast<float>(b6 * a.ig55);
    }
  }
}

// Rows [y0, y1) of the matrices from the two expansions and the flow. Row y
// reads row y of the flow and of R0, and R1 anywhere.
void updateMatrixRows(const cv::Mat& R0m, const cv::Mat& R1m, const cv::Mat& flowm, cv::Mat& M,
                      int y0, int y1) {
  const int BORDER = 5;
  static const float border[BORDER] = {0.14f, 0.14f, 0.4472f, 0.4472f, 0.4472f};
  const int width = flowm.cols, height = flowm.rows;
  const float* R1 = R1m.ptr<float>();
  const size_t step1 = R1m.step / sizeof(R1[0]);
  for (int y = y0; y < y1; y++) {
    const float* flow = flowm.ptr<float>(y);
    const float* R0 = R0m.ptr<float>(y);
    float* Mrow = M.ptr<float>(y);
    for (int x = 0; x < width; x++) {
      const float dx = flow[x * 2], dy = flow[x * 2 + 1];
      float fx = x + dx, fy = y + dy;
      const int x1 = cvFloor(fx), y1f = cvFloor(fy);
      float r2, r3, r4, r5, r6;
      fx -= x1;
      fy -= y1f;
      if (static_cast<unsigned>(x1) < static_cast<unsigned>(width - 1) &&
          static_cast<unsigned>(y1f) < static_cast<unsigned>(height - 1)) {
        const float* ptr = R1 + y1f * step1 + x1 * 5;
        const float a00 = (1.f - fx) * (1.f - fy), a01 = fx * (1.f - fy), a10 = (1.f - fx) * fy,
                    a11 = fx * fy;
        r2 = a00 * ptr[0] + a01 * ptr[5] + a10 * ptr[step1] + a11 * ptr[step1 + 5];
        r3 = a00 * ptr[1] + a01 * ptr[6] + a10 * ptr[step1 + 1] + a11 * ptr[step1 + 6];
        r4 = a00 * ptr[2] + a01 * ptr[7] + a10 * ptr[step1 + 2] + a11 * ptr[step1 + 7];
        r5 = a00 * ptr[3] + a01 * ptr[8] + a10 * ptr[step1 + 3] + a11 * ptr[step1 + 8];
        r6 = a00 * ptr[4] + a01 * ptr[9] + a10 * ptr[step1 + 4] + a11 * ptr[step1 + 9];
        r4 = (R0[x * 5 + 2] + r4) * 0.5f;
        r5 = (R0[x * 5 + 3] + r5) * 0.5f;
        r6 = (R0[x * 5 + 4] + r6) * 0.25f;
      } else {
        r2 = r3 = 0.f;
        r4 = R0[x * 5 + 2];
        r5 = R0[x * 5 + 3];
        r6 = R0[x * 5 + 4] * 0.5f;
      }
      r2 = (R0[x * 5] - r2) * 0.5f;
      r3 = (R0[x * 5 + 1] - r3) * 0.5f;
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
      Mrow[x * 5] = r4 * r4 + r6 * r6;
      Mrow[x * 5 + 1] = (r4 + r5) * r6;
      Mrow[x * 5 + 2] = r5 * r5 + r6 * r6;
      Mrow[x * 5 + 3] = r4 * r2 + r6 * r3;
      Mrow[x * 5 + 4] = r6 * r2 + r5 * r3;
    }
  }
}

// One flow update: the flow from the box-blurred matrices. The library
// interleaves the matrix update in stripes behind the rows it has done; row y
// of the new matrices reads only row y of the new flow and the blur has read
// the old rows it needs by then, so the update after the whole field gives
// the same matrices.
void updateFlowBlur(const cv::Mat& M, cv::Mat& flowm, int blockSize) {
  const int width = flowm.cols, height = flowm.rows;
  const int m = blockSize / 2;
  const double scale = 1. / (blockSize * blockSize);
  std::vector<double> vsumBuffer((width + m * 2 + 2) * 5);
  double* vsum = vsumBuffer.data() + (m + 1) * 5;
  // The column sums run down the field in double, each step adding a float
  // difference: the order of those additions is the library's.
  const float* srow0 = M.ptr<float>();
  for (int x = 0; x < width * 5; x++) vsum[x] = srow0[x] * (m + 2);
  for (int y = 1; y < m; y++) {
    srow0 = M.ptr<float>(std::min(y, height - 1));
    for (int x = 0; x < width * 5; x++) vsum[x] += srow0[x];
  }
  for (int y = 0; y < height; y++) {
    float* flow = flowm.ptr<float>(y);
    srow0 = M.ptr<float>(std::max(y - m - 1, 0));
    const float* srow1 = M.ptr<float>(std::min(y + m, height - 1));
    for (int x = 0; x < width * 5; x++) vsum[x] += srow1[x] - srow0[x];
    for (int x = 0; x < (m + 1) * 5; x++) {
      vsum[-1 - x] = vsum[4 - x];
      vsum[width * 5 + x] = vsum[width * 5 + x - 5];
    }
    double g11 = vsum[0] * (m + 2), g12 = vsum[1] * (m + 2), g22 = vsum[2] * (m + 2),
           h1 = vsum[3] * (m + 2), h2 = vsum[4] * (m + 2);
    for (int x = 1; x < m; x++) {
      g11 += vsum[x * 5];
      g12 += vsum[x * 5 + 1];
      g22 += vsum[x * 5 + 2];
      h1 += vsum[x * 5 + 3];
      h2 += vsum[x * 5 + 4];
    }
    for (int x = 0; x < width; x++) {
      g11 += vsum[(x + m) * 5] - vsum[(x - m) * 5 - 5];
      g12 += vsum[(x + m) * 5 + 1] - vsum[(x - m) * 5 - 4];
      g22 += vsum[(x + m) * 5 + 2] - vsum[(x - m) * 5 - 3];
      h1 += vsum[(x + m) * 5 + 3] - vsum[(x - m) * 5 - 2];
      h2 += vsum[(x + m) * 5 + 4] - vsum[(x - m) * 5 - 1];
      const double g11_ = g11 * scale, g12_ = g12 * scale, g22_ = g22 * scale, h1_ = h1 * scale,
                   h2_ = h2 * scale;
      const double idet = 1. / (g11_ * g22_ - g12_ * g12_ + 1e-3);
      flow[x * 2] = static_cast<float>((g11_ * h2_ - g12_ * h1_) * idet);
      flow[x * 2 + 1] = static_cast<float>((g22_ * h1_ - g12_ * h2_) * idet);
    }
  }
}

}  // namespace

void farnebackFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flowOut, double pyrScale,
                   int levels, int winSize, int iterations, int polyN, double polySigma) {
  const int minSize = 32;
  const cv::Mat* img[2] = {&prev, &next};
  double scale = 1;
  int k = 0;
  for (; k < levels; k++) {
    scale *= pyrScale;
    if (prev.cols * scale < minSize || prev.rows * scale < minSize) break;
  }
  levels = k;
  const Applicability a = prepareGaussian(polyN, polySigma);
  flowOut.create(prev.size(), CV_32FC2);
  cv::Mat prevFlow, flow, fimg;
  for (k = levels; k >= 0; k--) {
    scale = 1;
    for (int i = 0; i < k; i++) scale *= pyrScale;
    const double sigma = (1. / scale - 1) * 0.5;
    const int smoothSize = std::max(cvRound(sigma * 5) | 1, 3);
    const int width = cvRound(prev.cols * scale), height = cvRound(prev.rows * scale);
    if (k > 0)
      flow.create(height, width, CV_32FC2);
    else
      flow = flowOut;
    if (prevFlow.empty()) {
      flow = cv::Mat::zeros(height, width, CV_32FC2);
    } else {
      cv::resize(prevFlow, flow, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
      flow *= 1. / pyrScale;
    }
    cv::Mat R[2], I;
    for (int i = 0; i < 2; i++) {
      img[i]->convertTo(fimg, CV_32F);
      cv::GaussianBlur(fimg, fimg, cv::Size(smoothSize, smoothSize), sigma, sigma);
      cv::resize(fimg, I, cv::Size(width, height), cv::INTER_LINEAR);
      R[i].create(height, width, CV_32FC(5));
      polyExpRows(I, R[i], a, 0, height);
    }
    cv::Mat M(height, width, CV_32FC(5));
    updateMatrixRows(R[0], R[1], flow, M, 0, height);
    for (int i = 0; i < iterations; i++) {
      updateFlowBlur(M, flow, winSize);
      if (i < iterations - 1) updateMatrixRows(R[0], R[1], flow, M, 0, height);
    }
    prevFlow = flow;
  }
}

simd::Choice farnebackChoice() {
  return simd::choiceOf("farneback", simd::Kernel<void (*)()>{nullptr, nullptr, nullptr});
}

}  // namespace vistrel
