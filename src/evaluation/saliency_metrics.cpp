#include "evaluation/saliency_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "evaluation/judd_jitter.h"
#include "evaluation/similarity_overlap.h"
#include "evaluation/splitmix64.h"

namespace vistrel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using splitmix64::kGolden;
using splitmix64::mix64;

// The state a FrameRng starts from; draw i (from 0) is mix64(start + (i + 1) g).
uint64_t startState(uint64_t runSeed, int frameIndex, uint64_t stream) {
  return mix64(mix64(mix64(runSeed + kGolden) ^ static_cast<uint64_t>(int64_t{frameIndex})) ^
               stream);
}

void requireGreyPair(const cv::Mat& a, const cv::Mat& b) {
  CV_Assert(a.type() == CV_8UC1 && b.type() == CV_8UC1 && a.size() == b.size());
}

// S as the metrics read it: an 8-bit map (S itself, or S's values when they are
// all integers from 0 to 255, or all whole k / 255 of a float map, so that such
// a map scores exactly as the 8-bit map it equals), or else every value as a
// double (real). A float map's doubles are scaled by a power of two, which
// changes no ratio of them (the scores' sums scale exactly) but keeps every
// sum of any finite map finite and away from the subnormals.
struct SaliencyValues {
  cv::Mat grey;  // CV_8UC1, or empty
  cv::Mat real;  // CV_64FC1 when grey is empty
  // A float map: AUC-Judd's jitter is relative to its range (a 16-bit map's
  // is in its own units, as an 8-bit map's).
  bool jitterByRange = false;
};

// The 8-bit map whose levels k / 255 (as a float, or as a double, or as a
// float made a double) are the values of S, or empty when some value is not.
cv::Mat levelsOverRange(const cv::Mat& S) {
  std::array<double, 256> asFloat, asDouble;
  for (int k = 0; k < 256; ++k) {
    asFloat[k] = static_cast<float>(k) / 255.0f;
    asDouble[k] = k / 255.0;
  }
  cv::Mat grey(S.size(), CV_8UC1);
  for (int y = 0; y < S.rows; ++y) {
    const double* row = S.ptr<double>(y);
    uchar* out = grey.ptr<uchar>(y);
    for (int x = 0; x < S.cols; ++x) {
      const double v = row[x];
      if (!(v >= 0 && v <= 1)) return {};
      const int k = static_cast<int>(std::lround(v * 255));
      if (v != asFloat[k] && v != asDouble[k] && v != static_cast<float>(asDouble[k])) return {};
      out[x] = static_cast<uchar>(k);
    }
  }
  return grey;
}

SaliencyValues saliencyValues(const cv::Mat& S, const cv::Mat& other) {
  const int depth = S.depth();
  CV_Assert(S.channels() == 1 &&
            (depth == CV_8U || depth == CV_16U || depth == CV_32F || depth == CV_64F));
  CV_Assert(other.type() == CV_8UC1 && other.size() == S.size());
  SaliencyValues values;
  if (depth == CV_8U) {
    values.grey = S;
    return values;
  }
  if (depth == CV_64F) {
    values.real = S;
  } else {
    S.convertTo(values.real, CV_64F);
  }
  bool byteValued = true;
  for (int y = 0; y < S.rows && byteValued; ++y) {
    const double* row = values.real.ptr<double>(y);
    for (int x = 0; x < S.cols; ++x)
      // In [0, 255] the conversion to int cuts off the fraction, as floor does.
      if (!(row[x] >= 0 && row[x] <= 255 && static_cast<int>(row[x]) == row[x])) {
        byteValued = false;
        break;
      }
  }
  if (byteValued) {
    values.real.convertTo(values.grey, CV_8U);
    values.real.release();
    return values;
  }
  if (depth == CV_16U) return values;
  values.grey = levelsOverRange(values.real);
  if (!values.grey.empty()) {
    values.real.release();
    return values;
  }
  values.jitterByRange = true;
  double lo, hi;
  cv::minMaxLoc(values.real, &lo, &hi);
  const double largest = std::max(std::abs(lo), std::abs(hi));
  if (largest > 0 && std::isfinite(largest)) {
    const int exponent = std::ilogb(largest);
    if (exponent != 0) {
      if (values.real.data == S.data) values.real = S.clone();  // never scale the caller's map
      for (int y = 0; y < S.rows; ++y) {
        double* row = values.real.ptr<double>(y);
        for (int x = 0; x < S.cols; ++x) row[x] = std::ldexp(row[x], -exponent);
      }
    }
  }
  return values;
}

// Calls visit(value of S, value of b, row-major index) for every pixel of a
// double map S and an 8-bit map b.
template <typename Visit>
void forEachRealPixel(const cv::Mat& S, const cv::Mat& b, Visit visit) {
  int64_t index = 0;
  for (int y = 0; y < S.rows; ++y) {
    const double* pa = S.ptr<double>(y);
    const uchar* pb = b.ptr<uchar>(y);
    for (int x = 0; x < S.cols; ++x) visit(pa[x], pb[x], index++);
  }
}

// Calls visit(value of a, value of b, row-major index) for every pixel.
template <typename Visit>
void forEachPixelPair(const cv::Mat& a, const cv::Mat& b, Visit visit) {
  int64_t index = 0;
  for (int y = 0; y < a.rows; ++y) {
    const uchar* pa = a.ptr<uchar>(y);
    const uchar* pb = b.ptr<uchar>(y);
    for (int x = 0; x < a.cols; ++x) visit(pa[x], pb[x], index++);
  }
}

// The row-major indices of the non-zero pixels of a map, in increasing order.
std::vector<int64_t> nonZeroIndices(const cv::Mat& map) {
  std::vector<int64_t> indices;
  for (int y = 0; y < map.rows; ++y) {
    const uchar* row = map.ptr<uchar>(y);
    const int64_t start = int64_t{y} * map.cols;
    int x = 0;
    // Fixation maps are mostly zero: skip eight zero pixels at a time.
    for (; x + 8 <= map.cols; x += 8) {
      uint64_t eight;
      std::memcpy(&eight, row + x, 8);
      if (eight == 0) continue;
      for (int i = x; i < x + 8; ++i)
        if (row[i]) indices.push_back(start + i);
    }
    for (; x < map.cols; ++x)
      if (row[x]) indices.push_back(start + x);
  }
  return indices;
}

