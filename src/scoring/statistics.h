#pragma once

// Statistics over the videos of a dataset, for comparing models: the spread of
// a metric over videos with its confidence interval, and paired comparisons of
// two models (mean difference with a bootstrap interval, Wilcoxon signed-rank
// test, Holm's adjustment over many comparisons). The unit is the video: the
// frames of one video are not independent, so every function here takes one
// value per video (a video's mean over its frames).
//
// Plain functions over numbers; touches no file and includes nothing of the
// tool but the standard library. Every result is the same on every machine and
// standard library: sums run in the order the values are given, and the only
// random draws come from the fully specified generator below.

#include <cstdint>
#include <limits>
#include <vector>

namespace vistrel {

// The intervals are 95 % intervals: they leave out kAlpha / 2 on each side.
// (Given as the tail rather than the level, so that the quantiles are the
// doubles nearest 0.025 and 0.975, as numpy's percentile(x, 2.5) takes them.)
inline constexpr double kAlpha = 0.05;
// Resamples of the bootstrap interval.
inline constexpr int kBootstrapResamples = 10000;
// With fewer videos than this, a comparison cannot reach p < 0.05 at all (the
// smallest two-sided exact Wilcoxon p of 5 videos is 2 / 32 = 0.0625): the
// command says that its tests have little power.
inline constexpr int kMinVideosForTests = 6;

// A closed interval; NaN ends mean none.
struct Interval {
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

// The mean and the sample standard deviation of values, summed in the given
// order: mean = sum / n, std = sqrt(sum of (v - mean)^2 / (n - 1)). mean is
// NaN for n = 0 and std NaN for n < 2. The results' summarize itself, so a
// dataset summary's video_mean and video_std equal these over the videos'
// means.
// REQUIRES: no value is NaN (the callers drop videos without a score).
struct MeanStd {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double std = std::numeric_limits<double>::quiet_NaN();
  int64_t count = 0;
};
MeanStd meanAndStd(const std::vector<double>& values);

// The p-quantile of Student's t distribution with dof degrees of freedom: the
// t with P(T <= t) = p. Computed from the closed form of the distribution
// function for whole degrees of freedom (Abramowitz & Stegun 26.7.3-4: finite
// sums in sin and cos of atan(t / sqrt(dof))), solved for t by bisection down
// to adjacent doubles; 0 at p = 0.5, and -t(1 - p) below it. Agrees with the
// quantile from the inverse regularized incomplete beta function
// (scipy.special.betaincinv) and, for large dof, with the Cornish-Fisher
// expansion, to 1e-12 (relative) for 0.001 <= p <= 0.999 and dof <= 5000;
// beyond, rounding in the dof / 2 terms of the sum costs a few more digits in
// the far tails. The cost grows with dof.
// REQUIRES: 0 < p < 1, dof >= 1.
double studentTQuantile(double p, int dof);

// The spread of a metric over videos, as summary.csv gives it.
struct VideoSpread {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double std = std::numeric_limits<double>::quiet_NaN();  // sample standard deviation (n - 1)
  // The t interval of the mean: mean -/+ t(1 - alpha / 2, n - 1) * std / sqrt(n), with
  // studentTQuantile. None for fewer than two videos.
  Interval interval;
  int64_t videos = 0;  // values that are not NaN
};

// meanAndStd and the t interval of the mean over the values that are not NaN
// (one per video; NaN = the video has no score for the metric), in the given
// order. The report's interval of one video's mean takes the same over the
// video's frames (a rougher guide: frames are not independent).
// REQUIRES: 0 < alpha < 1.
VideoSpread spreadOverVideos(const std::vector<double>& videoValues, double alpha = kAlpha);

// SplitMix64 as published: the state starts at the seed; each draw adds
// 0x9E3779B97F4A7C15 to the state and returns the mixed state
// (z ^= z >> 30, z *= 0xBF58476D1CE4E5B9, z ^= z >> 27, z *= 0x94D049BB133111EB,
// z ^= z >> 31).
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // An integer in [0, n), every value equally likely: with the 128-bit
  // product m = next() * n, m's high 64 bits, drawing again while m's low 64
  // bits are below 2^64 mod n (Lemire's multiply-shift with rejection; usually
  // one draw). The same draw as the frames' FrameRng::below.
  // REQUIRES: n > 0.
  uint64_t below(uint64_t n);

