/*
 * Computes the reference predictions a saliency map can be compared with: a centred Gaussian, a
 * prior from the fixations of the other videos, and viewers predicting one another. The first two
 * are built in double and reach 8 bits only at the end, through toEightBit. The viewer scores stay
 * in double and combine per-viewer means with two AUCs over pooled fixations. Random draws come
 * from generators set up with the seed and the frame index, so a frame's result does not depend on
 * which frames were scored before it.
 */
#include "scoring/baselines.h"

#include <algorithm>
#include <cmath>

#include "evaluation/ground_truth.h"

namespace vistrel {

namespace {

// A non-negative double map scaled so that its largest value is 255 and
// rounded half up to 8 bits; all zero when the map is.
cv::Mat toEightBit(const cv::Mat& map) {
  double peak = 0;
  cv::minMaxIdx(map, nullptr, &peak);
  cv::Mat out = cv::Mat::zeros(map.size(), CV_8UC1);
  // An all-zero map has no peak to divide by. Otherwise, with a peak of 0.5 the scale is 510, and
  // a value of 0.25 becomes 127.5 and rounds to 128.
  if (!(peak > 0)) return out;
  const double scale = 255 / peak;
  for (int y = 0; y < map.rows; ++y) {
    const double* in = map.ptr<double>(y);
    uchar* o = out.ptr<uchar>(y);
    // Values are not negative: truncating v + 0.5 rounds half up.
    for (int x = 0; x < map.cols; ++x)
      o[x] = static_cast<uchar>(static_cast<int>(in[x] * scale + 0.5));
  }
  return out;
}

// A map rescaled to [0, 1] by its own extremes, in double; empty when flat.
cv::Mat rescaledToUnit(const cv::Mat& map) {
  double lo = 0, hi = 0;
  cv::minMaxIdx(map, &lo, &hi);
  // A flat map has no range to divide by; callers must test for the empty result.
  if (!(hi > lo)) return cv::Mat();
  cv::Mat out;
  map.convertTo(out, CV_64F);
  return (out - lo) / (hi - lo);
}

}  // namespace

// The Gaussian is separable, so one profile per side is enough. Sigma follows each side's length,
// which makes the blob as wide or tall in proportion as the frame. The centre is at (length - 1) /
// 2: pixel 2 for length 5, and midway between pixels 1 and 2 for length 4.
cv::Mat centreBiasMap(cv::Size frame) {
  const auto profile = [](int length) {
    const double centre = (length - 1) / 2.0, sigma = kCentreBiasSigma * length;
    std::vector<double> g(length);
    for (int i = 0; i < length; ++i)
      g[i] = std::exp(-(i - centre) * (i - centre) / (2 * sigma * sigma));
    return g;
  };
  const std::vector<double> gx = profile(frame.width), gy = profile(frame.height);
  cv::Mat map(frame, CV_64FC1);
  for (int y = 0; y < frame.height; ++y) {
    double* row = map.ptr<double>(y);
    for (int x = 0; x < frame.width; ++x) row[x] = gy[y] * gx[x];
  }
  return toEightBit(map);
}

cv::Mat gaussianBlurDouble(const cv::Mat& map, double sigma) {
  CV_Assert(map.type() == CV_64FC1 && sigma > 0);
  // The kernel reaches three sigmas to each side: sigma 2 gives r = 6 and 13 taps. Dividing by
  // their sum below makes up for the cut tails, so a constant map keeps its value.
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> taps(2 * r + 1);
  double sum = 0;
  for (int j = -r; j <= r; ++j) {
    const double d = j;
    sum += taps[j + r] = std::exp(-d * d / (2 * sigma * sigma));
  }
  for (double& t : taps) t /= sum;
  const int rows = map.rows, cols = map.cols;
  // Looking the borders up once keeps edge tests out of the inner loops. The mirror does not
  // repeat the edge pixel: with r = 6, xAt[5] stands for column -1 and holds 1.
  std::vector<int> xAt(cols + 2 * r), yAt(rows + 2 * r);  // padded position -> source index
  for (int i = 0; i < cols + 2 * r; ++i)
    xAt[i] = cv::borderInterpolate(i - r, cols, cv::BORDER_REFLECT_101);
  for (int i = 0; i < rows + 2 * r; ++i)
    yAt[i] = cv::borderInterpolate(i - r, rows, cv::BORDER_REFLECT_101);

  cv::Mat rowPass(map.size(), CV_64FC1);
  for (int y = 0; y < rows; ++y) {
    const double* in = map.ptr<double>(y);
    double* out = rowPass.ptr<double>(y);
    for (int x = 0; x < cols; ++x) {
      double v = 0;
      for (int t = 0; t <= 2 * r; ++t) v += taps[t] * in[xAt[x + t]];
      out[x] = v;
    }
  }
  // The vertical pass adds whole weighted rows into the result, which therefore has to start at
  // zero.
  cv::Mat result = cv::Mat::zeros(map.size(), CV_64FC1);
  for (int y = 0; y < rows; ++y) {
    double* out = result.ptr<double>(y);
    for (int t = 0; t <= 2 * r; ++t) {
      const double* in = rowPass.ptr<double>(yAt[y + t]);
      const double tap = taps[t];
      for (int x = 0; x < cols; ++x) out[x] += tap * in[x];
    }
  }
  return result;
}

// Every other video with fixations adds a total weight of 1, so one with many fixations does not
// outweigh the rest. left must be a valid index, and its own fixations are never used.
cv::Mat leaveOneOutPrior(const std::vector<VideoFixationPoints>& videos, size_t left,
                         double sigma) {
  const cv::Size target = videos[left].frame;
  cv::Mat counts = cv::Mat::zeros(target, CV_64FC1);
  bool any = false;
  for (size_t u = 0; u < videos.size(); ++u) {
    if (u == left) continue;
    const VideoFixationPoints& video = videos[u];
    // The distinct pixels of each frame, as its fixation map holds them.
    std::vector<std::vector<cv::Point>> distinct;
    int64_t total = 0;
    for (const std::vector<cv::Point>& points : video.perFrame) {
      std::vector<cv::Point> unique = points;
      // Sorting by row and then column puts equal points side by side, as std::unique needs.
      // Duplicates go only within a frame; a pixel fixated in two frames counts twice.
      std::sort(unique.begin(), unique.end(), [](const cv::Point& a, const cv::Point& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
      });
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      total += static_cast<int64_t>(unique.size());
      distinct.push_back(std::move(unique));
    }
    if (total == 0) continue;
    any = true;
    const double weight = 1.0 / static_cast<double>(total);
    const int64_t W = target.width, H = target.height;
    const int64_t Wu = video.frame.width, Hu = video.frame.height;
    for (const std::vector<cv::Point>& points : distinct)
      for (const cv::Point& p : points) {
        // floor((x + 0.5) W / Wu) in whole numbers.
        const int x = static_cast<int>(((2 * int64_t{p.x} + 1) * W) / (2 * Wu));
        const int y = static_cast<int>(((2 * int64_t{p.y} + 1) * H) / (2 * Hu));
        counts.at<double>(y, x) += weight;
      }
  }
  // Empty means that no other video had a fixation to build from.
  if (!any) return cv::Mat();
  return toEightBit(gaussianBlurDouble(counts, sigma));
}

FrameScores humansFrameScores(const std::vector<std::vector<cv::Point>>& viewers, cv::Size frame,
                              double sigma, const cv::Mat& otherFixUnion, uint64_t seed,
                              int frameIndex, bool jitter) {
  FrameScores out;
  std::vector<cv::Point> all;
  int withFixations = 0;
  for (const std::vector<cv::Point>& points : viewers) {
    all.insert(all.end(), points.begin(), points.end());
    withFixations += !points.empty();
  }
  out.fixations = cv::countNonZero(fixationMap(all, frame));
  // Predicting a viewer takes at least one other with fixations; below that only the fixation
  // count is filled in.
  if (withFixations < 2) return out;

  std::array<double, kMetricCount> sums{};
  std::array<int, kMetricCount> counts{};
  // The frame's fixations pooled: each viewer's own fixation pixels (row-major
  // order) valued on its leave-one-out map rescaled to [0, 1].
  std::vector<cv::Mat> maps;      // [viewer with a map that is not flat]
  std::vector<size_t> owner;      // [fixation]: its viewer's map in maps
  std::vector<double> positives;  // [fixation]: its value on that map
  for (size_t i = 0; i < viewers.size(); ++i) {
    if (viewers[i].empty()) continue;
    std::vector<cv::Point> others;
    for (size_t j = 0; j < viewers.size(); ++j)
      if (j != i) others.insert(others.end(), viewers[j].begin(), viewers[j].end());
    const cv::Mat S = densityMap(fixationMap(others, frame), sigma);
    const cv::Mat own = fixationMap(viewers[i], frame);
    const FrameScores s =
        scoreFrame(S, own, densityMap(own, sigma), otherFixUnion, seed, frameIndex, jitter);
    // A metric that is NaN for a viewer enters neither the sum nor the count, so each mean covers
    // just the viewers that have a value.
    const std::array<double, kMetricCount> values = metricValues(s);
    for (int m = 0; m < kMetricCount; ++m)
      if (!std::isnan(values[m])) sums[m] += values[m], ++counts[m];
    cv::Mat unit = rescaledToUnit(S);
    if (unit.empty()) continue;
    std::vector<cv::Point> at;
    cv::findNonZero(own, at);  // row-major order
    for (const cv::Point& p : at) {
      // The map is appended after this loop, so maps.size() is already its index. It can differ
      // from i, because viewers without fixations or with a flat map are skipped.
      owner.push_back(maps.size());
      positives.push_back(unit.at<double>(p));
    }
    maps.push_back(std::move(unit));
  }
  const auto mean = [&](int m) { return counts[m] ? sums[m] / counts[m] : FrameScores::kNone; };
  out.aucJudd = mean(0);
  out.nss = mean(3);
  out.cc = mean(4);
  out.sim = mean(5);
  out.kld = mean(6);

  // AUC-Borji and shuffled AUC over the pooled fixations: each negative is
  // valued on the map of the fixation it is drawn for.
  constexpr int kSplits = 100;
  constexpr double kPerUnit = 10;
  // Turns a row-major pixel index back into row and column: at width 640, index 1285 is row 2,
  // column 5.
  const auto valueOf = [&](size_t j, int64_t index) {
    const cv::Mat& map = maps[owner[j]];
    return map.at<double>(static_cast<int>(index / map.cols), static_cast<int>(index % map.cols));
  };
  const size_t F = positives.size();
  if (F < 2) return out;
  std::vector<double> negatives;
  FrameRng borji(seed, frameIndex, FrameRng::kBorji);
  const uint64_t N = static_cast<uint64_t>(frame.area());
  double total = 0;
  for (int split = 0; split < kSplits; ++split) {
    negatives.clear();
    // Each split draws one pixel per fixation, with repeats possible, and reads it on that
    // fixation's map. Positives and negatives thus come from the same maps in the same
    // proportions.
    for (size_t j = 0; j < F; ++j) negatives.push_back(valueOf(j, borji.below(N)));
    total += aucSplitArea(positives, negatives, kPerUnit);
  }
  out.aucBorji = total / kSplits;

  std::vector<cv::Point> otherPoints;
  if (!otherFixUnion.empty()) cv::findNonZero(otherFixUnion, otherPoints);
  if (otherPoints.empty()) return out;
  std::vector<int64_t> others, pool;
  // These indices use the layout valueOf decodes, so otherFixUnion must have the size of frame.
  for (const cv::Point& p : otherPoints) others.push_back(int64_t{p.y} * frame.width + p.x);
  const size_t M = std::min(F, others.size());
  FrameRng shuffled(seed, frameIndex, FrameRng::kShuffled);
  total = 0;
  for (int split = 0; split < kSplits; ++split) {
    negatives.clear();
    // Every split starts from the same order, so its draw does not build on the swaps of the split
    // before.
    pool = others;
    for (size_t j = 0; j < M; ++j) {
      // A partial Fisher-Yates shuffle: position j takes a random entry from those not yet used,
      // so no point is drawn twice within a split. M is at most the pool's size, which keeps the
      // range at 1 or more.
      std::swap(pool[j], pool[j + shuffled.below(pool.size() - j)]);
      negatives.push_back(valueOf(j, pool[j]));
    }
    total += aucSplitArea(positives, negatives, kPerUnit);
  }
  out.sauc = total / kSplits;
  return out;
}

}  // namespace vistrel