// The values of an 8-bit map rescaled to [0, 1], per grey level, or empty when
// the map is constant.
std::vector<double> rescaledLevels(const cv::Mat& S) {
  double lo, hi;
  cv::minMaxLoc(S, &lo, &hi);
  if (!(hi > lo)) return {};
  std::vector<double> levels(256);
  for (int v = 0; v < 256; ++v) levels[v] = (v - lo) / (hi - lo);
  return levels;
}

uchar valueAt(const cv::Mat& map, int64_t index) {
  return map.at<uchar>(static_cast<int>(index / map.cols), static_cast<int>(index % map.cols));
}

double realAt(const cv::Mat& map, int64_t index) {
  return map.at<double>(static_cast<int>(index / map.cols), static_cast<int>(index % map.cols));
}

// S's values rescaled to [0, 1], by row-major index; empty when S is constant.
std::function<double(int64_t)> rescaled(const SaliencyValues& v) {
  if (!v.grey.empty()) {
    std::vector<double> levels = rescaledLevels(v.grey);
    if (levels.empty()) return {};
    return [levels = std::move(levels), &S = v.grey](int64_t i) { return levels[valueAt(S, i)]; };
  }
  double lo, hi;
  cv::minMaxLoc(v.real, &lo, &hi);
  if (!(hi > lo)) return {};
  return [lo, hi, &S = v.real](int64_t i) { return (realAt(S, i) - lo) / (hi - lo); };
}

// Trapezoid area under the curve through the points (fp[i], tp[i]) in order.
double trapezoidArea(const std::vector<double>& fp, const std::vector<double>& tp) {
  double area = 0;
  for (size_t i = 0; i + 1 < fp.size(); ++i) area += (fp[i + 1] - fp[i]) * (tp[i + 1] + tp[i]) / 2;
  return area;
}

// The area of one split of AUC-Borji or shuffled AUC: positives against
// negatives on the thresholds k / perUnit, from the largest value down to 0.
double splitArea(const std::vector<double>& positives, const std::vector<double>& negatives,
                 double perUnit) {
  double m = 0;
  for (double v : positives) m = std::max(m, v);
  for (double v : negatives) m = std::max(m, v);
  std::vector<double> tp = {0}, fp = {0};
  for (int k = static_cast<int>(std::floor(perUnit * m)); k >= 0; --k) {
    const double t = k / perUnit;
    const auto atLeast = [t](const std::vector<double>& values) {
      return static_cast<double>(
          std::count_if(values.begin(), values.end(), [t](double v) { return v >= t; }));
    };
    tp.push_back(atLeast(positives) / positives.size());
    fp.push_back(atLeast(negatives) / negatives.size());
  }
  tp.push_back(1);
  fp.push_back(1);
  return trapezoidArea(fp, tp);
}

// Mean split area with negatives drawn by drawNegatives(split's vector) for
// each split in turn; the positives are S's rescaled values at the fixations.
template <typename DrawNegatives>
double meanSplitArea(const std::function<double(int64_t)>& valueAt,
                     const std::vector<int64_t>& fixations, int splits, double step,
                     DrawNegatives drawNegatives) {
  std::vector<double> positives;
  for (int64_t i : fixations) positives.push_back(valueAt(i));
  const double perUnit = 1 / step;
  double total = 0;
  std::vector<double> negatives;
  for (int s = 0; s < splits; ++s) {
    negatives.clear();
    drawNegatives(negatives);
    total += splitArea(positives, negatives, perUnit);
  }
  return total / splits;
}

// AUC-Judd's area from atOrAbove[c], the number of pixels at or above exactly c
// of the F thresholds (taken from the lowest up), over N pixels.
double juddArea(const std::vector<int64_t>& atOrAbove, int64_t F, int64_t N) {
  std::vector<double> tp = {0}, fp = {0};
  int64_t aboveThreshold = 0;
  for (int64_t i = 1; i <= F; ++i) {
    // The i-th threshold from the top is thresholds[F - i]: the pixels at or
    // above it have reached at least F - i + 1 thresholds.
    aboveThreshold += atOrAbove[F - i + 1];
    tp.push_back(static_cast<double>(i) / F);
    fp.push_back(static_cast<double>(aboveThreshold - i) / (N - F));
  }
  tp.push_back(1);
  fp.push_back(1);
  return trapezoidArea(fp, tp);
}

// The grey-level histogram of an 8-bit map (four counts per level, so that a
// run of one level does not wait on a single count).
// REQUIRES: S CV_8UC1 with fewer than 2^32 pixels.
std::array<int64_t, 256> greyHistogram(const cv::Mat& S) {
  std::vector<uint32_t> counts(4 * 256, 0);
  uint32_t* const c = counts.data();
  for (int y = 0; y < S.rows; ++y) {
    const uchar* a = S.ptr<uchar>(y);
    int x = 0;
    for (; x + 4 <= S.cols; x += 4) {
      ++c[a[x]], ++c[256 + a[x + 1]], ++c[512 + a[x + 2]], ++c[768 + a[x + 3]];
    }
    for (; x < S.cols; ++x) ++c[a[x]];
  }
  std::array<int64_t, 256> hist{};
  for (int v = 0; v < 256; ++v) hist[v] = int64_t{c[v]} + c[256 + v] + c[512 + v] + c[768 + v];
  return hist;
}

// The top 53 bits of AUC-Judd's draw for pixel i, from its stream's state.
uint64_t juddBits(uint64_t state, int64_t i) {
  return mix64(state + static_cast<uint64_t>(i + 1) * kGolden) >> 11;
}

// A pixel's value with its jitter: level or value v plus k 2^-53 / 1e7.
double jittered(double v, uint64_t k) { return v + static_cast<double>(k) * 0x1.0p-53 / 1e7; }

