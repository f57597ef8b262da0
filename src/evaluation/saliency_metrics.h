#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// The random source of one frame's scores: a SplitMix64 sequence whose start
// depends on the run's seed, the frame index and a stream number alone, so the
// draws of a frame never depend on the machine, the standard library, the
// number of threads or the order in which frames are scored. With
// mix(z) = SplitMix64's output function and g = 0x9E3779B97F4A7C15, the state
// starts at mix(mix(mix(seed + g) ^ frame) ^ stream) (the frame index
// sign-extended to 64 bits), and each draw adds g to the state and returns
// mix(state). Each metric that draws takes its own stream, so that switching
// the jitter of AUC-Judd off leaves AUC-Borji and shuffled AUC unchanged:
//   kJudd:        the jitter of AUC-Judd, one draw per pixel in row-major order;
//   kBorji:       AUC-Borji's splits, one after the other, F positions each;
//   kShuffled:    shuffled AUC's splits, one after the other;
//   kOtherFrames: shuffled AUC's choice of the other frames (chooseOtherFrames).
class FrameRng {
 public:
  enum Stream : uint64_t { kJudd = 1, kBorji = 2, kShuffled = 3, kOtherFrames = 4 };

  FrameRng(uint64_t runSeed, int frameIndex, Stream stream);

  // The next raw 64-bit draw.
  uint64_t next();
  // A double in [0, 1): the top 53 bits of one draw times 2^-53.
  double uniform01();
  // An integer in [0, n), every value equally likely (multiply-shift with
  // rejection of the biased low range; usually one draw).
  // REQUIRES: n > 0.
  uint64_t below(uint64_t n);

  // Draw i from here (i = 0 the next) is mix64(state() + (i + 1) g), so draws
  // can be computed by their place; skip(n) moves past n draws.
  uint64_t state() const;
  void skip(uint64_t n);

 private:
  uint64_t state_;
};

// The metrics below read S, the frame's saliency map, as a single-channel image
// of N pixels, 8-bit, 16-bit, float or double, each value read as a double. A
// map whose values are all integers from 0 to 255 scores exactly as the 8-bit
// map it equals (to the last bit); other maps are computed in double precision
// in row-major order. A fixation map is 8-bit single-channel, non-zero at the F
// fixation pixels; a density map is 8-bit single-channel. They return NaN where
// the definition divides by zero or has too few fixations.
// REQUIRES (all): S is CV_8UC1, CV_16UC1, CV_32FC1 or CV_64FC1 with finite
// values; the other maps are CV_8UC1; all of the same size.

// AUC-Judd. Add to every pixel of S a uniform random value in [0, 1e-7)
// (rng.uniform01() / 1e7, one draw per pixel in row-major order; left out when
// jitter is false), then rescale to [0, 1] (minus the minimum, divided by the
// range). The thresholds are the values at the fixation pixels, sorted from
// high to low; at the i-th threshold t (i = 1..F), the true-positive rate is
// i / F and the false-positive rate is ((number of pixels >= t) - i) / (N - F).
// Add the points (0, 0) and (1, 1) and take the trapezoid area.
// NaN when F = 0, F = N or the range is 0.
double aucJudd(const cv::Mat& S, const cv::Mat& fixMap, bool jitter, FrameRng& rng);

// AUC-Borji. S rescaled to [0, 1] (no random values). `splits` splits; each
// draws F pixel positions uniformly over the frame, with replacement
// (rng.below(N) in turn, as row-major indices). With u = 1 / step (10 for the
// default), thresholds k / u for k from floor(u * m) down to 0, m the largest
// value among the fixation and drawn values; at each threshold,
// TPR = (fixation values >= t) / F and FPR = (drawn values >= t) / F; add
// (0, 0) and (1, 1), trapezoid area; the score is the mean over the splits.
// NaN with fewer than two fixations or a range of 0.
// REQUIRES (here and for aucShuffled): splits > 0, 0 < step <= 1.
double aucBorji(const cv::Mat& S, const cv::Mat& fixMap, FrameRng& rng, int splits = 100,
                double step = 0.1);

