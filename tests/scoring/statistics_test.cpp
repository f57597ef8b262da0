/*
 * Checks the statistics used to compare models over videos: means, t intervals, bootstrap
 * intervals, the Wilcoxon signed-rank test and Holm's adjustment. The expected values come from
 * closed forms, from plain recomputations written out here, or from a Python script run on scipy
 * and numpy. Tests that use the script build one text query per case, send them as one batch and
 * match the answers by position; they skip themselves when no suitable Python is found.
 */
#include "scoring/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "results/summary_merge.h"

namespace vistrel {
namespace {

// Stands for a video without a score; such entries have to drop out of a statistic instead of
// turning it into NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A python3 that has scipy, or empty. Debian's own python3 comes first: the
// set-up installs scipy for it.
std::string pythonWithScipy() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    // The import itself is tried, because a python3 may be present without scipy; exit status 0
    // means both modules loaded.
    const std::string check = std::string(python) + " -c 'import scipy, numpy' >/dev/null 2>&1";
    if (std::system(check.c_str()) == 0) return python;
  }
  return "";
}

// Asks the reference script (scipy and numpy) for one value per query line.
// Returns false when python3 with scipy is missing.
bool referenceValues(const std::vector<std::string>& queries, std::vector<double>* values) {
  // Being static, the search runs once per process, which matters because each try starts an
  // interpreter.
  static const std::string python = pythonWithScipy();
  if (python.empty()) return false;
  // mkstemp writes the real name over the X's, so this has to be a writable array.
  char path[] = "/tmp/statistics_queries_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    // The inner scope closes the stream, which flushes the queries to the file before the script
    // opens it.
    std::ofstream out(path);
    for (const std::string& q : queries) out << q << "\n";
  }
  // The macro has to be a string literal, since it is joined to its neighbours at compile time.
  const std::string command = python + " " VISTREL_STATISTICS_REFERENCE " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  // pclose waits for the script and returns its exit status, so a failing script is reported here
  // with what it printed.
  EXPECT_EQ(pclose(pipe), 0) << text;
  close(fd);
  std::remove(path);
  std::istringstream in(text);
  values->clear();
  std::string word;
  while (in >> word) values->push_back(std::strtod(word.c_str(), nullptr));
  // Callers pair answer i with query i, so the two counts have to agree.
  EXPECT_EQ(values->size(), queries.size());
  return true;
}

std::string numbers(const std::vector<double>& v) {
  std::string text;
  char one[40];
  for (double x : v) {
    // Seventeen significant digits bring a double back unchanged, so the script works on exactly
    // the same values. The leading space separates each number from the one before it or from the
    // query's keyword.
    std::snprintf(one, sizeof one, " %.17g", x);
    text += one;
  }
  return text;
}

void expectRelative(double expected, double actual, double tolerance, const std::string& what) {
  // The tolerance is absolute up to an expected magnitude of 1 and relative above it: 1e-12 allows
  // a difference of 1e-10 at 100. A NaN on either side fails, as the comparison is then false.
  EXPECT_LE(std::abs(actual - expected), tolerance * std::max(1.0, std::abs(expected)))
      << what << ": expected " << expected << ", got " << actual;
}

// Values drawn in the test from its own small generator (not the library's).
std::vector<double> drawn(int n, uint32_t seed, double scale = 1) {
  std::vector<double> v;
  uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The shift leaves 24 bits, so the quotient lies in [0, 1) and the value in [-0.45, 0.55)
    // times scale. Both signs therefore occur, which the signed-rank tests need.
    v.push_back(scale * ((x >> 8) / double(1 << 24) - 0.45));
  }
  return v;
}