// AUC-Judd of an 8-bit map whose pixel i takes draw i from state (the state
// of a FrameRng, FrameRng::state()).
//
// The random values stay below 1e-7, so every value of level a lies below
// every value of level a + 1, before and after the rescaling: the minimum and
// maximum come from the lowest and highest levels, and a pixel is at or above
// all the thresholds of lower levels and none of higher ones. Only the pixels
// of the levels that hold a fixation are placed one by one, and only those
// draw (with the lowest and highest levels, for the extremes). Every step from
// a pixel's bits k to its rescaled value is rounded monotonically, so a larger
// k never gives a smaller value: within a level the bits place a pixel, and
// only pixels just below a threshold are rescaled and compared as values.
// REQUIRES: S CV_8UC1 with fewer than 2^32 pixels, hist its histogram
// (greyHistogram); fixations its fixation pixels' row-major indices, in
// increasing order.
double aucJuddGrey(const cv::Mat& S, const std::array<int64_t, 256>& hist,
                   const std::vector<int64_t>& fixations, bool jitter, uint64_t state) {
  const int64_t N = S.total(), F = fixations.size();
  if (F == 0 || F == N) return kNaN;
  int lowS = 0, highS = 255;
  while (hist[lowS] == 0) ++lowS;
  while (hist[highS] == 0) --highS;
  // The thresholds come in runs by level: those of level a start at
  // firstOfLevel[a]. atOrAbove[c]: pixels at or above exactly c of the
  // thresholds, taken from the lowest up.
  std::array<bool, 256> fixatedLevel{};
  std::array<int64_t, 257> firstOfLevel{};
  for (int64_t i : fixations) {
    const int v = valueAt(S, i);
    fixatedLevel[v] = true;
    ++firstOfLevel[v + 1];
  }
  for (int v = 0; v < 256; ++v) firstOfLevel[v + 1] += firstOfLevel[v];
  std::vector<int64_t> atOrAbove(F + 1, 0);
  for (int v = 0; v < 256; ++v)
    if (!fixatedLevel[v]) atOrAbove[firstOfLevel[v]] += hist[v];
  if (!jitter) {
    if (lowS == highS) return kNaN;
    // A pixel of level a has the value of every threshold of level a.
    for (int v = 0; v < 256; ++v)
      if (fixatedLevel[v]) atOrAbove[firstOfLevel[v + 1]] += hist[v];
    return juddArea(atOrAbove, F, N);
  }

  // The thresholds' bits, sorted within each level (as their values are).
  std::vector<uint64_t> thresholdBits(F);
  {
    std::array<int64_t, 256> next;
    std::copy(firstOfLevel.begin(), firstOfLevel.end() - 1, next.begin());
    for (int64_t i : fixations) thresholdBits[next[valueAt(S, i)]++] = juddBits(state, i);
    for (int v = 0; v < 256; ++v)
      if (fixatedLevel[v])
        std::sort(thresholdBits.begin() + firstOfLevel[v],
                  thresholdBits.begin() + firstOfLevel[v + 1]);
  }
  // Buckets of 2^44 by a pixel's top 9 bits. Each fixated level has a block of
  // buckets, where ahead[u] is the index of its first threshold in bucket u or
  // above: a pixel of bucket u is at or above every threshold before ahead[u],
  // and below every one from ahead[u + 2] on (more than 2^44 above it). A
  // bucket without thresholds between the two is clear: its pixels are only
  // counted. A crowded bucket's pixels are kept and compared by bits.
  constexpr int kBucketShift = 44, kBuckets = 1 << (53 - kBucketShift), kAhead = kBuckets + 2;
  std::array<int32_t, 256> blockOf{};
  std::vector<int32_t> ahead;
  int blocks = 0;
  for (int v = 0; v < 256; ++v) {
    if (!fixatedLevel[v]) continue;
    blockOf[v] = blocks++;
    int64_t j = firstOfLevel[v];
    for (int u = 0; u < kAhead; ++u) {
      while (j < firstOfLevel[v + 1] && static_cast<int64_t>(thresholdBits[j] >> kBucketShift) < u)
        ++j;
      ahead.push_back(static_cast<int32_t>(j));
    }
  }
  // The other levels' pixels fall in a spare block that is never read.
  for (int v = 0; v < 256; ++v)
    if (!fixatedLevel[v]) blockOf[v] = blocks;
  std::vector<uint32_t> inBucket((blocks + 1) * kBuckets, 0);
  std::vector<uchar> crowded((blocks + 1) * kBuckets, 0);
  for (int b = 0; b < blocks; ++b)
    for (int u = 0; u < kBuckets; ++u)
      crowded[b * kBuckets + u] = ahead[b * kAhead + u] != ahead[b * kAhead + u + 2];
  // A pixel whose bits are at least a threshold's is at or above it (its value
  // is no smaller). One whose bits are more than 2^40 below it is below it:
  // that is 2^-13 / 1e7 in value, far more than the roundings of the value
  // (2^-46 at most, values being below 256), of the rescaling's subtraction
  // (as much) and of its division (2^-54, the rescaled values being at most 1,
  // while the gap divided by a range of at most 256 stays above 2^-45) can
  // take away. Only pixels nearer than that are rescaled and compared as values.
  constexpr uint64_t kNearBits = uint64_t{1} << 40;

  // Row by row, each pixel of the judged levels with its bits: the extremes,
  // and its bucket counted, without branching. Where those levels hold most of
  // the frame every pixel of a row draws (the others count in the spare
  // block); otherwise their pixels are gathered first.
  std::array<bool, 256> judged{};
  int64_t judgedPixels = 0;
  for (int v = 0; v < 256; ++v) {
    judged[v] = fixatedLevel[v] || v == lowS || v == highS;
    if (judged[v]) judgedPixels += hist[v];
  }
  const bool everyPixel = 2 * judgedPixels > N;
  std::vector<uint32_t> rowPixels(S.cols + 1);
  std::vector<uchar> rowLevels(S.cols + 1);
  std::vector<uint64_t> rowBits(S.cols + 1);
  std::vector<std::pair<uchar, uint64_t>> kept(S.cols + 1);
  std::vector<std::pair<uchar, uint64_t>> near;  // compared as values
  uint64_t lowestBits = uint64_t{1} << 53, highestBits = 0;
  const uint64_t* const thresholdBitsAt = thresholdBits.data();
  uint32_t* const counted = inBucket.data();
  const uchar* const crowdedAt = crowded.data();
  size_t keptCount = 0;
  const auto visit = [&](int v, uint64_t k) {
    lowestBits = v == lowS && k < lowestBits ? k : lowestBits;
    highestBits = v == highS && k > highestBits ? k : highestBits;
    const size_t cell = static_cast<size_t>(blockOf[v]) * kBuckets + (k >> kBucketShift);
    ++counted[cell];
    kept[keptCount] = {static_cast<uchar>(v), k};
    keptCount += crowdedAt[cell];
  };
  for (int y = 0; y < S.rows; ++y) {
    const uchar* a = S.ptr<uchar>(y);
    const uint32_t start = static_cast<uint32_t>(y) * S.cols;
    keptCount = 0;
    if (everyPixel) {
      judd_jitter::rowBits(state, start, S.cols, rowBits.data());
      for (int x = 0; x < S.cols; ++x) visit(a[x], rowBits[x]);
    } else {
      size_t count = 0;
      for (int x = 0; x < S.cols; ++x) {
        rowPixels[count] = start + x, rowLevels[count] = a[x];
        count += judged[a[x]];
      }
      judd_jitter::drawBits(state, rowPixels.data(), count, rowBits.data());
      for (size_t p = 0; p < count; ++p) visit(rowLevels[p], rowBits[p]);
    }
    for (size_t p = 0; p < keptCount; ++p) {
      const auto [v, k] = kept[p];
      const int32_t* const window = ahead.data() + blockOf[v] * kAhead + (k >> kBucketShift);
      int64_t j = window[0];
      const int64_t end = window[2];
      while (j < end && thresholdBitsAt[j] <= k) ++j;
      if (j < end && thresholdBitsAt[j] - k <= kNearBits) {
        near.push_back({v, k});
      } else {
        ++atOrAbove[j];
      }
    }
  }
  for (int b = 0; b < blocks; ++b)
    for (int u = 0; u < kBuckets; ++u)
      if (!crowded[b * kBuckets + u])
        atOrAbove[ahead[b * kAhead + u]] += inBucket[b * kBuckets + u];
  const double min = jittered(lowS, lowestBits), max = jittered(highS, highestBits);
  const double range = max - min;
  if (!(range > 0)) return kNaN;
  std::vector<double> thresholds(F);
  for (int v = 0; v < 256; ++v)
    for (int64_t j = firstOfLevel[v]; j < firstOfLevel[v + 1]; ++j)
      thresholds[j] = (jittered(v, thresholdBits[j]) - min) / range;
  for (const auto& [v, k] : near) {
    const double t = (jittered(v, k) - min) / range;
    ++atOrAbove[std::upper_bound(thresholds.begin() + firstOfLevel[v],
                                 thresholds.begin() + firstOfLevel[v + 1], t) -
                thresholds.begin()];
  }
  return juddArea(atOrAbove, F, N);
}

