/*
 * Checks per-frame metric scores on their way from FrameScores to CSV text and to statistics per
 * metric. A small helper builds the scores, a ScoreTable takes them under a frame number, and the
 * tests read back its rows and summaries. A missing score is NaN throughout: it becomes an empty
 * CSV field and is left out of the mean, deviation, count and sum. Neither rows nor statistics may
 * depend on the order in which frames were added.
 */
#include "results/score_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vistrel {
namespace {

const double kNone = std::numeric_limits<double>::quiet_NaN();

// The values in v follow the column order of the CSV header, auc_judd to kld, so index 3 is nss
// here and in summaries().
FrameScores scores(int fixations, std::array<double, kMetricCount> v) {
  FrameScores s;
  s.fixations = fixations;
  s.aucJudd = v[0], s.aucBorji = v[1], s.sauc = v[2], s.nss = v[3], s.cc = v[4], s.sim = v[5],
  s.kld = v[6];
  return s;
}

TEST(MetricsCsv, HeaderAndRows) {
  EXPECT_EQ(metricsCsvHeader(), "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld");
  struct Case {
    int frame;
    FrameScores s;
    std::string expected;
  };
  // 0.1 + 0.2 is stored as 0.30000000000000004, which twelve significant digits turn into 0.3. A
  // default FrameScores has zero fixations and seven missing metrics, hence the seven trailing
  // commas.
  const std::vector<Case> cases = {
      {12, scores(20, {0.1 + 0.2, 2.0 / 3, 0.5, -1.25e-7, 1, 123456789.123456789, 1e300}),
       "12,20,0.3,0.666666666667,0.5,-1.25e-07,1,123456789.123,1e+300"},
      {3, scores(1, {0.9, kNone, kNone, 2.5, 0.25, 0.125, 3}), "3,1,0.9,,,2.5,0.25,0.125,3"},
      {7, FrameScores(), "7,0,,,,,,,"},
  };
  for (const Case& c : cases) EXPECT_EQ(metricsCsvRow(c.frame, c.s), c.expected);
}

TEST(ScoreTable, MeanDeviationCountAndSumOverScoredFrames) {
  ScoreTable acc;
  acc.add(0, scores(3, {0.5, 0.6, kNone, 1, 0.2, 0.3, 4}));
  acc.add(1, FrameScores());
  acc.add(2, scores(2, {0.7, 0.8, 0.9, 3, 0.4, 0.5, 6}));
  acc.add(5, scores(4, {0.9, 1.0, kNone, 5, 0.6, 0.7, 8}));
  EXPECT_EQ(acc.framesAdded(), 3 + 1);
  EXPECT_EQ(acc.framesScored(), 3);
  const auto s = acc.summaries();
  // From 0.5, 0.7 and 0.9: the squared deviations 0.04, 0 and 0.04 divided by 3 - 1 give 0.04,
  // whose root is 0.2.
  EXPECT_NEAR(s[0].mean, 0.7, 1e-15);
  EXPECT_NEAR(s[0].std, 0.2, 1e-15);
  EXPECT_EQ(s[0].count, 3);
  EXPECT_NEAR(s[0].sum, 2.1, 1e-15);
  EXPECT_NEAR(s[3].std, 2, 1e-15);
  // One score: a mean, no deviation; none: neither.
  EXPECT_EQ(s[2].count, 1);
  EXPECT_DOUBLE_EQ(s[2].mean, 0.9);
  EXPECT_TRUE(std::isnan(s[2].std));
  const auto empty = ScoreTable().summaries();
  EXPECT_EQ(empty[4].count, 0);
  EXPECT_EQ(empty[4].sum, 0);
  EXPECT_TRUE(std::isnan(empty[4].mean) && std::isnan(empty[4].std));
}

TEST(ScoreTable, SameBitsAndRowsInAnyOrder) {
  // Values whose floating-point sum depends on the order of addition.
  std::vector<FrameScores> frames;
  for (int k = 0; k < 50; ++k) {
    const double v = std::pow(10.0, (k * 7) % 17 - 8) + 1.0 / (k + 3);
    frames.push_back(scores(k % 5, {v, v / 3, -v, v * v, 1 / v, v + 1e8, std::sqrt(v)}));
  }
  ScoreTable forward, shuffled;
  for (int k = 0; k < 50; ++k) forward.add(k, frames[k]);
  for (int k : {7, 3, 49}) shuffled.add(k, FrameScores());  // replaced below
  for (int i = 0; i < 50; ++i) {
    // 31 and 50 share no factor, so this visits each frame exactly once: 0, 31, 12, 43 and so on.
    const int k = (i * 31) % 50;
    shuffled.add(k, frames[k]);
  }
  const auto a = forward.summaries(), b = shuffled.summaries();
  for (int m = 0; m < kMetricCount; ++m) {
    // Compared as bytes, since a tolerance would hide the small rounding differences that another
    // order of addition causes.
    EXPECT_EQ(std::memcmp(&a[m].sum, &b[m].sum, sizeof(double)), 0) << kMetricNames[m];
    EXPECT_EQ(std::memcmp(&a[m].std, &b[m].std, sizeof(double)), 0) << kMetricNames[m];
    EXPECT_EQ(a[m].count, b[m].count);
  }
  EXPECT_EQ(shuffled.framesAdded(), 50);
  EXPECT_EQ(shuffled.csv(), forward.csv());
}

TEST(ScoreTable, CsvHasTheHeaderAndOneRowPerFrameInFrameOrder) {
  ScoreTable table;
  EXPECT_EQ(table.csv(), metricsCsvHeader() + "\n");
  table.add(10, scores(1, {0.5, 0.5, 0.5, 1, 0.5, 0.5, 2}));
  table.add(2, FrameScores());
  table.add(10, scores(3, {0.9, kNone, kNone, 2.5, 0.25, 0.125, 3}));  // replaces the first
  // Frame 2 comes before frame 10, so rows are ordered by number and not as text.
  EXPECT_EQ(table.csv(), metricsCsvHeader() + "\n2,0,,,,,,,\n10,3,0.9,,,2.5,0.25,0.125,3\n");
}

TEST(Summarize, MeanAndSampleDeviationOfTheValuesGiven) {
  struct Case {
    std::vector<double> values;
    double mean, std, sum;
  };
  // In the last case the squared deviations from 5 add up to 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 = 32,
  // divided by 8 - 1.
  const std::vector<Case> cases = {
      {{}, kNone, kNone, 0},
      {{0.25}, 0.25, kNone, 0.25},
      {{1, 3}, 2, std::sqrt(2.0), 4},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5, std::sqrt(32.0 / 7), 40},
  };
  // NaN is unequal to itself, so a plain comparison would fail where both sides are missing.
  const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (const Case& c : cases) {
    const MetricSummary s = summarize(c.values);
    EXPECT_EQ(s.count, static_cast<int64_t>(c.values.size()));
    EXPECT_TRUE(same(s.mean, c.mean)) << s.mean;
    EXPECT_TRUE(same(s.std, c.std)) << s.std;
    EXPECT_EQ(s.sum, c.sum);
  }
}

TEST(FormatNumber, TwelveSignificantDigits) {
  EXPECT_EQ(formatNumber(0.1 + 0.2), "0.3");
  EXPECT_EQ(formatNumber(2.0 / 3), "0.666666666667");
  EXPECT_EQ(formatNumber(1e300), "1e+300");
  EXPECT_EQ(formatNumber(12.5), "12.5");
}

}  // namespace
}  // namespace vistrel