 private:
  uint64_t state_;
};

// The q-quantile of sorted values by linear interpolation between order
// statistics (Hyndman and Fan's type 7, numpy's default "linear"): with
// h = (n - 1) q and j = floor(h), x[j] + (h - j) (x[j + 1] - x[j]) (x[j] alone
// when j = n - 1).
// REQUIRES: sorted is in increasing order and not empty; 0 <= q <= 1.
double quantileType7(const std::vector<double>& sorted, double q);

// The bootstrap percentile interval of the mean of values (one per video): a
// SplitMix64 started at seed; resample b = 0 .. resamples - 1 in turn draws n
// indices with below(n), one after the other, and its mean is the sum of the
// drawn values in draw order over n; the interval is quantileType7 of the
// sorted resample means at alpha / 2 and 1 - alpha / 2. The draws
// depend on the seed and n alone, so every comparison over the same number of
// videos resamples the same videos (a common-random-numbers bootstrap), and
// the result does not depend on which rows are computed or in which order.
// REQUIRES: values not empty and without NaN; resamples > 0; 0 < alpha < 1.
Interval bootstrapMeanInterval(const std::vector<double>& values, uint64_t seed,
                               int resamples = kBootstrapResamples, double alpha = kAlpha);

// The two-sided p-value of the Wilcoxon signed-rank test of differences
// (model - reference, one per video) against a distribution symmetric about 0.
// - Differences exactly 0 are dropped; n is the number left. p = 1 when n = 0.
// - The |differences| are ranked 1..n, equal values (as doubles) sharing the
//   mean of their ranks. T is the sum of the ranks of the positive differences.
// - n <= 25 (kWilcoxonExactMax): exact. Under the null every sign pattern of
//   the n ranks is equally likely (2^n patterns, the ranks as they are, ties
//   included); with the doubled ranks (whole numbers) the distribution of 2T
//   is counted exactly, and p = min(1, 2 min(P(T <= t), P(T >= t))) for the
//   observed t. Without ties this is scipy.stats.wilcoxon(method="exact").
// - n > 25: normal approximation without continuity correction,
//   z = (T - n(n+1)/4) / sqrt(n(n+1)(2n+1)/24 - sum(g^3 - g)/48) over the
//   groups of g equal |differences|, p = erfc(|z| / sqrt(2)); this is
//   scipy.stats.wilcoxon(zero_method="wilcox", correction=False,
//   method="approx").
// NaN differences are not allowed.
inline constexpr int kWilcoxonExactMax = 25;
double wilcoxonSignedRankP(const std::vector<double>& differences);

// Holm's step-down adjustment of p-values for testing them all at once: with
// the m p-values that are not NaN sorted increasingly (equal ones in their
// given order), the i-th (i = 0..m-1) becomes min(1, max over j <= i of
// (m - j) p_(j)); returned in the given order. NaN entries (no test) stay NaN
// and do not count in m.
std::vector<double> holmAdjust(const std::vector<double>& pValues);

// One row of tests.csv before Holm's adjustment: a model against the
// reference on one metric, over the videos both have a score for.
struct PairedComparison {
  int64_t videos = 0;
  double meanDifference = std::numeric_limits<double>::quiet_NaN();  // mean of model - reference
  Interval interval;  // bootstrapMeanInterval of the differences; none without videos
  double wilcoxonP = std::numeric_limits<double>::quiet_NaN();  // none without videos
  double holmP = std::numeric_limits<double>::quiet_NaN();      // filled by adjustComparisons
};

// The differences model[i] - reference[i] of the videos where neither value is
// NaN, in video order.
// REQUIRES: model.size() == reference.size().
std::vector<double> pairedDifferences(const std::vector<double>& model,
                                      const std::vector<double>& reference);

// Compares a model with the reference over the videos both have a score for:
// model and reference hold one value per video, the same videos in the same
// order, NaN where a video has no score. The mean difference (summed in video
// order), its bootstrapMeanInterval with seed and resamples, and
// wilcoxonSignedRankP. A model compared with itself gives differences all 0:
// mean 0, interval [0, 0], p = 1.
// REQUIRES: model.size() == reference.size().
PairedComparison comparePaired(const std::vector<double>& model,
                               const std::vector<double>& reference, uint64_t seed,
                               int resamples = kBootstrapResamples);

// Fills holmP of every comparison with holmAdjust over all their wilcoxonP
// (every row of tests.csv at once).
void adjustComparisons(std::vector<PairedComparison>* comparisons);

// Holm's adjustment within families: holmAdjust over the wilcoxonP of the
// comparisons that share a family number (e.g. the metric), each family on
// its own; the order of the comparisons within a family is their order here.
// REQUIRES: families.size() == comparisons->size().
void adjustComparisons(std::vector<PairedComparison>* comparisons,
                       const std::vector<int>& families);

}  // namespace vistrel
