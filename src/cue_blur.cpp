#include "cue_blur.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cue_blur_kernel.h"
#include "simd/simd.h"

namespace vistrel {

using cue_blur_kernel::kBlockRows;

namespace {

// The library's taps for one size, from the centre outwards, and whether
// the fixed-point form reproduces the library.
struct Taps {
  std::vector<uint32_t> k;  // k[d]: the tap at distance d, in 1/256 units
  bool exact = false;
  // Whether the check covered a map smaller than the kernel, whose borders
  // reflect more than once (only the large kernels are checked so).
  bool smallMaps = false;
};

// Kernels up to this size are checked on a map larger than themselves; larger
// ones (the centre mask's 1081) on a map smaller than themselves both ways,
// which is what they blur and keeps the library's check cheap.
constexpr int kLargestCheckedWhole = 101;

#if VISTREL_SIMD_X86
// The taps the four-row AVX2 column pass applies: for output row y + j (j < 4) and the
// input rows y - reach + 2p and y - reach + 2p + 1, the taps at their
// distances (0 beyond reach) as one 16-bit pair, at [j * (reach + 2) + p].
std::vector<int32_t> blockPairTaps(const std::vector<uint32_t>& k, int reach) {
  const int pairs = reach + kBlockRows / 2;
  std::vector<int32_t> t(kBlockRows * pairs);
  for (int j = 0; j < kBlockRows; ++j)
    for (int p = 0; p < pairs; ++p) {
      int32_t pair = 0;
      for (int half = 0; half < 2; ++half) {
        const int d = std::abs(2 * p + half - reach - j);
        if (d <= reach) pair |= static_cast<int32_t>(k[d]) << (16 * half);
      }
      t[j * pairs + p] = pair;
    }
  return t;
}
#endif

// The row pass's taps as byte pairs: pair p holds the taps of the inputs
// 2p and 2p + 1 of an output's window of 2 reach + 1 (the last pair's second
// tap is 0). Empty when a pair's taps add up to more than 128, which could
// take a pair of bytes (255 each) past a signed 16-bit sum.
std::vector<int16_t> rowBytePairs(const std::vector<uint32_t>& k, int reach) {
  auto tapAt = [&](int i) { return i <= 2 * reach ? k[std::abs(i - reach)] : 0u; };
  std::vector<int16_t> pairs;
  for (int p = 0; p <= reach; ++p) {
    const uint32_t first = tapAt(2 * p), second = tapAt(2 * p + 1);
    if (first + second > 128) return {};
    pairs.push_back(static_cast<int16_t>(first | (second << 8)));
  }
  return pairs;
}

// Integer sums only: the AVX2 passes (cue_blur_kernel.h) give the same bytes
// as the plain loops, which take the columns they leave (all of them when
// avx2 is false). Built for the baseline processor: the plain form is plain.
void blurFixedPoint(const cv::Mat& src, cv::Mat& dst, const Taps& taps, bool avx2) {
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
  thread_local std::vector<uint8_t> padded;
  thread_local std::vector<uint32_t> acc;
  horizontal.create(rows, cols, CV_16U);
  padded.assign(cols + 2 * reach + 32, 0);
  const std::vector<int16_t> bytePairs =
      avx2 ? rowBytePairs(taps.k, reach) : std::vector<int16_t>();
  const int wideRow = bytePairs.empty() ? 0 : cols / 32 * 32;
  const int wide = avx2 ? cols / 16 * 16 : 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src.ptr<uint8_t>(y);
    for (int i = 0; i < reach; ++i) padded[i] = s[xmap[i]];
    std::memcpy(padded.data() + reach, s, cols);
    for (int i = reach + cols; i < cols + 2 * reach; ++i) padded[i] = s[xmap[i]];
    uint16_t* h = horizontal.ptr<uint16_t>(y);
#if VISTREL_SIMD_X86
    if (wideRow > 0)
      cue_blur_kernel::avx2::rowPass(padded.data(), bytePairs.data(),
                                     static_cast<int>(bytePairs.size()), wideRow, h);
#endif
    const uint8_t* c = padded.data() + reach;
    const uint16_t k0 = static_cast<uint16_t>(taps.k[0]);
    for (int x = wideRow; x < cols; ++x) h[x] = static_cast<uint16_t>(k0 * c[x]);
    for (int d = 1; d <= reach; ++d) {
      const uint16_t kd = static_cast<uint16_t>(taps.k[d]);
      const uint8_t* a = c - d;
      const uint8_t* b = c + d;
      for (int x = wideRow; x < cols; ++x) h[x] = static_cast<uint16_t>(h[x] + kd * (a[x] + b[x]));
    }
  }