TEST(MeanAndStd, SampleStatisticsAsTheDatasetSummaryComputesThem) {
  EXPECT_EQ(meanAndStd({}).count, 0);
  EXPECT_TRUE(std::isnan(meanAndStd({}).mean));
  const MeanStd one = meanAndStd({0.3});
  EXPECT_EQ(one.mean, 0.3);
  EXPECT_TRUE(std::isnan(one.std));
  const MeanStd four = meanAndStd({1, 2, 3, 4});
  EXPECT_EQ(four.mean, 2.5);
  // The squared deviations from 2.5 sum to 5 and are divided by n - 1 = 3. With a single value
  // that divisor is 0, hence the NaN above.
  EXPECT_DOUBLE_EQ(four.std, std::sqrt(5.0 / 3));

  // The dataset summary's video mean and std over the videos' means, to the bit.
  const std::vector<double> means = drawn(9, 4);
  std::vector<NamedSummary> summaries;
  for (size_t i = 0; i < means.size(); ++i) {
    NamedSummary s;
    s.name = "v" + std::to_string(i) + ".json";
    // Every metric of a video gets the same mean, so looking at one of them, index 3 below, is
    // enough.
    for (MetricSummary& m : s.summary.metrics) m = {means[i], kNaN, 1, means[i]};
    summaries.push_back(s);
  }
  DatasetSummary dataset;
  std::string err;
  ASSERT_TRUE(mergeSummaries(summaries, false, &dataset, &err)) << err;
  const MeanStd ours = meanAndStd(means);
  EXPECT_EQ(ours.mean, dataset.metrics[3].videoMean);
  EXPECT_EQ(ours.std, dataset.metrics[3].videoStd);
}

TEST(StudentTQuantile, ClosedFormsOfOneAndTwoDegreesOfFreedom) {
  const double pi = 3.141592653589793;
  // The values below 0.5 cover the negative half of the distribution.
  for (double p : {0.6, 0.9, 0.95, 0.975, 0.995, 0.999, 0.3, 0.025}) {
    expectRelative(std::tan(pi * (p - 0.5)), studentTQuantile(p, 1), 1e-13, "dof 1");
    expectRelative((2 * p - 1) / std::sqrt(2 * p * (1 - p)), studentTQuantile(p, 2), 1e-13,
                   "dof 2");
  }
  EXPECT_EQ(studentTQuantile(0.5, 7), 0);
  EXPECT_EQ(studentTQuantile(0.025, 7), -studentTQuantile(0.975, 7));
}

TEST(StudentTQuantile, EqualsTheInverseIncompleteBeta) {
  std::vector<std::string> queries;
  std::vector<std::pair<double, int>> cases;
  for (int dof : {1, 2, 3, 4, 5, 6, 9, 10, 24, 29, 30, 49, 100, 999, 1001, 5000})
    for (double p : {0.001, 0.025, 0.1, 0.6, 0.9, 0.95, 0.975, 0.995, 0.999}) {
      cases.push_back({p, dof});
      char q[64];
      std::snprintf(q, sizeof q, "tppf %.17g %d", p, dof);
      queries.push_back(q);
    }
  std::vector<double> want;
  if (!referenceValues(queries, &want)) GTEST_SKIP() << "python3 with scipy is not installed";
  for (size_t i = 0; i < cases.size(); ++i)
    expectRelative(
        want[i], studentTQuantile(cases[i].first, cases[i].second), 1e-12,
        "t.ppf(" + std::to_string(cases[i].first) + ", " + std::to_string(cases[i].second) + ")");
}

TEST(SpreadOverVideos, TIntervalOverTheVideosWithAScore) {
  const std::vector<double> values = {0.5, kNaN, 0.7, 0.9, kNaN, 1.3};
  const VideoSpread s = spreadOverVideos(values);
  // The two NaN entries drop out and leave n = 4. That gives 3 degrees of freedom and a standard
  // error of std / sqrt(4), the division by 2 in half.
  EXPECT_EQ(s.videos, 4);
  const MeanStd m = meanAndStd({0.5, 0.7, 0.9, 1.3});
  EXPECT_EQ(s.mean, m.mean);
  EXPECT_EQ(s.std, m.std);
  // t(0.975, 3) = 3.18244630528371.
  const double half = 3.18244630528371 * m.std / 2;
  EXPECT_NEAR(s.interval.low, m.mean - half, 1e-14);
  EXPECT_NEAR(s.interval.high, m.mean + half, 1e-14);
  // One score has a mean but no spread, so there is no interval to give.
  const VideoSpread lone = spreadOverVideos({kNaN, 0.4});
  EXPECT_EQ(lone.videos, 1);
  EXPECT_EQ(lone.mean, 0.4);
  EXPECT_TRUE(std::isnan(lone.interval.low) && std::isnan(lone.interval.high));
}