// AUC-Judd of a map of doubles whose pixel i takes draw i from state: every
// pixel's value with its jitter, the extremes, then each rescaled value placed
// among the thresholds.
// REQUIRES: S CV_64FC1; fixations as for aucJuddGrey.
double aucJuddReal(const cv::Mat& S, const std::vector<int64_t>& fixations, bool jitter,
                   uint64_t state) {
  const int64_t N = S.total(), F = fixations.size();
  if (F == 0 || F == N) return kNaN;
  thread_local std::vector<double> values;
  values.resize(N);
  double min = std::numeric_limits<double>::infinity(), max = -min;
  for (int y = 0; y < S.rows; ++y)
    judd_jitter::jitterRow(state, static_cast<uint64_t>(y) * S.cols, S.ptr<double>(y), S.cols,
                           jitter, values.data() + int64_t{y} * S.cols, &min, &max);
  const double range = max - min;
  if (!(range > 0)) return kNaN;
  std::vector<double> thresholds;
  for (int64_t i : fixations) thresholds.push_back((values[i] - min) / range);
  std::sort(thresholds.begin(), thresholds.end());
  std::vector<int64_t> atOrAbove(F + 1, 0);
  judd_jitter::placeValues(values.data(), N, min, range, thresholds.data(), F, atOrAbove.data());
  return juddArea(atOrAbove, F, N);
}