  // Columns: sums in 1/65536 units, rounded half up to 8 bits.
  dst.create(rows, cols, CV_8U);
  acc.resize(cols);
  // On AVX2, four rows at a time while four remain, then one at a time.
#if VISTREL_SIMD_X86
  int blocked = 0;
  // Input row i - reach (mirrored at the borders) is rowAt[i].
  thread_local std::vector<const uint16_t*> rowAt;
  if (wide > 0) {
    rowAt.resize(ymap.size());
    for (size_t i = 0; i < ymap.size(); ++i) rowAt[i] = horizontal.ptr<uint16_t>(ymap[i]);
    const std::vector<int32_t> pairTaps = blockPairTaps(taps.k, reach);
    for (; blocked + kBlockRows <= rows; blocked += kBlockRows) {
      uint8_t* const out[kBlockRows] = {dst.ptr<uint8_t>(blocked), dst.ptr<uint8_t>(blocked + 1),
                                        dst.ptr<uint8_t>(blocked + 2),
                                        dst.ptr<uint8_t>(blocked + 3)};
      cue_blur_kernel::avx2::columnPassFour(rowAt.data() + blocked, reach, pairTaps.data(), wide,
                                            out);
    }
  }
#endif
  for (int y = 0; y < rows; ++y) {
#if VISTREL_SIMD_X86
    if (wide > 0 && y >= blocked)
      cue_blur_kernel::avx2::columnPass(rowAt.data() + y, reach, taps.k.data(), wide,
                                        dst.ptr<uint8_t>(y));
#endif
    const uint16_t* c = horizontal.ptr<uint16_t>(y);
    const uint32_t k0 = taps.k[0];
    for (int x = wide; x < cols; ++x) acc[x] = k0 * c[x];
    for (int d = 1; d <= reach; ++d) {
      const uint32_t kd = taps.k[d];
      const uint16_t* a = horizontal.ptr<uint16_t>(ymap[y + reach - d]);
      const uint16_t* b = horizontal.ptr<uint16_t>(ymap[y + reach + d]);
      for (int x = wide; x < cols; ++x) acc[x] += kd * (static_cast<uint32_t>(a[x]) + b[x]);
    }
    uint8_t* out = dst.ptr<uint8_t>(y);
    for (int x = wide; x < cols; ++x) out[x] = static_cast<uint8_t>((acc[x] + 32768u) >> 16);
  }
}

// The two forms: the plain loops alone, and the AVX2 passes with the plain
// loops taking the columns they leave.
void blurPlain(const cv::Mat& src, cv::Mat& dst, const Taps& taps) {
  blurFixedPoint(src, dst, taps, false);
}
#if VISTREL_SIMD_X86
void blurAvx2(const cv::Mat& src, cv::Mat& dst, const Taps& taps) {
  blurFixedPoint(src, dst, taps, true);
}
#endif
const simd::Kernel<decltype(&blurPlain)> kBlur{blurPlain, nullptr, VISTREL_SIMD_FORM(blurAvx2)};

// Reads the library's taps from its blur of one bright pixel in a row of one:
// every output then sums to 256 times the row's sum (the single row reflects
// onto itself), so a tap k below 128 comes out as round(255 k / 256) = k. Then
// checks the whole form against the library on a map of noise.
Taps libraryTaps(int n) {
  Taps t;
  const int r = n / 2;
  cv::Mat line = cv::Mat::zeros(1, 3 * n, CV_8U), blurred;
  line.at<uint8_t>(0, 3 * n / 2) = 255;
  cv::GaussianBlur(line, blurred, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
  uint32_t sum = 0;
  for (int d = 0; d <= r; ++d) {
    const uint32_t left = blurred.at<uint8_t>(0, 3 * n / 2 - d);
    const uint32_t right = blurred.at<uint8_t>(0, 3 * n / 2 + d);
    if (left != right || left >= 128) return t;
    t.k.push_back(left);
    sum += d == 0 ? left : 2 * left;
  }
  if (sum != 256) return t;
  t.smallMaps = n > kLargestCheckedWhole;
  const cv::Size noiseSize = t.smallMaps ? cv::Size(53, 47) : cv::Size(2 * n + 13, 2 * n + 7);
  cv::Mat noise(noiseSize, CV_8U), expected, own;
  cv::RNG rng(20240601);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, expected, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
  blurFixedPoint(noise, own, t, false);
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

simd::Choice cueBlurChoice() { return simd::choiceOf("blurCue", kBlur); }

void blurCue(const cv::Mat& src, cv::Mat& dst, int n) {
  // The library's blur of a view reads the pixels around it: not this form.
  const Taps& taps = tapsFor(n);
  if (src.type() != CV_8UC1 || src.isSubmatrix() || !taps.exact ||
      ((src.rows < n || src.cols < n) && !taps.smallMaps)) {
    cv::GaussianBlur(src, dst, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
    return;
  }
  kBlur.chosen()(src, dst, taps);
}

}  // namespace vistrel