TEST(SplitMix64, PublishedSequenceAndUnbiasedIndices) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
  // below(n) is the high half of next() * n, as long as no rejection happens.
  SplitMix64 a(99), b(99);
  for (uint64_t n : {1ull, 2ull, 7ull, 50ull, 1000003ull}) {
    // Both generators start from one seed and advance together: below has to use exactly one raw
    // draw here, or each later comparison would be out of step.
    const uint64_t raw = b.next();
    EXPECT_EQ(a.below(n), static_cast<uint64_t>((static_cast<unsigned __int128>(raw) * n) >> 64));
  }
}

TEST(QuantileType7, EqualsNumpyQuantile) {
  std::vector<double> sorted = drawn(37, 8);
  std::sort(sorted.begin(), sorted.end());
  const std::vector<double> qs = {0, 0.025, 0.1, 0.5, 0.9, 0.975, 1};
  std::vector<std::string> queries;
  for (double q : qs) {
    char head[40];
    std::snprintf(head, sizeof head, "quantile %.17g", q);
    queries.push_back(head + numbers(sorted));
  }
  EXPECT_EQ(quantileType7({4.0}, 0.975), 4.0);
  // The quantile sits at position (n - 1) * q: 3 * 0.5 = 1.5 is halfway between 2 and 3. At q = 1
  // the position is the last value, which has no upper neighbour.
  EXPECT_EQ(quantileType7({1, 2, 3, 5}, 0.5), 2.5);
  EXPECT_EQ(quantileType7({1, 2, 3, 5}, 1), 5);
  std::vector<double> want;
  if (!referenceValues(queries, &want)) GTEST_SKIP() << "python3 with scipy is not installed";
  for (size_t i = 0; i < qs.size(); ++i)
    expectRelative(want[i], quantileType7(sorted, qs[i]), 1e-12,
                   "quantile " + std::to_string(qs[i]));
}

// The bootstrap interval recomputed here from its definition alone: SplitMix64
// written out again, the index draw, the sums in draw order, type-7 quantiles.
Interval bootstrapByHand(const std::vector<double>& v, uint64_t seed, int resamples) {
  uint64_t state = seed;
  const auto next = [&state]() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const uint64_t n = v.size();
  std::vector<double> means;
  for (int b = 0; b < resamples; ++b) {
    double sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
      // The high 64 bits of draw * n are an index in [0, n). To keep the indices equally likely, a
      // draw is repeated when the low half is below 2^64 mod n. The expression (0 - n) % n finds
      // that remainder in 64-bit arithmetic; for n = 3 it is 1.
      unsigned __int128 m;
      do {
        m = static_cast<unsigned __int128>(next()) * n;
      } while (static_cast<uint64_t>(m) < (0 - n) % n);
      // Rounding depends on the order of the additions, so another order could break the
      // bit-for-bit comparison.
      sum += v[static_cast<uint64_t>(m >> 64)];
    }
    means.push_back(sum / n);
  }
  std::sort(means.begin(), means.end());
  const auto at = [&](double q) {
    // For 10000 means and q = 0.025, h is 249.975: the bound lies between means[249] and
    // means[250], 97.5% of the way up.
    const double h = (means.size() - 1) * q;
    const size_t j = static_cast<size_t>(h);
    return j + 1 < means.size() ? means[j] + (h - j) * (means[j + 1] - means[j]) : means[j];
  };
  return {at(0.025), at(0.975)};
}