// All seven metrics of an 8-bit S with a spread at once, into scores, each to
// the last bit as its own function gives it (scoreMap calls them one by one).
// The integer sums of NSS, CC and SIM come from the joint histogram of S and
// the density map; KLD adds its terms in pixel order; AUC-Judd is aucJuddGrey's.
// REQUIRES: as scoreFrame; S CV_8UC1 with fewer than 2^31 pixels, its lowest
// value lowS below its highest highS; fixMap has a fixation.
void scoreGreyMap(const cv::Mat& S, int lowS, int highS, const cv::Mat& fixMap,
                  const cv::Mat& density, const cv::Mat& otherFixUnion, uint64_t seed,
                  int frameIndex, bool jitter, FrameScores* out) {
  requireGreyPair(S, fixMap);
  requireGreyPair(S, density);
  FrameScores& scores = *out;
  const std::vector<int64_t> fixations = nonZeroIndices(fixMap);
  const int64_t F = static_cast<int64_t>(fixations.size());
  if (F == 0) return;
  if (!otherFixUnion.empty())
    CV_Assert(otherFixUnion.type() == CV_8UC1 && otherFixUnion.size() == S.size());
  const int rows = S.rows, cols = S.cols;
  const int64_t N = S.total();

  // Pass 1: the joint histogram (two halves, even and odd columns, so that a
  // run of equal pairs does not wait on its own counts).
  thread_local std::vector<uint32_t> joint;
  joint.assign(2 * 256 * 256, 0);
  uint32_t* const even = joint.data();
  uint32_t* const odd = even + 256 * 256;
  for (int y = 0; y < rows; ++y) {
    const uchar* a = S.ptr<uchar>(y);
    const uchar* b = density.ptr<uchar>(y);
    int x = 0;
    for (; x + 1 < cols; x += 2) {
      ++even[a[x] << 8 | b[x]];
      ++odd[a[x + 1] << 8 | b[x + 1]];
    }
    if (x < cols) ++even[a[x] << 8 | b[x]];
  }
  std::array<int64_t, 256> histS{}, histD{};
  int64_t sumS = 0, sumD = 0, sumSquaresS = 0, sumSquaresD = 0, sab = 0;
  for (int v = lowS; v <= highS; ++v)
    for (int d = 0; d < 256; ++d) {
      const uint32_t n = even[v << 8 | d] + odd[v << 8 | d];
      odd[v << 8 | d] = n;
      histS[v] += n, histD[d] += n;
      sab += int64_t{v} * d * n;
    }
  const uint32_t* const pairs = odd;  // pairs[v << 8 | d]: pixels with S = v, density = d
  int lowD = 0, highD = 255;
  while (lowD < 255 && histD[lowD] == 0) ++lowD;
  while (highD > 0 && histD[highD] == 0) --highD;
  for (int v = 0; v < 256; ++v) {
    sumS += v * histS[v], sumSquaresS += int64_t{v} * v * histS[v];
    sumD += v * histD[v], sumSquaresD += int64_t{v} * v * histD[v];
  }

  // KLD's terms, one per pair of levels that occurs with a density above 0.
  const double eps = std::numeric_limits<double>::epsilon();
  thread_local std::vector<double> terms;
  terms.resize(256 * 256);
  if (sumD != 0) {
    double P[256], Q[256];
    for (int v = 0; v < 256; ++v) {
      P[v] = sumS == 0 ? 0 : static_cast<double>(v) / sumS;
      Q[v] = static_cast<double>(v) / sumD;
    }
    for (int v = lowS; v <= highS; ++v)
      for (int d = std::max(lowD, 1); d <= highD; ++d)
        if (pairs[v << 8 | d]) terms[d << 8 | v] = Q[d] * std::log(eps + Q[d] / (P[v] + eps));
  }

  // Pass 2: KLD's terms added in pixel order.
  double kldTotal = 0;
  for (int y = 0; y < rows; ++y) {
    const uchar* a = S.ptr<uchar>(y);
    const uchar* b = density.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x)
      if (b[x]) kldTotal += terms[b[x] << 8 | a[x]];
  }

  scores.aucJudd =
      aucJuddGrey(S, histS, fixations, jitter, startState(seed, frameIndex, FrameRng::kJudd));

  // AUC-Borji and shuffled AUC on S rescaled by level.
  if (F >= 2 && highS > lowS) {
    std::vector<double> levels(256);
    for (int v = 0; v < 256; ++v)
      levels[v] = (v - static_cast<double>(lowS)) / (highS - static_cast<double>(lowS));
    const std::function<double(int64_t)> at = [&](int64_t i) { return levels[valueAt(S, i)]; };
    FrameRng borji(seed, frameIndex, FrameRng::kBorji);
    scores.aucBorji = meanSplitArea(at, fixations, 100, 0.1, [&](std::vector<double>& negatives) {
      for (size_t j = 0; j < fixations.size(); ++j)
        negatives.push_back(at(borji.below(static_cast<uint64_t>(N))));
    });
    if (!otherFixUnion.empty()) {
      const std::vector<int64_t> others = nonZeroIndices(otherFixUnion);
      if (!others.empty()) {
        FrameRng shuffled(seed, frameIndex, FrameRng::kShuffled);
        const size_t M = std::min(fixations.size(), others.size());
        std::vector<int64_t> pool;
        scores.sauc = meanSplitArea(at, fixations, 100, 0.1, [&](std::vector<double>& negatives) {
          pool = others;
          for (size_t j = 0; j < M; ++j) {
            std::swap(pool[j], pool[j + shuffled.below(pool.size() - j)]);
            negatives.push_back(at(pool[j]));
          }
        });
      }
    }
  }

  // NSS.
  int64_t sumFixated = 0;
  for (int64_t i : fixations) sumFixated += valueAt(S, i);
  {
    const __int128 spread =
        static_cast<__int128>(N) * sumSquaresS - static_cast<__int128>(sumS) * sumS;
    if (N >= 2 && spread != 0) {
      const double lift = static_cast<double>(static_cast<__int128>(N) * sumFixated -
                                              static_cast<__int128>(F) * sumS) /
                          (static_cast<double>(N) * F);
      const double sd = std::sqrt(static_cast<double>(spread) / (static_cast<double>(N) * (N - 1)));
      scores.nss = lift / sd;
    }
  }

  // CC.
  {
    const __int128 n = N;
    const __int128 cov = n * sab - static_cast<__int128>(sumS) * sumD;
    const __int128 va = n * sumSquaresS - static_cast<__int128>(sumS) * sumS;
    const __int128 vb = n * sumSquaresD - static_cast<__int128>(sumD) * sumD;
    if (va != 0 && vb != 0)
      scores.cc =
          static_cast<double>(cov) / std::sqrt(static_cast<double>(va) * static_cast<double>(vb));
  }

  // SIM.
  if (!((highS > 0 && highS == lowS) || (highD > 0 && highD == lowD))) {
    const int64_t A = sumS - N * lowS, B = sumD - N * lowD;
    if (A == 0 || B == 0) {
      scores.sim = 0;
    } else {
      unsigned __int128 overlap = 0;
      for (int v = lowS; v <= highS; ++v)
        for (int d = lowD; d <= highD; ++d) {
          const uint32_t n = pairs[v << 8 | d];
          if (n == 0) continue;
          overlap += n * std::min(static_cast<unsigned __int128>(v - lowS) * B,
                                  static_cast<unsigned __int128>(d - lowD) * A);
        }
      scores.sim = static_cast<double>(overlap) / (static_cast<double>(A) * static_cast<double>(B));
    }
  }

  // KLD.
  scores.kld = sumD == 0 ? 0 : kldTotal;
}

}  // namespace

double aucSplitArea(const std::vector<double>& positives, const std::vector<double>& negatives,
                    double perUnit) {
  return splitArea(positives, negatives, perUnit);
}

FrameRng::FrameRng(uint64_t runSeed, int frameIndex, Stream stream)
    : state_(startState(runSeed, frameIndex, stream)) {}

uint64_t FrameRng::state() const { return state_; }

void FrameRng::skip(uint64_t n) { state_ += n * kGolden; }

uint64_t FrameRng::next() {
  state_ += kGolden;
  return mix64(state_);
}

double FrameRng::uniform01() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

uint64_t FrameRng::below(uint64_t n) {
  return splitmix64::below(n, [this] { return next(); });
}

double aucBorji(const cv::Mat& S, const cv::Mat& fixMap, FrameRng& rng, int splits, double step) {
  const SaliencyValues values = saliencyValues(S, fixMap);
  const std::vector<int64_t> fixations = nonZeroIndices(fixMap);
  const std::function<double(int64_t)> at = rescaled(values);
  if (fixations.size() < 2 || !at) return kNaN;
  const uint64_t N = S.total();
  return meanSplitArea(at, fixations, splits, step, [&](std::vector<double>& negatives) {
    for (size_t j = 0; j < fixations.size(); ++j) negatives.push_back(at(rng.below(N)));
  });
}

double aucShuffled(const cv::Mat& S, const cv::Mat& fixMap, const cv::Mat& otherFixMap,
                   FrameRng& rng, int splits, double step) {
  const SaliencyValues values = saliencyValues(S, fixMap);
  saliencyValues(S, otherFixMap);
  const std::vector<int64_t> fixations = nonZeroIndices(fixMap);
  const std::vector<int64_t> others = nonZeroIndices(otherFixMap);
  const std::function<double(int64_t)> at = rescaled(values);
  if (fixations.size() < 2 || others.empty() || !at) return kNaN;
  const size_t M = std::min(fixations.size(), others.size());
  std::vector<int64_t> pool;
  return meanSplitArea(at, fixations, splits, step, [&](std::vector<double>& negatives) {
    pool = others;
    for (size_t j = 0; j < M; ++j) {
      std::swap(pool[j], pool[j + rng.below(pool.size() - j)]);
      negatives.push_back(at(pool[j]));
    }
  });
}