// Shuffled AUC. As AUC-Borji, but the negatives are the fixation pixels of
// other frames, given as otherFixMap (the union of their fixation maps, U
// pixels): each split takes M = min(F, U) of them at random without
// replacement (a partial Fisher-Yates shuffle of the pixels in row-major order,
// restarted for every split: for j = 0..M-1, swap entry j with entry
// j + rng.below(U - j)), and FPR divides by M. NaN when U = 0, with fewer than
// two fixations or a range of 0.
double aucShuffled(const cv::Mat& S, const cv::Mat& fixMap, const cv::Mat& otherFixMap,
                   FrameRng& rng, int splits = 100, double step = 0.1);

// NSS. S standardised (minus its mean, divided by its sample standard
// deviation, N - 1 in the denominator), averaged over the fixation pixels.
// NaN when F = 0 or S is constant.
double nss(const cv::Mat& S, const cv::Mat& fixMap);

// CC. Pearson correlation between S and the density map, both read as
// value / 255. NaN when either map is constant.
double cc(const cv::Mat& S, const cv::Mat& density);

// SIM. S and the density map each rescaled to [0, 1] and divided by its sum (an
// all-zero map stays zero); the sum over pixels of the smaller of the two.
// NaN when a map is constant but not zero.
double sim(const cv::Mat& S, const cv::Mat& density);

// KLD. P = S / sum(S), Q = density / sum(density) (an all-zero map stays zero);
// KLD = sum over pixels of Q * log(eps + Q / (P + eps)), eps = 2.220446049250313e-16
// (the double epsilon). NaN when S has a negative value.
double kld(const cv::Mat& S, const cv::Mat& density);

// The area of one split of AUC-Borji or shuffled AUC: with m the largest of
// the positive and negative values, at each threshold k / perUnit for k from
// floor(perUnit m) down to 0, TPR = (positives >= t) / their count and FPR =
// (negatives >= t) / their count; (0, 0) and (1, 1) added; trapezoid area.
// REQUIRES: positives and negatives not empty; perUnit > 0.
double aucSplitArea(const std::vector<double>& positives, const std::vector<double>& negatives,
                    double perUnit);

// Shuffled AUC's other frames for frame k: min(count, available) frames chosen
// at random without replacement among framesWithFixations other than k, with
// FrameRng(runSeed, k, kOtherFrames): a partial Fisher-Yates shuffle of that
// list (for j = 0.., swap entry j with entry j + rng.below(available - j)).
// Returned in increasing order.
// REQUIRES: framesWithFixations is in increasing order without repeats.
std::vector<int> chooseOtherFrames(const std::vector<int>& framesWithFixations, int k,
                                   uint64_t runSeed, int count = 10);

// SIM of the uniform map (every pixel 1 / N) against the density map
// (rescaled to [0, 1] and divided by its sum): the sum over pixels of the
// smaller of the two. NaN when the density is constant.
// REQUIRES: density is CV_8UC1 and not empty.
double simUniform(const cv::Mat& density);

// One frame's scores in CSV order; NaN = no score.
struct FrameScores {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  int fixations = 0;  // fixation pixels of the frame
  // On a frame with fixations: S had no spread (scored as the uniform map),
  // the density had no mass (no CC, SIM or KLD).
  bool flatPrediction = false;
  bool emptyDensity = false;
  double aucJudd = kNone, aucBorji = kNone, sauc = kNone, nss = kNone, cc = kNone, sim = kNone,
         kld = kNone;
};

// One metric, as every list of the tool takes it: its name in the CSV and the
// run summary, its label in the tables, its direction, and its score in a
// frame's FrameScores.
struct MetricDescriptor {
  const char* name;    // "auc_judd"
  const char* label;   // "AUC-Judd"
  bool lowerIsBetter;  // KLD: a smaller value is a better prediction
  double FrameScores::*score;
  // The values a score (and so any mean of scores) can take, up to rounding.
  double lowest, highest;
};

