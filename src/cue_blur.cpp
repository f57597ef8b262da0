#include "cue_blur.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace vistrel {

namespace {

// The library's taps for one size, from the centre outwards, and whether
// the fixed-point form reproduces the library.
struct Taps {
  std::vector<uint32_t> k;  // k[d]: the tap at distance d, in 1/256 units
  bool exact = false;
};

// Integer sums only: the AVX2 build gives the same bytes, twice as wide.
__attribute__((target_clones("avx2", "default"))) void blurFixedPoint(const cv::Mat& src,
                                                                      cv::Mat& dst,
                                                                      const Taps& taps) {
  const int rows = src.rows, cols = src.cols;
  int reach = static_cast<int>(taps.k.size()) - 1;
  while (reach > 0 && taps.k[reach] == 0) --reach;  // outer taps of 0 add nothing
  std::vector<int> xmap(cols + 2 * reach), ymap(rows + 2 * reach);
  for (int i = 0; i < cols + 2 * reach; ++i)
    xmap[i] = cv::borderInterpolate(i - reach, cols, cv::BORDER_REFLECT_101);
  for (int i = 0; i < rows + 2 * reach; ++i)
    ymap[i] = cv::borderInterpolate(i - reach, rows, cv::BORDER_REFLECT_101);

  // Rows: sums in 1/256 units, at most 255 * 256, exact in 16 bits. The
  // buffers stay with the thread for its next map: a fresh one would cost
  // its pages again on every blur.
  thread_local cv::Mat horizontal;
  thread_local std::vector<uint16_t> padded;
  thread_local std::vector<uint32_t> acc;
  horizontal.create(rows, cols, CV_16U);
  padded.resize(cols + 2 * reach);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src.ptr<uint8_t>(y);
    for (int i = 0; i < cols + 2 * reach; ++i) padded[i] = s[xmap[i]];
    uint16_t* h = horizontal.ptr<uint16_t>(y);
    const uint16_t* c = padded.data() + reach;
    const uint16_t k0 = static_cast<uint16_t>(taps.k[0]);
    for (int x = 0; x < cols; ++x) h[x] = static_cast<uint16_t>(k0 * c[x]);
    for (int d = 1; d <= reach; ++d) {
      const uint16_t kd = static_cast<uint16_t>(taps.k[d]);
      const uint16_t* a = c - d;
      const uint16_t* b = c + d;
      for (int x = 0; x < cols; ++x) h[x] = static_cast<uint16_t>(h[x] + kd * (a[x] + b[x]));
    }
  }

  // Columns: sums in 1/65536 units, rounded half up to 8 bits.
  dst.create(rows, cols, CV_8U);
  acc.resize(cols);
  for (int y = 0; y < rows; ++y) {
    const uint16_t* c = horizontal.ptr<uint16_t>(y);
    const uint32_t k0 = taps.k[0];
    for (int x = 0; x < cols; ++x) acc[x] = k0 * c[x];
    for (int d = 1; d <= reach; ++d) {
      const uint32_t kd = taps.k[d];
      const uint16_t* a = horizontal.ptr<uint16_t>(ymap[y + reach - d]);
      const uint16_t* b = horizontal.ptr<uint16_t>(ymap[y + reach + d]);
      for (int x = 0; x < cols; ++x) acc[x] += kd * (static_cast<uint32_t>(a[x]) + b[x]);
    }
    uint8_t* out = dst.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((acc[x] + 32768u) >> 16);
  }
}

// Reads the library's taps from its blur of one bright column: every row
// then sums to 256 times the column, so a tap k below 128 comes out as
// round(255 k / 256) = k. Then checks the whole form against the library on
// a map of noise.
Taps libraryTaps(int n) {
  Taps t;
  const int r = n / 2;
  cv::Mat line = cv::Mat::zeros(n, 3 * n, CV_8U), blurred;
  line.col(3 * n / 2).setTo(255);
  cv::GaussianBlur(line, blurred, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
  uint32_t sum = 0;
  for (int d = 0; d <= r; ++d) {
    const uint32_t left = blurred.at<uint8_t>(r, 3 * n / 2 - d);
    const uint32_t right = blurred.at<uint8_t>(r, 3 * n / 2 + d);
    if (left != right || left >= 128) return t;
    t.k.push_back(left);
    sum += d == 0 ? left : 2 * left;
  }
  if (sum != 256) return t;
  cv::Mat noise(2 * n + 7, 2 * n + 13, CV_8U), expected, own;
  cv::RNG rng(20240601);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, expected, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
  blurFixedPoint(noise, own, t);
  t.exact = cv::norm(expected, own, cv::NORM_INF) == 0;
  return t;
}

const Taps& tapsFor(int n) {
  static std::mutex mutex;
  static std::map<int, Taps> known;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(n);
  if (it == known.end()) it = known.emplace(n, libraryTaps(n)).first;
  return it->second;
}

}  // namespace

bool exactBlurAvailable(int n) { return tapsFor(n).exact; }

void blurCue(const cv::Mat& src, cv::Mat& dst, int n) {
  // The library's blur of a view reads the pixels around it: not this form.
  if (src.type() != CV_8UC1 || src.isSubmatrix() || src.rows < n || src.cols < n ||
      !tapsFor(n).exact) {
    cv::GaussianBlur(src, dst, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
    return;
  }
  blurFixedPoint(src, dst, tapsFor(n));
}

}  // namespace vistrel