static double nssGrey(const cv::Mat& S, const cv::Mat& fixMap) {
  requireGreyPair(S, fixMap);
  // Integer sums are exact and independent of the order of the pixels.
  int64_t sum = 0, sumSquares = 0, sumFixated = 0, F = 0;
  forEachPixelPair(S, fixMap, [&](uchar v, uchar f, int64_t) {
    sum += v;
    sumSquares += int64_t{v} * v;
    if (f) sumFixated += v, ++F;
  });
  const int64_t N = S.total();
  const __int128 spread = static_cast<__int128>(N) * sumSquares - static_cast<__int128>(sum) * sum;
  if (F == 0 || N < 2 || spread == 0) return kNaN;
  // mean over the fixations minus the mean = (N sumFixated - F sum) / (N F);
  // sample variance = spread / (N (N - 1)).
  const double lift =
      static_cast<double>(static_cast<__int128>(N) * sumFixated - static_cast<__int128>(F) * sum) /
      (static_cast<double>(N) * F);
  const double sd = std::sqrt(static_cast<double>(spread) / (static_cast<double>(N) * (N - 1)));
  return lift / sd;
}

static double ccGrey(const cv::Mat& S, const cv::Mat& density) {
  requireGreyPair(S, density);
  // The correlation does not change when both maps are divided by 255; exact
  // integer sums keep it independent of the order of the pixels.
  int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  forEachPixelPair(S, density, [&](uchar a, uchar b, int64_t) {
    sa += a, sb += b;
    saa += int64_t{a} * a, sbb += int64_t{b} * b, sab += int64_t{a} * b;
  });
  const __int128 N = S.total();
  const __int128 cov = N * sab - static_cast<__int128>(sa) * sb;
  const __int128 va = N * saa - static_cast<__int128>(sa) * sa;
  const __int128 vb = N * sbb - static_cast<__int128>(sb) * sb;
  if (va == 0 || vb == 0) return kNaN;
  return static_cast<double>(cov) / std::sqrt(static_cast<double>(va) * static_cast<double>(vb));
}

static double simGrey(const cv::Mat& S, const cv::Mat& density) {
  requireGreyPair(S, density);
  double minS, maxS, minD, maxD;
  cv::minMaxLoc(S, &minS, &maxS);
  cv::minMaxLoc(density, &minD, &maxD);
  // A constant map that is not all zero cannot be rescaled.
  if ((maxS > 0 && maxS == minS) || (maxD > 0 && maxD == minD)) return kNaN;
  // Rescaled and normalised, a map is (v - min) / sum(v - min): the range
  // cancels. With A and B the two sums, min(a / A, b / B) = min(a B, b A) / (A B),
  // summed exactly in integers.
  const int lowS = static_cast<int>(minS), lowD = static_cast<int>(minD);
  int64_t A = 0, B = 0;
  forEachPixelPair(S, density, [&](uchar a, uchar b, int64_t) {
    A += a - lowS;
    B += b - lowD;
  });
  if (A == 0 || B == 0) return 0;  // an all-zero map stays zero
  unsigned __int128 overlap = 0;
  forEachPixelPair(S, density, [&](uchar a, uchar b, int64_t) {
    overlap += std::min(static_cast<unsigned __int128>(a - lowS) * B,
                        static_cast<unsigned __int128>(b - lowD) * A);
  });
  return static_cast<double>(overlap) / (static_cast<double>(A) * static_cast<double>(B));
}

static double kldGrey(const cv::Mat& S, const cv::Mat& density) {
  requireGreyPair(S, density);
  const double eps = std::numeric_limits<double>::epsilon();
  int64_t sumS = 0, sumD = 0;
  forEachPixelPair(S, density, [&](uchar a, uchar b, int64_t) {
    sumS += a;
    sumD += b;
  });
  if (sumD == 0) return 0;  // Q all zero: every term is 0
  // P and Q depend on a pixel's grey level only, and so does each term on the
  // pair of levels: a term is computed once per pair and added in pixel order.
  double P[256], Q[256];
  for (int v = 0; v < 256; ++v) {
    P[v] = sumS == 0 ? 0 : static_cast<double>(v) / sumS;
    Q[v] = static_cast<double>(v) / sumD;
  }
  std::vector<double> terms(256 * 256, kNaN);
  double total = 0;
  forEachPixelPair(S, density, [&](uchar a, uchar b, int64_t) {
    if (!b) return;  // Q is 0: the term is exactly 0
    double& term = terms[b * 256 + a];
    if (std::isnan(term)) term = Q[b] * std::log(eps + Q[b] / (P[a] + eps));
    total += term;
  });
  return total;
}

// The same metrics on a map of doubles: the definitions computed in floating
// point, in row-major order.

static double nssReal(const cv::Mat& S, const cv::Mat& fixMap) {
  const int64_t N = S.total();
  double sum = 0;
  forEachRealPixel(S, fixMap, [&](double v, uchar, int64_t) { sum += v; });
  const double mean = sum / N;
  double squares = 0, fixated = 0;
  int64_t F = 0;
  forEachRealPixel(S, fixMap, [&](double v, uchar f, int64_t) {
    squares += (v - mean) * (v - mean);
    if (f) fixated += v - mean, ++F;
  });
  if (F == 0 || N < 2 || !(squares > 0)) return kNaN;
  return fixated / F / std::sqrt(squares / (N - 1));
}

static double ccReal(const cv::Mat& S, const cv::Mat& density) {
  const int64_t N = S.total();
  double sa = 0, sb = 0;
  forEachRealPixel(S, density, [&](double a, uchar b, int64_t) { sa += a, sb += b; });
  const double ma = sa / N, mb = sb / N;
  double cov = 0, va = 0, vb = 0;
  forEachRealPixel(S, density, [&](double a, uchar b, int64_t) {
    cov += (a - ma) * (b - mb), va += (a - ma) * (a - ma), vb += (b - mb) * (b - mb);
  });
  if (!(va > 0) || !(vb > 0)) return kNaN;
  return cov / std::sqrt(va * vb);
}

