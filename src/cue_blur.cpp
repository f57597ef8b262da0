#include "cue_blur.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  // Whether the check covered a map smaller than the kernel, whose borders
  // reflect more than once (only the large kernels are checked so).
  bool smallMaps = false;
};

// Kernels up to this size are checked on a map larger than themselves; larger
// ones (the centre mask's 1081) on a map smaller than themselves both ways,
// which is what they blur and keeps the library's check cheap.
constexpr int kLargestCheckedWhole = 101;

// The column pass of blurFixedPoint for output row y, columns [0, width)
// with width a multiple of 16, on AVX2: sixteen columns at a time, each sum
// kept in a register over all the taps. A row sum h (at most 65280) enters as
// the signed h - 32768, so that one multiply-add takes a tap times the two
// rows at distance d; the 32768 * 256 that the taps (summing to 256) thereby
// leave out is added back before rounding. The integers are the same as the
// plain pass's, so is every byte.
__attribute__((target("avx2"))) void columnPassAvx2(const cv::Mat& horizontal,
                                                    const std::vector<int>& ymap, int y, int reach,
                                                    const std::vector<uint32_t>& k, int width,
                                                    uint8_t* out) {
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i centreTap = _mm256_set1_epi32(static_cast<int>(k[0]));  // (k0, 0) pairs
  const __m256i bias = _mm256_set1_epi32((32768 << 8) + 32768);
  const uint16_t* centre = horizontal.ptr<uint16_t>(ymap[y + reach]);
  for (int x = 0; x < width; x += 16) {
    const __m256i c =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + x)), flip);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, c), centreTap);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, c), centreTap);
    for (int d = 1; d <= reach; ++d) {
      const __m256i tap = _mm256_set1_epi16(static_cast<short>(k[d]));
      const uint16_t* a = horizontal.ptr<uint16_t>(ymap[y + reach - d]) + x;
      const uint16_t* b = horizontal.ptr<uint16_t>(ymap[y + reach + d]) + x;
      const __m256i va =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), flip);
      const __m256i vb =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), flip);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), tap));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), tap));
    }
    // (sum + 32768) >> 16, as unsigned 8-bit values back in column order.
    lo = _mm256_srli_epi32(_mm256_add_epi32(lo, bias), 16);
    hi = _mm256_srli_epi32(_mm256_add_epi32(hi, bias), 16);
    const __m256i words = _mm256_packus_epi32(lo, hi);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
  }
}

// Output rows handled together by columnPassFourAvx2.
constexpr int kBlockRows = 4;

// The taps columnPassFourAvx2 applies: for output row y + j (j < 4) and the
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

// The column pass of blurFixedPoint for the four output rows y to y + 3,
// columns [0, width) with width a multiple of 16, on AVX2: the rows they read
// are taken two at a time, each pair loaded and interleaved once for all
// four outputs, which add it with one multiply-add of their own taps. The
// sums, the sign flip and the rounding are those of columnPassAvx2 (every
// output's taps again sum to 256), so are the bytes.
__attribute__((target("avx2"))) void columnPassFourAvx2(const cv::Mat& horizontal,
                                                        const std::vector<int>& ymap, int y,
                                                        int reach,
                                                        const std::vector<int32_t>& pairTaps,
                                                        int width, uint8_t* const out[4]) {
  const int pairs = reach + kBlockRows / 2;
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i bias = _mm256_set1_epi32((32768 << 8) + 32768);
  // Input row y - reach + i is horizontal's row ymap[y + i].
  thread_local std::vector<const uint16_t*> rowsIn;
  rowsIn.resize(2 * pairs);
  for (int i = 0; i < 2 * pairs; ++i) rowsIn[i] = horizontal.ptr<uint16_t>(ymap[y + i]);
  const int32_t* taps = pairTaps.data();
  for (int x = 0; x < width; x += 16) {
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0, lo2 = lo0, hi2 = lo0,
            lo3 = lo0, hi3 = lo0;
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsIn[2 * p] + x)), flip);
      const __m256i b = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsIn[2 * p + 1] + x)), flip);
      const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
      __m256i t = _mm256_set1_epi32(taps[p]);
      lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(lo, t));
      hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[pairs + p]);
      lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(lo, t));
      hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[2 * pairs + p]);
      lo2 = _mm256_add_epi32(lo2, _mm256_madd_epi16(lo, t));
      hi2 = _mm256_add_epi32(hi2, _mm256_madd_epi16(hi, t));
      t = _mm256_set1_epi32(taps[3 * pairs + p]);
      lo3 = _mm256_add_epi32(lo3, _mm256_madd_epi16(lo, t));
      hi3 = _mm256_add_epi32(hi3, _mm256_madd_epi16(hi, t));
    }
    const __m256i sums[kBlockRows][2] = {{lo0, hi0}, {lo1, hi1}, {lo2, hi2}, {lo3, hi3}};
    for (int j = 0; j < kBlockRows; ++j) {
      const __m256i l = _mm256_srli_epi32(_mm256_add_epi32(sums[j][0], bias), 16);
      const __m256i h = _mm256_srli_epi32(_mm256_add_epi32(sums[j][1], bias), 16);
      const __m256i words = _mm256_packus_epi32(l, h);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + x), _mm256_castsi256_si128(bytes));
    }
  }
}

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

