/*
 * Covers the two kinds of text a comparison of models takes in: model arguments and per-frame
 * metric CSV files. The metric table ties the score lists together, since metricValues, the names
 * and the CSV header must all follow its order. The CSV test relies on that order when it compares
 * parsed rows with metricValues position by position.
 */
#include "scoring/compare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "results/score_table.h"

namespace vistrel {
namespace {

TEST(ModelArgument, NameRootAndPrefix) {
  struct Case {
    std::string argument;
    bool ok;
    std::string name, root, prefix;
    // Defaulted so that rows without an offset can leave it out; nullopt differs from an explicit
    // offset=0, which must come back as 0.
    std::optional<int64_t> offset = std::nullopt;
  };
  // The name ends at the first equals sign, so m=a=b has the root a=b. The last row's offset would
  // fit an int64_t and is still refused, so the accepted range is narrower than the field.
  const std::vector<Case> cases = {
      {"deep=runs/deep", true, "deep", "runs/deep", ""},
      {"deep=runs/deep:sm_", true, "deep", "runs/deep", "sm_"},
      {"v1.2_b-c=/abs/root:", true, "v1.2_b-c", "/abs/root", ""},
      // A colon followed by a folder is part of the root.
      {"m=host:/data/maps", true, "m", "host:/data/maps", ""},
      {"m=:prefix", false, "", "", ""},
      {"m=a=b", true, "m", "a=b", ""},
      {"runs/deep", false, "", "", ""},
      {"=runs/deep", false, "", "", ""},
      {"m=", false, "", "", ""},
      {".hidden=x", false, "", "", ""},
      // Spaces and other characters a file may name are kept.
      {"a b=x", true, "a b", "x", ""},
      {"Deep Gaze (v2)=x:sm_", true, "Deep Gaze (v2)", "x", "sm_"},
      {"a b <c>|d & e=x", true, "a b <c>|d & e", "x", ""},
      {"a/b=x", false, "", "", ""},
      {"-a=x", false, "", "", ""},
      {"a\tb=x", false, "", "", ""},
      // The model's own numbering.
      {"vistrel=out/maps:sm_,offset=1", true, "vistrel", "out/maps", "sm_", 1},
      {"m=runs/m,offset=-2", true, "m", "runs/m", "", -2},
      {"m=runs/m,offset=0", true, "m", "runs/m", "", 0},
      {"m=runs/m,offset=", false, "", "", ""},
      {"m=runs/m,offset=1.5", false, "", "", ""},
      {"m=runs/m,offset=99999999999", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps a prefix or offset of one row from showing up in the next.
    ModelSource m;
    std::string err;
    ASSERT_EQ(parseModelArgument(c.argument, &m, &err), c.ok) << c.argument << ": " << err;
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    EXPECT_EQ(m.name, c.name) << c.argument;
    EXPECT_EQ(m.root, c.root) << c.argument;
    EXPECT_EQ(m.prefix, c.prefix) << c.argument;
    EXPECT_EQ(m.offset, c.offset) << c.argument;
  }
}

TEST(MetricTable, EveryListFollowsIt) {
  // Each metric's score lands in its own column of every list, in table order.
  FrameScores s;
  // Distinct values, 10, 11 and so on, make two swapped columns show up as a mismatch.
  for (int m = 0; m < kMetricCount; ++m) s.*kMetrics[m].score = 10 + m;
  const std::array<double, kMetricCount> values = metricValues(s);
  std::string header = "frame,fixations";
  for (int m = 0; m < kMetricCount; ++m) {
    EXPECT_EQ(values[m], 10 + m) << kMetrics[m].name;
    EXPECT_STREQ(kMetricNames[m], kMetrics[m].name);
    header += std::string(",") + kMetrics[m].name;
  }
  EXPECT_EQ(metricsCsvHeader(), header);
  // The names files and scripts read, and the one metric where lower is better.
  EXPECT_EQ(header, "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld");
  for (const MetricDescriptor& m : kMetrics)
    EXPECT_EQ(m.lowerIsBetter, std::string(m.name) == "kld") << m.name;
}

TEST(MetricsCsv, ReadsBackWhatTheWriterWrites) {
  FrameScores a;
  a.fixations = 3;
  a.aucJudd = 0.8125;
  a.aucBorji = 0.75;
  a.sauc = 0.6;
  a.nss = 1.25;
  a.cc = -0.125;
  a.sim = 0.5;
  a.kld = 2.5;
  FrameScores none;  // a frame without fixations: empty fields
  // Frames 0 and 4 show that a row keeps its own frame number and that gaps are allowed.
  const std::string text =
      metricsCsvHeader() + "\n" + metricsCsvRow(0, a) + "\n" + metricsCsvRow(4, none) + "\n";
  std::vector<int> frames;
  std::vector<std::array<double, kMetricCount>> values;
  ASSERT_TRUE(parseMetricsCsv(text, &frames, &values));
  ASSERT_EQ(frames, (std::vector<int>{0, 4}));
  const std::array<double, kMetricCount> expected = metricValues(a);
  for (int q = 0; q < kMetricCount; ++q) {
    EXPECT_DOUBLE_EQ(values[0][q], expected[q]) << q;
    EXPECT_TRUE(std::isnan(values[1][q])) << q;
  }
  // Refused in turn: a foreign header, a row with too few fields, and a frame that is not a
  // number.
  for (const std::string& bad : {std::string("frame,x\n"), metricsCsvHeader() + "\n1,2,3\n",
                                 metricsCsvHeader() + "\nx,1,,,,,,,\n"})
    EXPECT_FALSE(parseMetricsCsv(bad, &frames, &values)) << bad;
}

}  // namespace
}  // namespace vistrel