static double simReal(const cv::Mat& S, const cv::Mat& density) {
  double minS, maxS, minD, maxD;
  cv::minMaxLoc(S, &minS, &maxS);
  cv::minMaxLoc(density, &minD, &maxD);
  if ((maxS != 0 && maxS == minS) || (maxD > 0 && maxD == minD)) return kNaN;
  // B's terms and partial sums are integers below 2^53: their sum in any
  // order is the exact integer sum.
  double A = 0;
  forEachRealPixel(S, density, [&](double a, uchar, int64_t) { A += a - minS; });
  const double B =
      static_cast<double>(static_cast<int64_t>(cv::sum(density)[0]) -
                          static_cast<int64_t>(minD) * static_cast<int64_t>(S.total()));
  if (A == 0 || B == 0) return 0;  // an all-zero map stays zero
  // The density's share by level, computed once per level.
  double share[256];
  for (int v = 0; v < 256; ++v) share[v] = (v - minD) / B;
  double overlap = 0;
  for (int y = 0; y < S.rows; ++y)
    overlap = similarity_overlap::addRow(overlap, S.ptr<double>(y), density.ptr<uchar>(y), S.cols,
                                         minS, A, share);
  return overlap;
}

static double kldReal(const cv::Mat& S, const cv::Mat& density) {
  const double eps = std::numeric_limits<double>::epsilon();
  double minS, maxS;
  cv::minMaxLoc(S, &minS, &maxS);
  if (minS < 0) return kNaN;  // S is no distribution
  double sumS = 0;
  int64_t sumD = 0;
  forEachRealPixel(S, density, [&](double a, uchar b, int64_t) {
    sumS += a;
    sumD += b;
  });
  if (sumD == 0) return 0;  // Q all zero: every term is 0
  // Q by density level, computed once per level.
  double Q[256];
  for (int v = 0; v < 256; ++v) Q[v] = static_cast<double>(v) / sumD;
  double total = 0;
  forEachRealPixel(S, density, [&](double a, uchar b, int64_t) {
    if (!b) return;  // Q is 0: the term is exactly 0
    const double P = sumS == 0 ? 0 : a / sumS;
    total += Q[b] * std::log(eps + Q[b] / (P + eps));
  });
  return total;
}

namespace {

// AUC-Judd of S's values (aucJudd).
double aucJuddOf(const SaliencyValues& v, const cv::Mat& fixMap, bool jitter, FrameRng& rng) {
  const cv::Mat& S = v.grey.empty() ? v.real : v.grey;
  const std::vector<int64_t> fixations = nonZeroIndices(fixMap);
  const int64_t N = S.total(), F = fixations.size();
  double score;
  if (!v.grey.empty() && N < (int64_t{1} << 32)) {
    score = aucJuddGrey(v.grey, greyHistogram(v.grey), fixations, jitter, rng.state());
  } else if (!v.grey.empty()) {
    cv::Mat real;
    v.grey.convertTo(real, CV_64F);
    score = aucJuddReal(real, fixations, jitter, rng.state());
  } else if (v.jitterByRange && jitter) {
    // The jitter is drawn in units of 1/255 of the map's range (an 8-bit
    // map's levels), whatever the map's own units: any positive multiple of
    // the map ranks its pixels alike.
    double lo, hi;
    cv::minMaxLoc(v.real, &lo, &hi);
    cv::Mat levels(v.real.size(), CV_64FC1, cv::Scalar(0));
    if (hi > lo)
      for (int y = 0; y < S.rows; ++y) {
        const double* in = v.real.ptr<double>(y);
        double* out = levels.ptr<double>(y);
        for (int x = 0; x < S.cols; ++x) out[x] = (in[x] - lo) / (hi - lo) * 255;
      }
    score = aucJuddReal(levels, fixations, jitter, rng.state());
  } else {
    score = aucJuddReal(v.real, fixations, jitter, rng.state());
  }
  // One draw per pixel, as if drawn in turn.
  if (jitter && F > 0 && F < N) rng.skip(static_cast<uint64_t>(N));
  return score;
}

}  // namespace

double aucJudd(const cv::Mat& S, const cv::Mat& fixMap, bool jitter, FrameRng& rng) {
  return aucJuddOf(saliencyValues(S, fixMap), fixMap, jitter, rng);
}

double nss(const cv::Mat& S, const cv::Mat& fixMap) {
  const SaliencyValues v = saliencyValues(S, fixMap);
  return v.grey.empty() ? nssReal(v.real, fixMap) : nssGrey(v.grey, fixMap);
}

double cc(const cv::Mat& S, const cv::Mat& density) {
  const SaliencyValues v = saliencyValues(S, density);
  return v.grey.empty() ? ccReal(v.real, density) : ccGrey(v.grey, density);
}

double sim(const cv::Mat& S, const cv::Mat& density) {
  const SaliencyValues v = saliencyValues(S, density);
  return v.grey.empty() ? simReal(v.real, density) : simGrey(v.grey, density);
}

double kld(const cv::Mat& S, const cv::Mat& density) {
  const SaliencyValues v = saliencyValues(S, density);
  return v.grey.empty() ? kldReal(v.real, density) : kldGrey(v.grey, density);
}