// The row pass of blurFixedPoint for one row padded on both sides (s[0] is
// the input reach to the left of output 0; 32 bytes of slack after the
// right padding), columns [0, width) with width a multiple of 32, on AVX2:
// one multiply-add of unsigned bytes by byte taps takes two inputs of an
// output at once, for sixteen even outputs from one load and sixteen odd
// ones from the load one byte on; the sums stay below 65536 (and each pair's
// below 32768), so 16-bit lanes hold them exactly, as in the plain pass.
__attribute__((target("avx2"))) void rowPassAvx2(const uint8_t* s,
                                                 const std::vector<int16_t>& bytePairs, int width,
                                                 uint16_t* h) {
  const int pairs = static_cast<int>(bytePairs.size());
  for (int x = 0; x < width; x += 32) {
    __m256i even = _mm256_setzero_si256(), odd = even;
    for (int p = 0; p < pairs; ++p) {
      const __m256i taps = _mm256_set1_epi16(bytePairs[p]);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 2 * p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 2 * p + 1));
      even = _mm256_add_epi16(even, _mm256_maddubs_epi16(a, taps));
      odd = _mm256_add_epi16(odd, _mm256_maddubs_epi16(b, taps));
    }
    // Back into column order: x to x + 15, then x + 16 to x + 31.
    const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

// Integer sums only: the AVX2 passes give the same bytes as the plain loops,
// which take the columns they leave (all of them when avx2 is false).
__attribute__((target_clones("avx2", "default"))) void blurFixedPoint(const cv::Mat& src,
                                                                      cv::Mat& dst,
                                                                      const Taps& taps, bool avx2) {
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
    if (wideRow > 0) rowPassAvx2(padded.data(), bytePairs, wideRow, h);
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
  int blocked = 0;
  if (wide > 0) {
    const std::vector<int32_t> pairTaps = blockPairTaps(taps.k, reach);
    for (; blocked + kBlockRows <= rows; blocked += kBlockRows) {
      uint8_t* const out[kBlockRows] = {dst.ptr<uint8_t>(blocked), dst.ptr<uint8_t>(blocked + 1),
                                        dst.ptr<uint8_t>(blocked + 2),
                                        dst.ptr<uint8_t>(blocked + 3)};
      columnPassFourAvx2(horizontal, ymap, blocked, reach, pairTaps, wide, out);
    }
  }
  for (int y = 0; y < rows; ++y) {
    if (wide > 0 && y >= blocked)
      columnPassAvx2(horizontal, ymap, y, reach, taps.k, wide, dst.ptr<uint8_t>(y));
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

bool cueBlurUsesAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

void blurCueOn(const cv::Mat& src, cv::Mat& dst, int n, bool avx2) {
  // The library's blur of a view reads the pixels around it: not this form.
  const Taps& taps = tapsFor(n);
  if (src.type() != CV_8UC1 || src.isSubmatrix() || !taps.exact ||
      ((src.rows < n || src.cols < n) && !taps.smallMaps)) {
    cv::GaussianBlur(src, dst, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
    return;
  }
  blurFixedPoint(src, dst, taps, avx2 && cueBlurUsesAvx2());
}

void blurCue(const cv::Mat& src, cv::Mat& dst, int n) { blurCueOn(src, dst, n, true); }

}  // namespace vistrel