TEST(BootstrapMeanInterval, EqualsTheDefinitionToTheLastBit) {
  struct Case {
    int n;
    uint64_t seed;
    int resamples;
  };
  for (const Case& c : std::vector<Case>{
           {3, 0, 10000}, {7, 1, 10000}, {50, 12345, 10000}, {13, ~0ull, 999}, {1, 5, 100}}) {
    // For the seed ~0 the sum wraps round to 12, which is well defined for unsigned numbers. Only
    // the data depends on it; the bootstrap gets the full seed.
    const std::vector<double> v = drawn(c.n, static_cast<uint32_t>(c.n + c.seed));
    const Interval ours = bootstrapMeanInterval(v, c.seed, c.resamples);
    const Interval theirs = bootstrapByHand(v, c.seed, c.resamples);
    EXPECT_EQ(ours.low, theirs.low) << "n " << c.n;
    EXPECT_EQ(ours.high, theirs.high) << "n " << c.n;
    // With n = 1 every resample is the one value, so both bounds equal the mean and the
    // comparisons must admit equality.
    EXPECT_LE(ours.low, meanAndStd(v).mean);
    EXPECT_GE(ours.high, meanAndStd(v).mean);
  }
  const std::vector<double> v = drawn(20, 3);
  const Interval a = bootstrapMeanInterval(v, 1), b = bootstrapMeanInterval(v, 2);
  EXPECT_NE(a.low, b.low);
  // Resampling equal values always gives the same mean, and 0.25 adds up exactly in binary, so
  // exact equality can be asked for.
  const Interval flat = bootstrapMeanInterval({0.25, 0.25, 0.25}, 4);
  EXPECT_EQ(flat.low, 0.25);
  EXPECT_EQ(flat.high, 0.25);
}

// The exact two-sided p by brute force over all 2^n sign patterns of the
// doubled mid-ranks.
double wilcoxonByEnumeration(const std::vector<double>& differences) {
  std::vector<double> d;
  for (double v : differences)
    if (v != 0) d.push_back(v);
  const size_t n = d.size();
  // Zeros carry no sign and are gone by now; with nothing left there is no evidence either way,
  // and p is 1.
  if (n == 0) return 1;
  std::vector<int> doubled(n);
  for (size_t i = 0; i < n; ++i) {
    int below = 0, equal = 0;
    for (size_t j = 0; j < n; ++j) {
      below += std::abs(d[j]) < std::abs(d[i]);
      equal += std::abs(d[j]) == std::abs(d[i]);
    }
    // Tied values share the mean of the ranks they occupy, and doubling it keeps the sums in whole
    // numbers, so they compare exactly. The magnitudes 1, 1, 2, 2, 2, 3 get 3, 3, 8, 8, 8, 12.
    doubled[i] = 2 * below + equal + 1;  // (below + 1) + (below + equal)
  }
  int observed = 0;
  for (size_t i = 0; i < n; ++i) observed += d[i] > 0 ? doubled[i] : 0;
  int64_t low = 0, high = 0;
  // Under the null hypothesis all sign patterns are equally likely; a set bit i makes difference i
  // positive. The work doubles with each value, so the cases stay short: 14 values already take
  // 16384 patterns.
  for (uint64_t pattern = 0; pattern < (1ull << n); ++pattern) {
    int t = 0;
    for (size_t i = 0; i < n; ++i)
      if (pattern >> i & 1) t += doubled[i];
    // The observed sum counts in both tails, so twice the smaller tail can exceed 1, as it does
    // for -3, -2, -1, 1, 2, 3. That is why the result is capped.
    low += t <= observed;
    high += t >= observed;
  }
  return std::min(1.0, 2.0 * std::min(low, high) / static_cast<double>(1ull << n));
}

TEST(WilcoxonSignedRank, ExactWithTiesAndZerosEqualsEnumeration) {
  const std::vector<std::vector<double>> cases = {
      {0.5},
      {-0.5},
      {1, 2, 3, 4, 5},          // the smallest p of five videos: 2 / 32
      {1, -1, 2, 2, -2, 3, 0},  // ties and a zero
      {0.1, 0.1, 0.1, 0.1, -0.1, 0.2, 0.3, 0.3, -0.4, 0.5, 0, 0},
      {-3, -2, -1, 1, 2, 3},
      {0.25, -0.5, 0.75, 1, 1.25, -1.5, 1.75, 2, 2.25, 2.5, 2.75, 3, -3.25, 3.5},
  };
  for (const auto& d : cases)
    EXPECT_NEAR(wilcoxonSignedRankP(d), wilcoxonByEnumeration(d), 1e-15) << numbers(d);
  EXPECT_EQ(wilcoxonSignedRankP({1, 2, 3, 4, 5}), 0.0625);
  EXPECT_EQ(wilcoxonSignedRankP({0, 0, 0}), 1);
  EXPECT_EQ(wilcoxonSignedRankP({}), 1);
}

