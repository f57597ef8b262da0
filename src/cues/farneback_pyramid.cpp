// The flow pyramid's Gaussian blur and linear resizes, with their rounding
// written out. They give the bits of OpenCV 4.6's GaussianBlur (float,
// BORDER_REFLECT_101, through its separable filter) and resize (float,
// INTER_LINEAR, with its 2:1 area shortcut) as the library computes them on
// an AVX2 processor with FMA; the library itself rounds its blur as the
// processor's dispatch level allows (fused at AVX2, unfused below), and its
// resize as the build's vector unit does (unfused on x86, fused on ARM).
// Here every multiply-add that the library fuses at that level is std::fma,
// every other one the plain order, so the pyramid is the same everywhere.
#include "cues/farneback_pyramid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cues/farneback_kernel.h"
#include "simd/simd.h"

namespace vistrel::farneback_pyramid {

namespace {

int reflect101(int p, int length) {
  return cv::borderInterpolate(p, length, cv::BORDER_REFLECT_101);
}

// The columns [x0, width) of one row of the row pass; src readable from
// -ksize / 2 to width + ksize / 2 - 1. Up to the last multiple of 8 the
// library's vector lanes; after it its scalar loops, whose multiply-adds its
// AVX2 build fuses in the order the compiler chose: in pairs of columns, the
// centre tap's product fused first, and a last odd column in tap order.
void blurRowPlain(const float* src, const float* kernel, int ksize, int width, int x0, float* dst) {
  const int r = ksize / 2, end = width - width % 8;
  const float* kx = kernel + r;
  for (int x = x0; x < width; x++) {
    const float* s = src + x;
    const bool lane = x < end, paired = x < width - (width - end) % 2;
    float v;
    if (ksize == 3) {
      const float near = s[-1] + s[1];
      v = lane || paired ? std::fma(s[0], kx[0], near * kx[1])
                         : std::fma(kx[1], near, kx[0] * s[0]);
    } else if (ksize == 5) {
      const float near = s[-1] + s[1], far = s[-2] + s[2];
      v = lane || paired ? std::fma(far, kx[2], std::fma(s[0], kx[0], near * kx[1]))
                         : std::fma(kx[2], far, std::fma(kx[1], near, kx[0] * s[0]));
    } else if (lane) {
      v = 0.f;
      for (int k = 0; k < ksize; k++) v = std::fma(s[k - r], kernel[k], v);
    } else {
      v = kernel[0] * s[-r];
      for (int k = 1; k < ksize; k++) v = std::fma(kernel[k], s[k - r], v);
    }
    dst[x] = v;
  }
}

// The columns [x0, width) of one row of the column pass; rows as
// farneback_kernel::avx2::blurColumn takes them. The scalar columns fuse as
// the library's AVX2 build compiled them.
void blurColumnPlain(const float* const* rows, const float* kernel, int ksize, int width, int x0,
                     float* dst) {
  const int r = ksize / 2, end = width - width % 8;
  const float* ky = kernel + r;
  const float* const* src = rows + r;
  for (int x = x0; x < width; x++) {
    const bool lane = x < end;
    float v;
    if (ksize == 3) {
      const float side = src[-1][x] + src[1][x];
      v = lane ? std::fma(side, ky[1], std::fma(src[0][x], ky[0], 0.f))
               : std::fma(side, ky[1], src[0][x] * ky[0]) + 0.f;
    } else {
      v = std::fma(src[0][x], ky[0], 0.f);
      for (int k = 1; k <= r; k++) v = std::fma(src[k][x] + src[-k][x], ky[k], v);
    }
    dst[x] = v;
  }
}

// A 2:1 reduction each way: the mean of each 2 x 2 block. The library sums
// four lanes of one-channel images pairwise, the rest in turn.
void halve(const cv::Mat& src, cv::Mat& dst) {
  const int cn = src.channels(), width = dst.cols * cn;
  const int pairwise = cn == 1 ? width - width % 4 : 0;
  for (int y = 0; y < dst.rows; y++) {
    const float* s0 = src.ptr<float>(2 * y);
    const float* s1 = src.ptr<float>(2 * y + 1);
    float* d = dst.ptr<float>(y);
    for (int x = 0; x < width; x++) {
      const int at = 2 * (x - x % cn) + x % cn;
      const float a = s0[at], b = s0[at + cn], c = s1[at], e = s1[at + cn];
      d[x] = (x < pairwise ? (a + b) + (c + e) : ((a + b) + c) + e) * 0.25f;
    }
  }
}

}  // namespace

void blur(const cv::Mat& src, cv::Mat& dst, int ksize, double sigma, [[maybe_unused]] bool fused) {
  const int width = src.cols, height = src.rows, r = ksize / 2;
  // The taps are the library's own: it computes them in software floating
  // point, the same on every processor.
  const cv::Mat taps = cv::getGaussianKernel(ksize, sigma, CV_32F);
  const float* kernel = taps.ptr<float>();
  // Kept between calls: a fresh image a call costs its pages' faults.
  thread_local cv::Mat rowPass;
  thread_local std::vector<float> padded;
  thread_local std::vector<int> from;
  rowPass.create(height, width, CV_32F);
  padded.resize(width + 2 * r);
  from.resize(width + 2 * r);
  for (int i = 0; i < width + 2 * r; i++) from[i] = reflect101(i - r, width);
  for (int y = 0; y < height; y++) {
    const float* s = src.ptr<float>(y);
    for (int i = 0; i < r; i++) {
      padded[i] = s[from[i]];
      padded[width + r + i] = s[from[width + r + i]];
    }
    std::copy(s, s + width, padded.begin() + r);
    float* d = rowPass.ptr<float>(y);
    int x = 0;
#if VISTREL_SIMD_X86
    if (fused) x = farneback_kernel::avx2::blurRow(padded.data() + r, kernel, ksize, width, d);
#endif
    blurRowPlain(padded.data() + r, kernel, ksize, width, x, d);
  }
  dst.create(height, width, CV_32F);
  std::vector<const float*> rows(ksize);
  for (int y = 0; y < height; y++) {
    for (int k = 0; k < ksize; k++) rows[k] = rowPass.ptr<float>(reflect101(y - r + k, height));
    float* d = dst.ptr<float>(y);
    int x = 0;
#if VISTREL_SIMD_X86
    if (fused) x = farneback_kernel::avx2::blurColumn(rows.data(), kernel, ksize, width, d);
#endif
    blurColumnPlain(rows.data(), kernel, ksize, width, x, d);
  }
}

void resize(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  if (size == src.size()) {
    src.copyTo(dst);
    return;
  }
  CV_Assert(dst.data != src.data);
  dst.create(size, src.type());
  const int cn = src.channels();
  const double invScaleX = static_cast<double>(size.width) / src.cols,
               invScaleY = static_cast<double>(size.height) / src.rows;
  const double scaleX = 1. / invScaleX, scaleY = 1. / invScaleY;
  const int iscaleX = cv::saturate_cast<int>(scaleX), iscaleY = cv::saturate_cast<int>(scaleY);
  if (iscaleX == 2 && iscaleY == 2 && std::abs(scaleX - iscaleX) < DBL_EPSILON &&
      std::abs(scaleY - iscaleY) < DBL_EPSILON) {
    halve(src, dst);
    return;
  }
  // Each output column's source column and weights, the library's way: the
  // position in float, its floor, the border columns repeated.
  std::vector<int> xofs(size.width);
  std::vector<float> alpha(2 * size.width);
  int xmax = size.width;
  for (int dx = 0; dx < size.width; dx++) {
    float fx = static_cast<float>((dx + 0.5) * scaleX - 0.5);
    int sx = cvFloor(fx);
    fx -= sx;
    if (sx < 0) fx = 0, sx = 0;
    if (sx + 1 >= src.cols) {
      xmax = std::min(xmax, dx);
      if (sx >= src.cols - 1) fx = 0, sx = src.cols - 1;
    }
    xofs[dx] = sx;
    alpha[2 * dx] = 1.f - fx;
    alpha[2 * dx + 1] = fx;
  }
  // The two source rows resized along x, by their row number: the next
  // output row mostly reads one of them again.
  std::vector<float> rowsX[2] = {std::vector<float>(size.width * cn),
                                 std::vector<float>(size.width * cn)};
  int rowOf[2] = {-1, -1};
  // A source row resized along x: products and sums each rounded, as the
  // library's SSE2 lanes and its scalar loop both do.
  auto horizontal = [&](int sy, float* h) {
    const float* s = src.ptr<float>(sy);
    for (int dx = 0; dx < size.width; dx++)
      for (int c = 0; c < cn; c++) {
        const float* p = s + xofs[dx] * cn + c;
        h[dx * cn + c] = dx < xmax ? p[0] * alpha[2 * dx] + p[cn] * alpha[2 * dx + 1] : p[0];
      }
  };
  for (int dy = 0; dy < size.height; dy++) {
    float fy = static_cast<float>((dy + 0.5) * scaleY - 0.5);
    const int sy = cvFloor(fy);
    fy -= sy;
    const float b0 = 1.f - fy, b1 = fy;
    const int want[2] = {std::clamp(sy, 0, src.rows - 1), std::clamp(sy + 1, 0, src.rows - 1)};
    int slot[2] = {-1, -1};
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++)
        if (rowOf[j] == want[i]) slot[i] = j;
    for (int i = 0; i < 2; i++)
      if (slot[i] < 0) {
        slot[i] = slot[1 - i] == 0 ? 1 : 0;
        horizontal(want[i], rowsX[slot[i]].data());
        rowOf[slot[i]] = want[i];
      }
    const float* h[2] = {rowsX[slot[0]].data(), rowsX[slot[1]].data()};
    float* d = dst.ptr<float>(dy);
    for (int x = 0; x < size.width * cn; x++) d[x] = h[0][x] * b0 + h[1][x] * b1;
  }
}

bool canFuse() {
#if VISTREL_SIMD_X86
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace vistrel::farneback_pyramid