std::vector<int> chooseOtherFrames(const std::vector<int>& framesWithFixations, int k,
                                   uint64_t runSeed, int count) {
  // The candidates are the list without k: candidate c is entry c, or c + 1
  // from k's place on.
  const auto self = std::lower_bound(framesWithFixations.begin(), framesWithFixations.end(), k);
  const bool listed = self != framesWithFixations.end() && *self == k;
  const size_t skip = self - framesWithFixations.begin();
  const size_t n = framesWithFixations.size() - listed;
  const auto candidate = [&](size_t c) {
    return framesWithFixations[listed && c >= skip ? c + 1 : c];
  };
  // A partial Fisher-Yates shuffle of the candidates that records only the
  // places it has swapped, so a long video costs no more than a short one.
  std::map<size_t, size_t> swapped;
  const auto at = [&](size_t place) {
    const auto it = swapped.find(place);
    return it == swapped.end() ? place : it->second;
  };
  FrameRng rng(runSeed, k, FrameRng::kOtherFrames);
  std::vector<int> chosen;
  for (size_t j = 0; j < std::min(n, static_cast<size_t>(std::max(count, 0))); ++j) {
    const size_t r = j + rng.below(n - j);
    const size_t pick = at(r);
    swapped[r] = at(j);
    chosen.push_back(candidate(pick));
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

double simUniform(const cv::Mat& density) {
  CV_Assert(density.type() == CV_8UC1 && !density.empty());
  double minD, maxD;
  cv::minMaxLoc(density, &minD, &maxD);
  if (maxD == minD) return kNaN;
  // With B the sum of the rescaled density's numerators (d - min),
  // min(1 / N, (d - min) / B) = min(B, N (d - min)) / (N B), summed exactly.
  const int low = static_cast<int>(minD);
  const int64_t N = density.total();
  int64_t B = 0;
  forEachPixelPair(density, density, [&](uchar d, uchar, int64_t) { B += d - low; });
  unsigned __int128 overlap = 0;
  forEachPixelPair(density, density, [&](uchar d, uchar, int64_t) {
    overlap += std::min(static_cast<unsigned __int128>(B),
                        static_cast<unsigned __int128>(N) * static_cast<unsigned>(d - low));
  });
  return static_cast<double>(overlap) / (static_cast<double>(N) * static_cast<double>(B));
}

std::array<double, kMetricCount> metricValues(const FrameScores& s) {
  std::array<double, kMetricCount> values;
  for (int m = 0; m < kMetricCount; ++m) values[m] = s.*kMetrics[m].score;
  return values;
}

namespace {
void scoreMap(const SaliencyValues& values, const cv::Mat& fixMap, const cv::Mat& density,
              const cv::Mat& otherFixUnion, uint64_t seed, int frameIndex, bool jitter,
              FrameScores* out);
void scoreAsUniform(cv::Size size, const cv::Mat& density, const cv::Mat& otherFixUnion,
                    FrameScores* scores);
}  // namespace

FrameScores scoreFrame(const cv::Mat& S, const cv::Mat& fixMap, const cv::Mat& density,
                       const cv::Mat& otherFixUnion, uint64_t seed, int frameIndex, bool jitter) {
  // S's values are read once for all seven metrics.
  const SaliencyValues values = saliencyValues(S, fixMap);
  requireGreyPair(fixMap, density);
  const cv::Mat& read = values.grey.empty() ? values.real : values.grey;
  FrameScores scores;
  scores.fixations = cv::countNonZero(fixMap);
  if (scores.fixations == 0) return scores;
  double lowest, highest;
  cv::minMaxLoc(read, &lowest, &highest);
  scores.flatPrediction = lowest == highest;
  scores.emptyDensity = cv::countNonZero(density) == 0;
  if (scores.flatPrediction) {
    scoreAsUniform(read.size(), density, otherFixUnion, &scores);
  } else if (!values.grey.empty() && read.total() < (size_t{1} << 31)) {
    scoreGreyMap(read, static_cast<int>(lowest), static_cast<int>(highest), fixMap, density,
                 otherFixUnion, seed, frameIndex, jitter, &scores);
  } else {
    scoreMap(values, fixMap, density, otherFixUnion, seed, frameIndex, jitter, &scores);
  }
  // Nothing to compare a map with: a score against an all-zero density would
  // be the best possible KLD for any map.
  if (scores.emptyDensity) scores.cc = scores.sim = scores.kld = kNaN;
  return scores;
}

double scoreMetric(double FrameScores::*score, const cv::Mat& S, const cv::Mat& fixMap,
                   const cv::Mat& density, const cv::Mat& otherFixUnion, uint64_t seed,
                   int frameIndex, bool jitter) {
  const bool densityMetric =
      score == &FrameScores::cc || score == &FrameScores::sim || score == &FrameScores::kld;
  if (densityMetric && cv::countNonZero(density) == 0) return kNaN;
  double lowest, highest;
  cv::minMaxLoc(S, &lowest, &highest);
  if (lowest == highest) {
    // The uniform map's scores, as the whole frame's: the density metrics do
    // not depend on the fixations, so one stands in for them.
    cv::Mat fix = fixMap;
    if (densityMetric) {
      fix = cv::Mat::zeros(S.size(), CV_8UC1);
      fix.at<uchar>(0, 0) = 1;
    }
    const cv::Mat d = densityMetric ? density : cv::Mat::zeros(S.size(), CV_8UC1);
    return scoreFrame(S, fix, d, otherFixUnion, 0, 0, false).*score;
  }
  if (score == &FrameScores::aucJudd) {
    FrameRng rng(seed, frameIndex, FrameRng::kJudd);
    return aucJudd(S, fixMap, jitter, rng);
  }
  if (score == &FrameScores::aucBorji) {
    FrameRng rng(seed, frameIndex, FrameRng::kBorji);
    return aucBorji(S, fixMap, rng);
  }
  if (score == &FrameScores::sauc) {
    if (otherFixUnion.empty()) return kNaN;
    FrameRng rng(seed, frameIndex, FrameRng::kShuffled);
    return aucShuffled(S, fixMap, otherFixUnion, rng);
  }
  if (score == &FrameScores::nss) return nss(S, fixMap);
  if (score == &FrameScores::cc) return cc(S, density);
  if (score == &FrameScores::sim) return sim(S, density);
  return kld(S, density);
}

namespace {

void scoreMap(const SaliencyValues& values, const cv::Mat& fixMap, const cv::Mat& density,
              const cv::Mat& otherFixUnion, uint64_t seed, int frameIndex, bool jitter,
              FrameScores* out) {
  const cv::Mat& S = values.grey.empty() ? values.real : values.grey;
  FrameScores& scores = *out;
  FrameRng judd(seed, frameIndex, FrameRng::kJudd);
  FrameRng borji(seed, frameIndex, FrameRng::kBorji);
  FrameRng shuffled(seed, frameIndex, FrameRng::kShuffled);
  scores.aucJudd = aucJuddOf(values, fixMap, jitter, judd);
  scores.aucBorji = aucBorji(S, fixMap, borji);
  if (!otherFixUnion.empty()) scores.sauc = aucShuffled(S, fixMap, otherFixUnion, shuffled);
  scores.nss = nss(S, fixMap);
  scores.cc = cc(S, density);
  scores.sim = sim(S, density);
  scores.kld = kld(S, density);
}

void scoreAsUniform(cv::Size size, const cv::Mat& density, const cv::Mat& otherFixUnion,
                    FrameScores* scores) {
  const int64_t N = static_cast<int64_t>(size.area());
  const int F = scores->fixations;
  scores->aucJudd = F < N ? 0.5 : kNaN;
  scores->aucBorji = F >= 2 ? 0.5 : kNaN;
  const bool others = !otherFixUnion.empty() && cv::countNonZero(otherFixUnion) > 0;
  scores->sauc = F >= 2 && others ? 0.5 : kNaN;
  scores->nss = N >= 2 ? 0 : kNaN;
  double minD, maxD;
  cv::minMaxLoc(density, &minD, &maxD);
  scores->cc = maxD > minD ? 0 : kNaN;
  scores->sim = simUniform(density);
  // P[v] = v / (N v) is 1 / N to the last bit: any constant map that is not
  // zero gives the uniform distribution.
  scores->kld = kld(cv::Mat(size, CV_8UC1, cv::Scalar(1)), density);
}

}  // namespace

}  // namespace vistrel