TEST(WilcoxonSignedRank, EqualsScipyExactAndApproximate) {
  std::vector<std::vector<double>> exact, approx;
  // Exact: 1 to 25 differences, distinct and non-zero (scipy's exact method
  // has no ties).
  for (int n = 1; n <= 25; ++n) exact.push_back(drawn(n, 100 + n));
  // All differences are positive here, which tests the far tail: p is 2 / 2^25, about 6e-8.
  exact.push_back(
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
  // Approximate: more than 25 differences after the zeros go, with ties.
  for (int n : {32, 40, 100, 333}) {
    std::vector<double> d = drawn(n, 7 * n, 4);
    // The draws lie in [-1.8, 2.2), so rounding to eighths leaves at most 33 distinct values.
    for (double& v : d) v = std::round(v * 8) / 8;  // many ties, some zeros
    approx.push_back(d);
  }
  approx.push_back(drawn(26, 5));
  std::vector<std::string> queries;
  for (const auto& d : exact) queries.push_back("wilcoxon exact" + numbers(d));
  for (const auto& d : approx) queries.push_back("wilcoxon approx" + numbers(d));
  for (const auto& d : approx) {
    int nonZero = 0;
    for (double v : d) nonZero += v != 0;
    // Guards the fixture: with fewer non-zero differences the exact method would apply, and the
    // approximate reference would be the wrong one.
    ASSERT_GT(nonZero, kWilcoxonExactMax) << numbers(d);
  }
  std::vector<double> want;
  if (!referenceValues(queries, &want)) GTEST_SKIP() << "python3 with scipy is not installed";
  // The index runs on through both loops because the exact queries were queued before the
  // approximate ones.
  size_t i = 0;
  for (const auto& d : exact) expectRelative(want[i++], wilcoxonSignedRankP(d), 1e-12, numbers(d));
  for (const auto& d : approx) expectRelative(want[i++], wilcoxonSignedRankP(d), 1e-12, numbers(d));
}

TEST(HolmAdjust, StepDownMonotoneAndCapped) {
  struct Case {
    std::vector<double> p, want;
  };
  // In the first case the sorted p values 0.005, 0.01, 0.03, 0.04 are multiplied by 4, 3, 2, 1 to
  // give 0.02, 0.03, 0.06, 0.04. The last is raised to 0.06, since an adjusted value may not fall
  // below the one before it. A NaN stays in place and does not count towards the factors.
  const std::vector<Case> cases = {
      {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
      {{kNaN, 0.2, 0.6}, {kNaN, 0.4, 0.6}},
      {{0.5, 0.6}, {1, 1}},
      {{0.02, 0.02, 0.9}, {0.06, 0.06, 0.9}},
      {{0.3}, {0.3}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = holmAdjust(c.p);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(got[i]));
      } else {
        EXPECT_NEAR(got[i], c.want[i], 1e-15) << numbers(c.p) << " at " << i;
      }
    }
  }
  // Never below the raw p, never above 1, and in the order of the raw p.
  const std::vector<double> p = drawn(40, 9, 0.1);
  std::vector<double> raw;
  // The draws have both signs; their magnitudes serve as p values of at most 0.055.
  for (double v : p) raw.push_back(std::abs(v));
  const std::vector<double> adjusted = holmAdjust(raw);
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_GE(adjusted[i], raw[i]);
    EXPECT_LE(adjusted[i], 1);
    for (size_t j = 0; j < raw.size(); ++j) {
      if (raw[i] < raw[j]) {
        EXPECT_LE(adjusted[i], adjusted[j]);
      }
    }
  }
}