// The metrics in CSV order: every list of metrics (CSV columns, summary keys,
// table columns and labels, directions, means) is made from this one. A
// metric is added here and in FrameScores, and nowhere else.
inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();
inline constexpr std::array<MetricDescriptor, 7> kMetrics = {{
    {"auc_judd", "AUC-Judd", false, &FrameScores::aucJudd, 0, 1},
    {"auc_borji", "AUC-Borji", false, &FrameScores::aucBorji, 0, 1},
    {"sauc", "sAUC", false, &FrameScores::sauc, 0, 1},
    {"nss", "NSS", false, &FrameScores::nss, -kUnbounded, kUnbounded},
    {"cc", "CC", false, &FrameScores::cc, -1, 1},
    {"sim", "SIM", false, &FrameScores::sim, 0, 1},
    // Its epsilons let KLD fall a hair below 0 when the maps agree.
    {"kld", "KLD", true, &FrameScores::kld, -kUnbounded, kUnbounded},
}};
constexpr int kMetricCount = static_cast<int>(kMetrics.size());

namespace metric_table {
constexpr bool sameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// Every entry complete (a list left short leaves its last entries empty), no
// name, label or score given twice.
constexpr bool wellFormed() {
  for (int i = 0; i < kMetricCount; ++i) {
    const MetricDescriptor& m = kMetrics[i];
    if (!m.name || !m.label || !m.score || !*m.name || !*m.label || !(m.lowest < m.highest))
      return false;
    for (int j = 0; j < i; ++j)
      if (sameText(m.name, kMetrics[j].name) || sameText(m.label, kMetrics[j].label) ||
          m.score == kMetrics[j].score)
        return false;
  }
  return true;
}
constexpr std::array<const char*, kMetricCount> names() {
  std::array<const char*, kMetricCount> out{};
  for (int i = 0; i < kMetricCount; ++i) out[i] = kMetrics[i].name;
  return out;
}
}  // namespace metric_table
static_assert(metric_table::wellFormed(),
              "kMetrics: every metric needs a name, a label and a score, each its own");

// The metrics' names as the CSV and the run summary write them, in CSV order.
inline constexpr std::array<const char*, kMetricCount> kMetricNames = metric_table::names();

// The scores of a frame in CSV order.
std::array<double, kMetricCount> metricValues(const FrameScores& scores);

// All seven metrics of frame frameIndex, each with its own stream of
// FrameRng(seed, frameIndex, ...). A frame without fixations has no scores
// (fixations 0, every score NaN). otherFixUnion is the union of the other
// frames' fixation maps (VideoFixations::otherFixationUnion); empty or all zero
// leaves shuffled AUC without a score. jitter: AUC-Judd's random values.
// An S with no spread (every pixel the same value, an all-zero map included)
// carries no information, which is what the uniform map means: it is scored
// as the uniform map (flatPrediction): AUC-Judd, AUC-Borji and shuffled AUC
// 0.5, NSS 0, CC 0, SIM simUniform, KLD with P = 1 / N; the ground truth's own
// conditions still leave a metric without a score (F = N for AUC-Judd, fewer
// than two fixations, no other frame's fixations, a constant density for CC
// and SIM), and no AUC draws a random value. A density with no mass
// (emptyDensity: all zero on a frame with fixations) gives no CC, SIM or KLD.
// REQUIRES: S as the metrics above take it; fixMap, density (and otherFixUnion
// unless empty) CV_8UC1 of S's size.
FrameScores scoreFrame(const cv::Mat& S, const cv::Mat& fixMap, const cv::Mat& density,
                       const cv::Mat& otherFixUnion, uint64_t seed, int frameIndex, bool jitter);

}  // namespace vistrel