TEST(ComparePaired, OverTheVideosBothSidesHave) {
  const std::vector<double> model = {0.9, 0.8, kNaN, 0.7, 0.95, 0.6, 0.85};
  const std::vector<double> reference = {0.5, kNaN, 0.4, 0.6, 0.55, 0.65, 0.45};
  const PairedComparison c = comparePaired(model, reference, 11);
  // Videos 1 and 2 lack a score on one side, so five pairs remain, in video order. They are
  // written as subtractions because the vectors are compared exactly, and 0.9 - 0.5 need not be
  // the double nearest 0.4.
  const std::vector<double> d = {0.9 - 0.5, 0.7 - 0.6, 0.95 - 0.55, 0.6 - 0.65, 0.85 - 0.45};
  EXPECT_EQ(pairedDifferences(model, reference), d);
  EXPECT_EQ(c.videos, 5);
  EXPECT_EQ(c.meanDifference, meanAndStd(d).mean);
  const Interval b = bootstrapMeanInterval(d, 11);
  EXPECT_EQ(c.interval.low, b.low);
  EXPECT_EQ(c.interval.high, b.high);
  EXPECT_EQ(c.wilcoxonP, wilcoxonSignedRankP(d));

  // Compared with itself a model has only zero differences, which the signed-rank test drops, so p
  // is 1.
  const PairedComparison self = comparePaired(model, model, 11);
  EXPECT_EQ(self.meanDifference, 0);
  EXPECT_EQ(self.interval.low, 0);
  EXPECT_EQ(self.interval.high, 0);
  EXPECT_EQ(self.wilcoxonP, 1);

  // Each side has a score, but never for the same video.
  const PairedComparison none = comparePaired({kNaN, 1}, {2, kNaN}, 11);
  EXPECT_EQ(none.videos, 0);
  EXPECT_TRUE(std::isnan(none.meanDifference) && std::isnan(none.wilcoxonP));

  std::vector<PairedComparison> rows = {c, self, none};
  adjustComparisons(&rows);
  // The NaN row is not counted, so the smaller p is doubled. In c only the smallest difference is
  // negative: 2 of 32 sign patterns reach its rank sum, p is 4 / 32 = 0.125 and the adjusted value
  // 0.25.
  EXPECT_EQ(rows[0].holmP, std::min(1.0, 2 * c.wilcoxonP));
  EXPECT_EQ(rows[1].holmP, 1);
  EXPECT_TRUE(std::isnan(rows[2].holmP));
}

TEST(AdjustComparisons, HolmWithinEachFamilyApart) {
  // Six tests, two families interleaved (as metrics are in tests.csv).
  const std::vector<double> p = {0.01, 0.04, 0.02, 0.03, kNaN, 0.005};
  const std::vector<int> families = {0, 1, 0, 1, 0, 1};
  std::vector<PairedComparison> rows(p.size());
  for (size_t i = 0; i < p.size(); ++i) rows[i].wilcoxonP = p[i];
  adjustComparisons(&rows, families);
  // Family 0: {0.01, 0.02} (NaN does not count); family 1: {0.04, 0.03, 0.005}.
  const std::vector<double> zero = holmAdjust({0.01, 0.02}), one = holmAdjust({0.04, 0.03, 0.005});
  EXPECT_EQ(rows[0].holmP, zero[0]);
  EXPECT_EQ(rows[2].holmP, zero[1]);
  EXPECT_TRUE(std::isnan(rows[4].holmP));
  EXPECT_EQ(rows[1].holmP, one[0]);
  EXPECT_EQ(rows[3].holmP, one[1]);
  EXPECT_EQ(rows[5].holmP, one[2]);
  // The factor is the size of the family: 0.01 * 2 here and 0.005 * 3 below. Over all five tests
  // together the latter would be 0.005 * 5 = 0.025.
  EXPECT_DOUBLE_EQ(rows[0].holmP, 0.02);
  EXPECT_DOUBLE_EQ(rows[5].holmP, 0.015);
  // One family for all is the adjustment over every test.
  std::vector<PairedComparison> all = rows, one_family = rows;
  adjustComparisons(&all);
  // The label 7 has no meaning of its own; any shared value makes one family.
  adjustComparisons(&one_family, std::vector<int>(p.size(), 7));
  // NaN never equals itself, so a pair of NaN results needs its own clause.
  for (size_t i = 0; i < p.size(); ++i)
    EXPECT_TRUE(all[i].holmP == one_family[i].holmP ||
                (std::isnan(all[i].holmP) && std::isnan(one_family[i].holmP)))
        << i;
}

}  // namespace
}  // namespace vistrel
