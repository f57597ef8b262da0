// End to end: vistrel-eval compare and report as a user runs them, on a small
// dataset drawn here (three videos, three viewers, three models), with the
// statistics of its files recomputed here from scores.csv alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <sstream>

#include "e2e/compare_fixture.h"
#include "test_support.h"

namespace vistrel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The program under test, run as a separate process through a shell command; the build passes its
// path in as a macro.
const std::string kEval = VISTREL_EVAL_BINARY;
// The order matters. summary.csv and tests.csv are checked row by row against it, the number in a
// curve's file name is an index into it (2-3.svg holds nss of the third video), and one test skips
// the three AUCs by position.
const char* const kMetrics[] = {"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"};

// A CSV file as rows of fields (no quoted fields in these files), header first.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  // Rows may differ in length: an empty line gives a row without fields, so callers check the size
  // before they index where that can happen.
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(readFile(path))) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline yields nothing after a last comma, so a score left empty, as in
    // "humans,clip1,3,,nss,", would come out as five fields. Adding the empty one keeps the row at
    // six, which is how a missing value is told from a damaged row.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

void writeFile(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends as given, which the sizes file with \r\n ends relies on. The
  // temporary stream closes at the end of the statement, so the text is on disk before a command
  // is started.
  std::ofstream(path, std::ios::binary) << text;
}

// An empty cell means that there is no score. It becomes NaN, so it can't be taken for a score of
// 0.
double number(const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); }

void expectClose(double expected, double actual, const std::string& what) {
  // NaN compares unequal to itself, so an expected missing value needs its own check. The other
  // way round, a NaN where a number is expected fails the comparison below.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
    return;
  }
  // The tolerance is absolute for values up to 1 and relative above: an expected 2500 may be off
  // by 2.5e-9. It leaves room for sums taken in another order, not for another formula.
  EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// The statistics of the issue, written out again from their definitions.
struct Independent {
  // An empty list gives 0 / 0, which is NaN, and this matches the empty cell that number() reads
  // as NaN.
  static double mean(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v;
    return s / x.size();
  }
  // The sample deviation, divided by n - 1. It needs two values or more; the caller skips rows
  // with fewer.
  static double sd(const std::vector<double>& x) {
    const double m = mean(x);
    double s = 0;
    for (double v : x) s += (v - m) * (v - m);
    return std::sqrt(s / (x.size() - 1));
  }
  // Student's t quantile at 0.975 in closed form for 1 and 2 degrees of freedom.
  static double t975(int dof) {
    // With one degree of freedom Student's t is the Cauchy distribution, whose quantile is tan(pi
    // (q - 0.5)), here about 12.71. The other line is (2q - 1) / sqrt(2q (1 - q)), about 4.30. Any
    // dof but 1 takes that second form, so the helper serves two or three videos and no more.
    if (dof == 1) return std::tan(M_PI * 0.475);
    return 0.95 / std::sqrt(2 * 0.975 * 0.025);
  }
  // SplitMix64 with Lemire's bounded draw.
  struct Rng {
    // The generator has to give the same draws as the program's, since the interval ends are
    // compared to about twelve digits. Another constant, shift or order of calls would move every
    // resample.
    uint64_t state;
    uint64_t next() {
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) {
      for (;;) {
        // The high half of the 128-bit product of a 64-bit draw and n is a number from 0 to n - 1,
        // found without a division.
        const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
        // (0 - n) % n in unsigned arithmetic is 2^64 mod n, the count of low halves that would
        // favour some results. Those draws are thrown away and a new one is taken. For n = 3 the
        // remainder is 1, so only a low half of exactly 0 is drawn again. n must not be 0.
        if (static_cast<uint64_t>(m) >= (0 - n) % n) return static_cast<uint64_t>(m >> 64);
      }
    }
  };
  static double quantile(const std::vector<double>& sorted, double q) {
    // Linear interpolation between order statistics. For 10000 sorted means and q = 0.025, h is
    // 249.975, so the result lies 0.975 of the way from sorted[249] to sorted[250].
    const double h = (sorted.size() - 1) * q;
    const size_t j = static_cast<size_t>(std::floor(h));
    // At q = 1 there is no value above to interpolate towards, so the last one is returned.
    if (j + 1 >= sorted.size()) return sorted[j];
    return sorted[j] + (h - j) * (sorted[j + 1] - sorted[j]);
  }
  static std::pair<double, double> bootstrap(const std::vector<double>& d, uint64_t seed) {
    // The generator starts from the seed on each call, so every pair and metric draws the same
    // positions when it has the same number of videos. Results then don't depend on the order in
    // which the tests are computed.
    Rng rng{seed};
    std::vector<double> means;
    for (int b = 0; b < 10000; ++b) {
      double s = 0;
      // One resample takes as many draws as there are videos, with repeats allowed. The draws are
      // added in the order drawn, so the rounding of the sum is repeatable too.
      for (size_t i = 0; i < d.size(); ++i) s += d[rng.below(d.size())];
      means.push_back(s / d.size());
    }
    std::sort(means.begin(), means.end());
    return {quantile(means, 0.025), quantile(means, 0.975)};
  }
  // Exact two-sided signed-rank p over every sign pattern (few videos here).
  static double wilcoxon(std::vector<double> d) {
    // Videos where both rows score the same say nothing about direction, so they are dropped
    // before ranking. The list is taken by value because of this.
    d.erase(std::remove(d.begin(), d.end(), 0.0), d.end());
    const size_t n = d.size();
    // With no difference left there is nothing to test, and p is 1.
    if (n == 0) return 1;
    std::vector<double> rank(n);
    // Ranks the absolute differences, with ties sharing the mean of their places. For 1, 2 and 2,
    // the first gets 0 + (1 + 1) / 2 = 1 and each of the others gets 1 + (2 + 1) / 2 = 2.5. equal
    // counts the value itself, so it is at least 1.
    for (size_t i = 0; i < n; ++i) {
      double below = 0, equal = 0;
      for (size_t j = 0; j < n; ++j) {
        below += std::fabs(d[j]) < std::fabs(d[i]);
        equal += std::fabs(d[j]) == std::fabs(d[i]);
      }
      rank[i] = below + (equal + 1) / 2;
    }
    // The statistic is the sum of the ranks of the positive differences.
    double t = 0;
    for (size_t i = 0; i < n; ++i) t += d[i] > 0 ? rank[i] : 0;
    double low = 0, high = 0;
    // Each bit pattern is one way to give signs to the n ranks, all equally likely if the rows
    // don't differ. Ranks are multiples of one half, so the sums are exact and the comparisons
    // with t need no tolerance. The loop runs 2^n times, which suits a handful of videos.
    for (uint64_t signs = 0; signs < (uint64_t{1} << n); ++signs) {
      double s = 0;
      for (size_t i = 0; i < n; ++i) s += (signs >> i & 1) ? rank[i] : 0;
      low += s <= t;
      high += s >= t;
    }
    const double all = std::ldexp(1.0, static_cast<int>(n));
    // Three positive differences give t = 6, reached by one pattern of eight, so p is 2 / 8 =
    // 0.25, the smallest three videos can give. The observed sum counts on both sides, so the
    // doubled value can pass 1 and is capped.
    return std::min(1.0, 2 * std::min(low / all, high / all));
  }
  static std::vector<double> holm(const std::vector<double>& p) {
    std::vector<size_t> order(p.size());
    for (size_t i = 0; i < p.size(); ++i) order[i] = i;
    // Sorts positions, not the p-values, so that each adjusted value can be put back where its
    // test stood.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    std::vector<double> out(p.size());
    double running = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      // The smallest p is multiplied by the number of tests, the next by one less, and a result
      // may not fall below the one before. For 0.01, 0.04 and 0.03 the steps are 0.03, 0.06 and
      // 0.04 raised to 0.06, so the output in input order is 0.03, 0.06, 0.06.
      running = std::max(running, (p.size() - i) * p[order[i]]);
      out[order[i]] = std::min(1.0, running);
    }
    return out;
  }
};

// Checks summary.csv and tests.csv of DIR against scores.csv: the tests are
// every row against the reference ("" with allPairs: every pair of rows, the
// earlier row first), Holm's adjustment over each metric's tests (or with
// holmAll over all of them).
void expectStatisticsOfScores(const std::string& dir, const std::vector<std::string>& rowsOrder,
                              const std::vector<std::string>& videos, const std::string& reference,
                              uint64_t seed, bool allPairs = false, bool holmAll = false) {
  // [model][metric][video] -> frame values in file order.
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> values;
  // Everything below is computed from this one file, so a fault in how the program carries scores
  // into its summary or tests shows as a mismatch. A failed ASSERT in this helper ends the helper
  // only; the calling test goes on.
  const auto scores = csvRows(dir + "/scores.csv");
  ASSERT_FALSE(scores.empty());
  EXPECT_EQ(scores[0],
            (std::vector<std::string>{"model", "video", "frame", "file", "metric", "value"}));
  for (size_t i = 1; i < scores.size(); ++i) {
    // Six fields are needed before the row is indexed. Rows with an empty value are then left out,
    // so a frame without a score neither counts as 0 nor adds to a frame count.
    ASSERT_EQ(scores[i].size(), 6u) << i;
    if (!scores[i][5].empty())
      values[scores[i][0]][scores[i][4]][scores[i][1]].push_back(number(scores[i][5]));
  }
  std::map<std::string, std::map<std::string, std::vector<double>>>
      means;  // [model][metric][video]
  // Each list of means gets one entry for each video, in the order of videos, with NaN where the
  // row has no score. Pairing two rows further down is by position in these lists, so the gap has
  // to be kept.
  for (const std::string& model : rowsOrder)
    for (const char* metric : kMetrics)
      for (const std::string& video : videos) {
        const std::vector<double>& x = values[model][metric][video];
        means[model][metric].push_back(x.empty() ? std::nan("") : Independent::mean(x));
      }

  const auto summary = csvRows(dir + "/summary.csv");
  // The header, then seven metric rows for each model or baseline. The exact size lets the loop
  // below step through the rows by a counter without checking bounds.
  ASSERT_EQ(summary.size(), 1 + rowsOrder.size() * 7);
  EXPECT_EQ(summary[0],
            (std::vector<std::string>{"model", "metric", "video_mean", "video_std", "ci_low",
                                      "ci_high", "videos", "frame_mean", "frames"}));
  size_t row = 1;
  for (const std::string& model : rowsOrder)
    for (const char* metric : kMetrics) {
      // Rows are expected in the order of rowsOrder and, within each, of kMetrics. The caller
      // passes the models in command-line order and the baselines after them.
      const std::vector<std::string>& r = summary[row++];
      ASSERT_EQ(r[0], model);
      ASSERT_EQ(r[1], metric);
      std::vector<double> m;
      // Only videos with a score count towards the mean, the spread and the videos column, so n
      // can be smaller than the number of videos.
      for (double v : means[model][metric])
        if (!std::isnan(v)) m.push_back(v);
      const std::string what = model + " " + metric;
      EXPECT_EQ(std::stoll(r[6]), static_cast<long long>(m.size())) << what;
      expectClose(Independent::mean(m), number(r[2]), what + " video_mean");
      // One video has no spread and no interval, so the rest of its row is not compared.
      if (m.size() < 2) continue;
      const double sd = Independent::sd(m);
      // Half the width of the 95 % interval: the t quantile for n - 1 degrees of freedom times the
      // standard error. For three videos the factor on sd is about 4.30 / 1.732 = 2.48.
      const double h = Independent::t975(static_cast<int>(m.size()) - 1) * sd / std::sqrt(m.size());
      expectClose(sd, number(r[3]), what + " video_std");
      expectClose(Independent::mean(m) - h, number(r[4]), what + " ci_low");
      expectClose(Independent::mean(m) + h, number(r[5]), what + " ci_high");
      // The frame mean weighs each frame alike, while the video mean weighs each video alike. A
      // video with one frame of score 1 and another with three frames of 0 give a video mean of
      // 0.5 and a frame mean of 0.25, so the two columns can't stand in for each other.
      std::vector<double> frames;
      for (const std::string& video : videos)
        for (double v : values[model][metric][video]) frames.push_back(v);
      expectClose(Independent::mean(frames), number(r[7]), what + " frame_mean");
      EXPECT_EQ(std::stoll(r[8]), static_cast<long long>(frames.size())) << what;
    }

  std::vector<std::pair<std::string, std::string>> pairs;
  // Rebuilds the pairs in the order tests.csv lists them. For rows a, b, c with every pair wanted
  // these are ab, ac, bc; against reference b they are ab and cb. The reference is never paired
  // with itself.
  for (size_t i = 0; i < rowsOrder.size(); ++i)
    for (size_t j = allPairs ? i + 1 : 0; j < rowsOrder.size(); ++j)
      if (allPairs || (rowsOrder[j] == reference && i != j))
        pairs.push_back({rowsOrder[i], rowsOrder[j]});
  const auto tests = csvRows(dir + "/tests.csv");
  ASSERT_EQ(tests.size(), 1 + pairs.size() * 7);
  EXPECT_EQ(tests[0],
            (std::vector<std::string>{"model", "reference", "metric", "videos", "mean_difference",
                                      "ci_low", "ci_high", "wilcoxon_p", "holm_p"}));
  std::map<std::string, std::vector<double>> p;  // by metric, or all under ""
  // For each entry of p, the row of tests.csv it came from. Both lists grow together, so index i
  // means the same test in each.
  std::map<std::string, std::vector<size_t>> rowOf;
  row = 1;
  for (const auto& [model, other] : pairs) {
    for (const char* metric : kMetrics) {
      const std::vector<std::string>& r = tests[row];
      const std::string what = model + " " + metric;
      ASSERT_EQ(r[0], model);
      ASSERT_EQ(r[1], other);
      ASSERT_EQ(r[2], metric);
      std::vector<double> d;
      // A test is paired by video: only videos that both rows scored give a difference. Leaving
      // out the NaN check would turn the mean and every resample into NaN.
      for (size_t v = 0; v < videos.size(); ++v) {
        const double a = means[model][metric][v], b = means[other][metric][v];
        if (!std::isnan(a) && !std::isnan(b)) d.push_back(a - b);
      }
      EXPECT_EQ(std::stoll(r[3]), static_cast<long long>(d.size())) << what;
      // The bootstrap draws a position below d.size(), which divides by it, so an empty list must
      // stop here.
      ASSERT_FALSE(d.empty()) << what;
      expectClose(Independent::mean(d), number(r[4]), what + " mean_difference");
      // The seed has to be the one the run was given, or 0 if the command named none.
      const auto [low, high] = Independent::bootstrap(d, seed);
      expectClose(low, number(r[5]), what + " ci_low");
      expectClose(high, number(r[6]), what + " ci_high");
      // The family is the set of tests that Holm's method corrects together: one for each metric,
      // or a single one under the empty key.
      const std::string family = holmAll ? "" : metric;
      p[family].push_back(Independent::wilcoxon(d));
      // The row counter moves here, after the last use of the row's own position. The adjusted p
      // isn't checked in this loop because it depends on the whole family.
      rowOf[family].push_back(row++);
      expectClose(p[family].back(), number(r[7]), what + " wilcoxon_p");
    }
  }
  for (const auto& [family, values] : p) {
    // With every family complete, each adjusted value is compared with the holm_p cell of the row
    // it was taken from.
    const std::vector<double> holm = Independent::holm(values);
    for (size_t i = 0; i < holm.size(); ++i)
      expectClose(holm[i], number(tests[rowOf[family][i]][8]),
                  "holm_p of row " + std::to_string(rowOf[family][i]));
  }
}

// Each test gets a temporary folder with a freshly written dataset, so a test may delete, rename
// or rewrite inputs without touching the next one. d holds the default settings, the same ones the
// dataset is written with, and so tells the tests which videos, models and frame counts to expect.
class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { writeComparisonDataset(dir.path()); }
  TempDir dir;
  ComparisonDataset d;
  // Gives " --model tracker=models/tracker --model edges=models/edges ..." with a leading space,
  // ready to be appended to a command. The paths are relative because commands run inside the
  // dataset's folder.
  std::string models(const std::string& prefix = "models/") const {
    std::string text;
    for (const std::string& m : d.models) text += " --model " + m + "=" + prefix + m;
    return text;
  }
};

TEST_F(CompareTest, WritesEveryFileAndItsStatisticsFollowFromTheScores) {
  // The first run uses the full set of baselines, a seed of its own and two threads; all checks
  // down to the repeat run read its output folder.
  const CommandResult r = runIn(
      dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" + models() +
                      " --baseline centre --baseline prior --baseline humans --seed 5 "
                      "--threads 2 --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Models in command-line order, then baselines in theirs. The same list later serves as the
  // expected row order of the statistics.
  const std::vector<std::string> rows = {"tracker", "edges", "noise", "centre", "prior", "humans"};
  for (const std::string& row : rows) {
    for (const std::string& video : d.videos)
      for (const char* ext : {".csv", ".json"})
        EXPECT_TRUE(fs::is_regular_file(dir / ("cmp/" + row + "/" + video + ext))) << row << video;
    EXPECT_TRUE(fs::is_regular_file(dir / ("cmp/" + row + "/dataset.json"))) << row;
  }
  for (const char* file :
       {"scores.csv", "summary.csv", "tests.csv", "table.md", "table.tex", "report.html"})
    EXPECT_TRUE(fs::is_regular_file(dir / ("cmp/" + std::string(file)))) << file;
  // Beside the page, each video's strip and per-frame curves of each metric.
  for (size_t v = 0; v < d.videos.size(); ++v) {
    // Strips are named by the video's position, not by its name; curves add the metric's position
    // after a dash.
    EXPECT_TRUE(fs::is_regular_file(dir / ("cmp/report/strips/" + std::to_string(v) + ".png")));
    for (int k = 0; k < 7; ++k)
      EXPECT_TRUE(fs::is_regular_file(
          dir / ("cmp/report/curves/" + std::to_string(v) + "-" + std::to_string(k) + ".svg")));
  }

  // What it says: the videos compared, the negatives, the weak tests, and the table last.
  EXPECT_NE(r.output.find("Compared over the 3 videos every model has.\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Shuffled AUC's negatives: other frames of the same video."),
            std::string::npos);
  EXPECT_NE(r.output.find("With 3 videos (fewer than 6) the tests have little power"),
            std::string::npos);
  const std::string table = readFile(dir / "cmp/table.md");
  ASSERT_GE(r.output.size(), table.size());
  // The output ends with the text of table.md and one more newline, hence the minus 1 in the start
  // position.
  EXPECT_EQ(r.output.substr(r.output.size() - table.size() - 1), table + "\n");
  for (const std::string& row : rows) EXPECT_NE(table.find(row), std::string::npos) << row;
  EXPECT_NE(table.find("KLD ↓"), std::string::npos);

  // scores.csv names each model's map file and the table's frame number
  // (counted from 1); the baselines have no file.
  const std::string scores = readFile(dir / "cmp/scores.csv");
  // The comma after the metric is followed by the value, which is left open here. A row without a
  // file keeps the empty field between two commas, so the columns stay in place.
  EXPECT_NE(scores.find("\ntracker,clip2,4,0004.png,nss,"), std::string::npos);
  EXPECT_NE(scores.find("\nhumans,clip2,4,,nss,"), std::string::npos);
  // The humans row: no score on frame 3, which one viewer alone saw.
  EXPECT_NE(scores.find("\nhumans,clip1,3,,nss,\n"), std::string::npos);

  // No --reference was given, so the first model is the one the others are tested against. The 5
  // repeats the --seed of the command; another number would give other interval ends.
  expectStatisticsOfScores(dir / "cmp", rows, d.videos, "tracker", 5);

  // A better model is better: the tracker's NSS beats noise and centre.
  const auto summary = csvRows(dir / "cmp/summary.csv");
  std::map<std::string, double> nss;
  // The size check passes over short rows, and the header drops out because its second field is
  // "metric".
  for (const auto& s : summary)
    if (s.size() > 2 && s[1] == "nss") nss[s[0]] = number(s[2]);
  EXPECT_GT(nss["tracker"], nss["noise"]);
  EXPECT_GT(nss["humans"], nss["noise"]);

  // The same run again gives the same files, byte for byte (one thread now).
  const CommandResult again = runIn(
      dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" + models() +
                      " --baseline centre --baseline prior --baseline humans --seed 5 "
                      "--threads 1 --out cmp2");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  // A sample of each kind of output, among them the last curve of the last video (2-6.svg, kld).
  // Equal bytes after two threads and after one show that neither the scores nor the files depend
  // on how the work is shared out.
  for (const char* file : {"scores.csv", "summary.csv", "tests.csv", "table.md", "report.html",
                           "report/strips/0.png", "report/strips/2.png", "report/curves/2-6.svg"})
    EXPECT_EQ(readFile(dir / ("cmp/" + std::string(file))),
              readFile(dir / ("cmp2/" + std::string(file))))
        << file;
}

// Scoring one model alone and scoring it within a comparison must give identical per-video files
// and an identical summary, so the two modes can't drift apart.
TEST_F(CompareTest, ModelFilesAreThoseOfDatasetModeAndHumansNeedViewers) {
  CommandResult r =
      runIn(dir.path(), kEval + " --pred models/edges --gt maps --out ds --threads 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Here the reference is named and isn't the first model, so the order of rows and the choice of
  // reference are seen to be independent.
  r = runIn(dir.path(), kEval + " compare --gt maps" + models() + " --reference edges --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& video : d.videos)
    EXPECT_EQ(readFile(dir / ("ds/" + video + ".csv")),
              readFile(dir / ("cmp/edges/" + video + ".csv")))
        << video;
  EXPECT_EQ(readFile(dir / "ds/dataset.json"), readFile(dir / "cmp/edges/dataset.json"));
  // The command gives no --seed, so the intervals are recomputed with seed 0.
  expectStatisticsOfScores(dir / "cmp", d.models, d.videos, "edges", 0);

  // Fixation maps do not say who looked: the humans baseline is refused, nothing written.
  r = runIn(dir.path(), kEval + " compare --gt maps" + models() + " --baseline humans --out h");
  // Status 1 stands for inputs that can't be used, as opposed to status 2 for a wrong command
  // line. The message has to be a single line, and rfind with position 0 tests that the output
  // starts with it.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.output).size(), 1u) << r.output;
  EXPECT_EQ(r.output.rfind("The humans baseline needs each fixation's viewer", 0), 0u) << r.output;
  EXPECT_FALSE(fs::exists(dir / "h"));
}

TEST_F(CompareTest, ComparesTheVideosEveryModelHas) {
  // Only the model's maps go; the ground truth still has clip3, and so do the other two models.
  fs::remove_all(dir / "models/noise/clip3");
  const std::string command = kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                              models() + " --baseline centre --out cmp";
  // Everything is written, and the video one model lacks ends the run with
  // status 1 unless it is expected.
  CommandResult r = runIn(dir.path(), command);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("\nNot scored, present on one side only: 1 video (listed above); "
                          "--allow-missing accepts that with status 0\n"),
            std::string::npos)
      << r.output;
  // The first run wrote its files despite status 1, and a folder that holds an earlier comparison
  // is refused, so it is cleared before the second run.
  fs::remove_all(dir / "cmp");
  r = runIn(dir.path(), command + " --allow-missing");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("noise: no maps for clip3\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Compared over the 2 videos every model has; left out: clip3."),
            std::string::npos)
      << r.output;
  // The others' own files still hold every video they have.
  EXPECT_TRUE(fs::is_regular_file(dir / "cmp/tracker/clip3.csv"));
  EXPECT_FALSE(fs::exists(dir / "cmp/noise/clip3.csv"));
  // The statistics cover the two shared videos only, though scores.csv can hold more. With two
  // videos there is one degree of freedom, so this run reaches the tangent form of the t quantile.
  expectStatisticsOfScores(dir / "cmp", {"tracker", "edges", "noise", "centre"}, {"clip1", "clip2"},
                           "tracker", 0);
}

TEST_F(CompareTest, ShuffledNegativesFromOtherVideosChangeOnlyShuffledAuc) {
  // Two runs that differ in nothing but where the negatives come from, so any other change in the
  // scores would be a side effect.
  CommandResult r =
      runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --out same");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --sauc-negatives other-videos --out other");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Shuffled AUC's negatives: fixations of other videos of the dataset."),
            std::string::npos);
  const Json same = Json::parse(readFile(dir / "same/tracker/clip1.json"));
  const Json other = Json::parse(readFile(dir / "other/tracker/clip1.json"));
  // The record names the negatives only when they aren't the default ones, so files of ordinary
  // runs carry no extra key.
  EXPECT_FALSE(same.contains("sauc_negatives"));
  EXPECT_EQ(other["sauc_negatives"], "other_videos");
  for (const char* metric : kMetrics) {
    // For the shuffled AUC the sums must differ. For the other metrics the whole record is
    // compared, counts included.
    if (std::string(metric) == "sauc")
      EXPECT_NE(same["metrics"][metric]["sum"], other["metrics"][metric]["sum"]);
    else
      EXPECT_EQ(same["metrics"][metric], other["metrics"][metric]) << metric;
  }
}

TEST_F(CompareTest, ReportOfADatasetRun) {
  // A report can also be made from a folder that dataset mode wrote, with one model and therefore
  // no tests between rows.
  CommandResult r = runIn(dir.path(), kEval + " --pred models/tracker --gt maps --out ds");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " report ds");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string html = readFile(dir / "ds/report.html");
  EXPECT_NE(html.find("id=\"summary-table\""), std::string::npos);
  EXPECT_NE(html.find("id=\"video-means-nss\""), std::string::npos);
  // The 2 is the position of clip3, counted from 0. The page has no tests table, and its one row
  // is named after the folder.
  EXPECT_NE(html.find("id=\"frame-curves-2-nss\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"tests-table\""), std::string::npos);
  EXPECT_NE(readFile(dir / "ds/table.md").find("| ds "), std::string::npos)
      << readFile(dir / "ds/table.md");
  // The curves beside the page; no strips (no maps shown). Made again, the same.
  const std::string curves = readFile(dir / "ds/report/curves/2-3.svg");
  EXPECT_NE(curves.find("id=\"frame-curves-2-nss\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ds/report/strips"));
  // Making the report a second time over its own output must change nothing, so files it wrote
  // before aren't read as input.
  r = runIn(dir.path(), kEval + " report ds");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "ds/report.html"), html);
  EXPECT_EQ(readFile(dir / "ds/report/curves/2-3.svg"), curves);

  // The folder models exists but holds no summary of its own, so this checks a wrong folder, not
  // an absent one.
  r = runIn(dir.path(), kEval + " report models");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "No dataset.json in models (give a folder that dataset mode or compare wrote)\n");

  // The videos are those dataset.json merged: one named like compare's own
  // files is a video, a CSV it does not list is none, one it lists must be there.
  fs::rename(dir / "models/tracker/clip2", dir / "models/tracker/summary");
  // The ground truth is renamed along with the maps, since videos are matched by folder name;
  // otherwise the video would be on one side only.
  fs::rename(dir / "maps/clip2", dir / "maps/summary");
  r = runIn(dir.path(), kEval + " --pred models/tracker --gt maps --out ds2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A CSV put there by hand. The count of 3 videos below would be 4 if the report took every CSV
  // file in the folder for a video.
  std::ofstream(dir / "ds2/notes.csv") << "a,b\n";
  r = runIn(dir.path(), kEval + " report ds2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(readFile(dir / "ds2/report.html").find("Scores of ds2 on 3 videos"), std::string::npos);
  // In this folder summary.csv is the score file of the video named summary, so removing it leaves
  // a listed video without data.
  fs::remove(dir / "ds2/summary.csv");
  r = runIn(dir.path(), kEval + " report ds2");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "ds2/dataset.json lists summary, but ds2/summary.csv is missing\n");
}

// Every file of a folder and below, by its path relative to the folder.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
  // Gives the full contents keyed by relative path, so two folders, or one folder at two times,
  // can be compared both for which files exist and for their bytes.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path());
  return files;
}

// A comparison's report made again from its folder alone is the one compare
// wrote, byte for byte; a damaged record replaces nothing.
TEST_F(CompareTest, ReportOfAComparisonIsMadeAgainFromItsFolder) {
  // The reference, the choice of pairs, the Holm family and the seed all differ from their
  // defaults. A report made again with default settings would therefore not match, which shows
  // that the settings are read back from the folder.
  CommandResult r =
      runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --baseline centre --baseline humans --reference centre " +
                            "--tests all-pairs --holm all --seed 3 --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::map<std::string, std::string> written = filesUnder(dir / "cmp");
  ASSERT_TRUE(written.count("report/comparison.json"));
  // The files are deleted first so that they must be written anew; if they stayed, the comparison
  // below could pass on the old ones. scores.csv and the record remain, as they are what the
  // report is made from.
  for (const char* file : {"summary.csv", "tests.csv", "table.md", "table.tex", "report.html"})
    fs::remove(dir / ("cmp/" + std::string(file)));
  fs::remove_all(dir / "cmp/report/curves");
  r = runIn(dir.path(), kEval + " report cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("again from scores.csv and report/comparison.json"), std::string::npos)
      << r.output;
  const std::map<std::string, std::string> again = filesUnder(dir / "cmp");
  // Equal counts first, then each old file looked up by name: together they rule out both a
  // missing file and an extra one.
  ASSERT_EQ(again.size(), written.size());
  for (const auto& [file, text] : written) EXPECT_TRUE(again.at(file) == text) << file;

  // A record cut short: one line, and the report as it was.
  const std::string record = written.at("report/comparison.json");
  // Half of a JSON text is no longer valid JSON, as after a write that was broken off.
  std::ofstream(dir / "cmp/report/comparison.json") << record.substr(0, record.size() / 2);
  r = runIn(dir.path(), kEval + " report cmp");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("cmp/report/comparison.json is not the record of a comparison (", 0), 0u)
      << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  // The failed run must leave the last good page in place, so the record has to be read in full
  // before anything is replaced.
  EXPECT_EQ(readFile(dir / "cmp/report.html"), written.at("report.html"));
}

// scores.csv as (row, video, frame) -> its metric values in file order, each
// with its file.
struct ScoreRows {
  // Scores stay as text, so comparing two runs means equal digits, with no tolerance. The inner
  // map is ordered by frame number, and each list follows the order of metrics in the file.
  std::map<std::string, std::map<std::string, std::map<int, std::vector<std::string>>>> values;
  std::map<std::string, std::map<std::string, std::map<int, std::string>>> files;
  // The count checks come before at(), which would throw; a row or video that isn't there gives an
  // empty set instead, and the test then fails with a readable difference.
  std::set<int> frames(const std::string& row, const std::string& video) const {
    std::set<int> out;
    if (values.count(row) && values.at(row).count(video))
      for (const auto& entry : values.at(row).at(video)) out.insert(entry.first);
    return out;
  }
};

ScoreRows readScores(const std::string& path) {
  ScoreRows s;
  const auto rows = csvRows(path);
  for (size_t i = 1; i < rows.size(); ++i) {
    const int frame = std::stoi(rows[i][2]);
    s.values[rows[i][0]][rows[i][1]][frame].push_back(rows[i][5]);
    // Each frame has one line for each metric, all naming the same file, so writing the entry
    // again changes nothing.
    s.files[rows[i][0]][rows[i][1]][frame] = rows[i][3];
  }
  return s;
}

TEST_F(CompareTest, BaselinesScoreTheFramesEveryModelScoredByNumber) {
  const std::string command = kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                              models() + " --baseline centre --baseline humans --seed 3";
  // The run with complete maps comes first, before any file is deleted, and serves as the
  // yardstick for the frames that remain.
  CommandResult r = runIn(dir.path(), command + " --out full");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // edges starts late (at frame 3), noise misses frame 4 in the middle.
  for (const std::string& video : d.videos) {
    fs::remove(dir / ("models/edges/" + video + "/0001.png"));
    fs::remove(dir / ("models/edges/" + video + "/0002.png"));
    fs::remove(dir / ("models/noise/" + video + "/0004.png"));
  }
  r = runIn(dir.path(), command + " --out gaps");
  EXPECT_EQ(r.exitCode, 1) << r.output;  // frames on one side only
  // A new output folder, because the run before wrote its results to gaps even though it ended
  // with status 1.
  r = runIn(dir.path(), command + " --allow-missing --out gaps2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const ScoreRows full = readScores(dir / "full/scores.csv");
  const ScoreRows gaps = readScores(dir / "gaps2/scores.csv");
  for (const std::string& video : d.videos) {
    EXPECT_EQ(gaps.frames("tracker", video), (std::set<int>{1, 2, 3, 4, 5, 6})) << video;
    EXPECT_EQ(gaps.frames("edges", video), (std::set<int>{3, 4, 5, 6})) << video;
    EXPECT_EQ(gaps.frames("noise", video), (std::set<int>{1, 2, 3, 5, 6})) << video;
    // Pairing is by number. In this folder, once 0004.png is gone, the fifth file by position is
    // 0006.png, so a slip to pairing by position would show here.
    EXPECT_EQ(gaps.files.at("noise").at(video).at(5), "0005.png") << video;
    for (const std::string row : {"centre", "humans"}) {
      // The frames common to 1 to 6, 3 to 6, and 1, 2, 3, 5, 6. A baseline scored on frames that
      // some model lacks would be averaged over other material than the models.
      EXPECT_EQ(gaps.frames(row, video), (std::set<int>{3, 5, 6})) << row << " " << video;
      // Each frame scores as it does when every model has every frame.
      for (int frame : gaps.frames(row, video))
        EXPECT_EQ(gaps.values.at(row).at(video).at(frame), full.values.at(row).at(video).at(frame))
            << row << " " << video << " " << frame;
    }
    // A model's frames score as they do without its gap, but for the AUCs,
    // whose draws follow the frames the model has.
    for (int frame : {3, 5}) {
      const auto& a = gaps.values.at("noise").at(video).at(frame);
      const auto& b = full.values.at("noise").at(video).at(frame);
      // The first three values are auc_judd, auc_borji and sauc, which are skipped; the other four
      // have to match digit for digit.
      EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()),
                std::vector<std::string>(b.begin() + 3, b.end()))
          << video << " " << frame;
    }
  }
  // The baselines' own files hold the same frames.
  const auto centre = csvRows(dir / "gaps2/centre/clip1.csv");
  // The header and the three shared frames. The first column is the frame number, so the rows read
  // 3, 5, 6 and not 1, 2, 3.
  ASSERT_EQ(centre.size(), 4u);
  EXPECT_EQ(centre[1][0], "3");
  EXPECT_EQ(centre[3][0], "6");
}

TEST_F(CompareTest, EachModelItsOwnNumberingAndNamesWithSpaces) {
  // The tracker's maps again, numbered from 0 as Vistrel numbers its own.
  for (const std::string& video : d.videos) {
    // The same pictures under other names: 0001.png, the map of frame 1, becomes sm_00000.png. A
    // correct shift must therefore give this model the tracker's scores.
    fs::create_directories(dir / ("models/zero/" + video));
    for (int k = 0; k < d.frames; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "sm_%05d.png", k);
      fs::copy_file(dir / ("models/tracker/" + video + "/" + datasetName(k)),
                    dir / ("models/zero/" + video + "/" + name));
    }
  }
  // The single quote before the model's name is left open here. Each run closes it, either at once
  // or after adding the offset, so both share one command. The quotes keep the shell from
  // splitting the name at its space and brackets.
  const std::string command = kEval +
                              " compare --gt tables --frame-size 48x32 --first-frame 1"
                              " --model tracker=models/tracker --model edges=models/edges"
                              " --model 'Vistrel (ours)=models/zero:sm_";
  CommandResult r = runIn(dir.path(), command + "' --out plain");
  // Without an offset the maps start at 0 while the table starts at 1. The program stops with a
  // message, where scoring would pair each map with its neighbour's fixations.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Vistrel (ours)/clip1: The prediction maps are numbered from 0"),
            std::string::npos)
      << r.output;
  r = runIn(dir.path(), command + ",offset=1' --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fs::is_regular_file(dir / "cmp/Vistrel (ours)/clip2.csv"));
  EXPECT_TRUE(fs::is_regular_file(dir / "cmp/Vistrel (ours)/dataset.json"));
  const ScoreRows s = readScores(dir / "cmp/scores.csv");
  for (const std::string& video : d.videos) {
    // With offset=1 added to the file's number, map 0 meets frame 1. All seven scores agree as
    // text, so neither the row's name nor the file's name enters into the scores.
    EXPECT_EQ(s.values.at("Vistrel (ours)").at(video), s.values.at("tracker").at(video)) << video;
    EXPECT_EQ(s.files.at("Vistrel (ours)").at(video).at(1), "sm_00000.png") << video;
  }
  EXPECT_NE(readFile(dir / "cmp/table.md").find("Vistrel (ours)"), std::string::npos);
  expectStatisticsOfScores(dir / "cmp", {"tracker", "edges", "Vistrel (ours)"}, d.videos, "tracker",
                           0);
}

TEST_F(CompareTest, EachTableItsVideosFrameSize) {
  const std::string command =
      kEval + " compare --gt tables --first-frame 1" + models() + " --baseline centre";
  // One size for all videos is the yardstick; the other ways of giving the same size must lead to
  // the same scores.
  CommandResult r = runIn(dir.path(), command + " --frame-size 48x32 --out one");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Sizes from a file, from the videos, or the file and one size for the rest.
  writeFile(dir / "sizes.csv", "video,width,height\nclip1,48,32\nclip2,48,32\nclip3,48,32\n");
  // This file has \r\n line ends, an empty line in the middle and no entry for clip3. It is
  // accepted if --frame-size fills the gap, and refused further down when nothing does.
  writeFile(dir / "two.csv", "video,width,height\r\nclip1,48,32\r\n\r\nclip2,48,32\r\n");
  fs::create_directory(dir / "videos");
  for (const std::string& video : d.videos)
    writeTestVideo(dir / ("videos/" + video + ".avi"), d.frames, 48, 32);
  for (const std::string& sizes :
       {std::string("--frame-sizes sizes.csv --out a"), std::string("--videos videos --out b"),
        std::string("--frame-sizes two.csv --frame-size 48x32 --out c")}) {
    r = runIn(dir.path(), command + " " + sizes);
    ASSERT_EQ(r.exitCode, 0) << sizes << "\n" << r.output;
    // The last letter of the options is the output folder, a, b or c.
    const std::string out = sizes.substr(sizes.size() - 1);
    for (const char* file : {"scores.csv", "summary.csv", "tests.csv"})
      EXPECT_EQ(readFile(dir / ("one/" + std::string(file))),
                readFile(dir / (out + "/" + std::string(file))))
          << sizes << " " << file;
  }
  // The strips show the videos' frames under the maps.
  EXPECT_NE(readFile(dir / "b/report.html"), readFile(dir / "one/report.html"));

  // A video without a size, and sizes that are no sizes: one line naming
  // the file and line, status 1, nothing written.
  writeFile(dir / "bad1.csv", "video,width,height\nclip1,48,x\n");
  writeFile(dir / "bad2.csv", "video,w,h\nclip1,48,32\n");
  writeFile(dir / "bad3.csv", "video,width,height\nclip1,48,32\nclip1,64,32\n");
  writeFile(dir / "bad4.csv", "video,width,height\nclip1 48 32\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--frame-sizes two.csv",
       "The frame size of video clip3 is unknown (not in two.csv): its fixation table's pixels "
       "mean nothing without it"},
      {"--frame-sizes bad1.csv",
       "bad1.csv line 2: the height \"x\" is not a whole number from 1 to 16384"},
      {"--frame-sizes bad2.csv", "bad2.csv line 1: the header is not video,width,height"},
      {"--frame-sizes bad3.csv", "bad3.csv line 3: video clip1 is given a size twice"},
      {"--frame-sizes bad4.csv", "bad4.csv line 2: not video,width,height"},
      {"",
       "Fixation tables need the frame size of their videos: give --frame-sizes FILE "
       "(video,width,height), --videos DIR or, for videos of one size, --frame-size WxH"},
  };
  for (const auto& [args, line] : refused) {
    // All cases share one output name. That works only as long as none of them creates the folder,
    // which is checked after each.
    r = runIn(dir.path(), command + " " + args + " --out refused");
    EXPECT_EQ(r.exitCode, 1) << args;
    EXPECT_EQ(r.output, line + "\n") << args;
    EXPECT_FALSE(fs::exists(dir / "refused")) << args;
  }
}

TEST_F(CompareTest, NeverWritesAmongItsInputs) {
  // The target is relative to the link's own folder, so link leads to the dataset's tables. An
  // output path through it has to be resolved before it is compared with the inputs.
  ASSERT_EQ(symlink("tables", (dir / "link").c_str()), 0);
  fs::create_directory(dir / "old");
  // A table of frame sizes that happens to have the name of a file compare writes. With --out old
  // the run would replace its own input.
  writeFile(dir / "old/scores.csv", "video,width,height\nclip1,48,32\nclip2,48,32\nclip3,48,32\n");
  const std::string gt = "compare --gt tables --first-frame 1 --model noise=models/noise";
  struct Case {
    std::string args, line;
  };
  // The ways an output can land on an input: named directly, reached through a link, placed inside
  // a model's maps, formed from --out and a row's name (. and tables), or a single file with the
  // same name.
  const std::vector<Case> cases = {
      {gt + " --frame-size 48x32 --out tables",
       "compare would write tables, which is or lies inside the ground truth (tables), an input "
       "of the run: give another --out"},
      {gt + " --frame-size 48x32 --out link/cmp",
       "compare would write link/cmp, which is or lies inside the ground truth (tables), an "
       "input of the run: give another --out"},
      {gt + " --frame-size 48x32 --out models/noise/cmp",
       "compare would write models/noise/cmp, which is or lies inside model noise's maps "
       "(models/noise), an input of the run: give another --out"},
      {"compare --gt tables --first-frame 1 --model tables=models/noise --frame-size 48x32 "
       "--out .",
       "compare would write ./tables, which is or lies inside the ground truth (tables), an "
       "input of the run: give another --out"},
      {gt + " --frame-sizes old/scores.csv --out old",
       "compare would write old/scores.csv, which is or lies inside the frame sizes "
       "(old/scores.csv), an input of the run: give another --out"},
  };
  // The contents before the runs. Comparing them after each case shows that the refusal came
  // before the first write and not halfway.
  const std::string table = readFile(dir / "tables/clip1.csv");
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
    EXPECT_EQ(readFile(dir / "tables/clip1.csv"), table) << c.args;
    EXPECT_FALSE(fs::exists(dir / "tables/noise")) << c.args;
    EXPECT_FALSE(fs::exists(dir / "old/noise")) << c.args;
  }
  // A video named dataset would write over a row's own summary: refused
  // before any scoring.
  fs::copy_file(dir / "tables/clip1.csv", dir / "tables/dataset.csv");
  // The video needs both a table and a folder of maps to take part. Its per-video record would be
  // dataset.json in the row's folder, the name the row's summary has.
  fs::create_directory(dir / "models/noise/dataset");
  const CommandResult r = runIn(dir.path(), kEval + " " + gt + " --frame-size 48x32 --out d");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "A video named dataset would overwrite d/noise/dataset.json, the summary of the row: "
            "rename the video's folder or table\n");
  EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST_F(CompareTest, AnEarlierComparisonIsRefusedOrReplaced) {
  const std::string command =
      kEval + " compare --gt tables --frame-size 48x32 --first-frame 1 --out cmp";
  CommandResult r = runIn(dir.path(), command + models() + " --baseline centre");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A file beside the results that compare didn't write. It must still be there at the end, after
  // the folder has been cleared and filled again.
  writeFile(dir / "cmp/notes.txt", "mine");
  const std::string scores = readFile(dir / "cmp/scores.csv");
  // Again, with one model fewer: refused, nothing touched.
  const std::string two = " --model tracker=models/tracker --model edges=models/edges";
  // Fewer rows is the case where mixing would do harm: if the run simply wrote over the folder,
  // the noise and centre results would stay beside a comparison they aren't part of.
  r = runIn(dir.path(), command + two);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "cmp holds an earlier comparison (scores.csv, summary.csv, tests.csv and 8 more): "
            "--replace removes it, or give another --out\n");
  EXPECT_EQ(readFile(dir / "cmp/scores.csv"), scores);
  // A file of the user's own in a row's folder: --replace refuses too.
  writeFile(dir / "cmp/noise/plot.csv", "x,y\n");
  // Removal goes by what compare is known to write, not by folder. A stranger in a row's folder
  // stops it even with --replace, and the message names the file so that the user can move it.
  r = runIn(dir.path(), command + two + " --replace");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "cmp/noise holds plot.csv, not written by vistrel-eval: --replace removes only what "
            "compare wrote; move it, or give another --out\n");
  fs::remove(dir / "cmp/noise/plot.csv");
  // Nor does it remove a file of the user's among the report's strips.
  writeFile(dir / "cmp/report/strips/best.png", "mine");
  r = runIn(dir.path(), command + two + " --replace");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "cmp holds report/strips/best.png, not written by compare: --replace removes only "
            "what compare wrote; move it, or give another --out\n");
  // A strip that compare did write is still there, so the folder is checked as a whole before the
  // first file is removed.
  EXPECT_TRUE(fs::is_regular_file(dir / "cmp/report/strips/0.png"));
  fs::remove(dir / "cmp/report/strips/best.png");
  // --replace removes what compare wrote, and only that.
  r = runIn(dir.path(), command + two + " --replace");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The 59 files are 7 for each of four rows (a CSV and a JSON for each of three videos, and
  // dataset.json), 21 curves, 3 strips, report/comparison.json, and the scores, summary, tests,
  // two tables and page at the top. notes.txt isn't counted.
  EXPECT_EQ(lines(r.output)[0],
            "Removed an earlier comparison from cmp: 59 files (scores.csv, summary.csv, "
            "tests.csv and 8 more)");
  EXPECT_FALSE(fs::exists(dir / "cmp/noise"));
  EXPECT_FALSE(fs::exists(dir / "cmp/centre"));
  EXPECT_TRUE(fs::is_regular_file(dir / "cmp/edges/clip1.csv"));
  EXPECT_EQ(readFile(dir / "cmp/notes.txt"), "mine");
  EXPECT_EQ(readFile(dir / "cmp/scores.csv").find("noise"), std::string::npos);
}

TEST_F(CompareTest, EachStripIsWrittenOnceItsVideoIsScored) {
  // The centre's file of the last video cannot be written (a folder holds its
  // name): the run stops there, after the strips of the videos before it,
  // which no thumbnail waits in memory for; each of them whole, under its
  // own name, nothing half-written beside them.
  fs::create_directories(dir / "cmp/centre/clip3.csv");
  const CommandResult r =
      runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --baseline centre --baseline humans --out cmp");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The failure has to come from that blocked file and not from an earlier one, or the strips
  // listed below would prove nothing.
  EXPECT_NE(r.output.find("Cannot write cmp/centre/clip3.csv"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "cmp/report.html"));
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "cmp/report/strips"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The full list of names, so that a strip for the unfinished video or a leftover temporary file
  // fails the test as well.
  EXPECT_EQ(names, (std::vector<std::string>{"0.png", "1.png"}));
  for (const std::string& name : names) {
    const cv::Mat strip = cv::imread(dir / ("cmp/report/strips/" + name), cv::IMREAD_COLOR);
    // A picture that decodes and whose height divides into five equal rows is complete. The next
    // check matters too, since 0 % 5 is also 0 and an image that can't be read has no rows.
    EXPECT_EQ(strip.rows % 5, 0) << name;  // 3 models, 2 baselines
    EXPECT_GT(strip.rows, 0) << name;
  }
}

// The tracker's maps stretched to 0..255 on every frame, and the same maps as
// 16-bit PNG (times 257), float TIFF and float .npy (over 255): every map
// depth on one dataset. Their names need escaping in every table.
const std::vector<std::pair<std::string, std::string>> kDepthModels = {
    {"eight bit", "eight"}, {"sixteen", "sixteen"}, {"tiff <f4>", "tiff"}, {"npy|f4 & co", "npy"}};

void writeDepthModels(const std::string& root, const ComparisonDataset& d) {
  mkdir((root + "/depth").c_str(), 0755);
  for (const auto& [name, folder] : kDepthModels) mkdir((root + "/depth/" + folder).c_str(), 0755);
  for (const std::string& video : d.videos) {
    std::vector<cv::Mat> eight, sixteen, real;
    for (int k = 0; k < d.frames; ++k) {
      // Read back from the PNG file, so every depth starts from exactly the pixels that were
      // stored.
      const cv::Mat tracker = cv::imread(root + "/models/tracker/" + video + "/" + datasetName(k),
                                         cv::IMREAD_GRAYSCALE);
      cv::Mat e, w, f;
      // Stretches each frame so that its lowest value is 0 and its highest 255. The deeper copies
      // then span their own full range.
      cv::normalize(tracker, e, 0, 255, cv::NORM_MINMAX);
      // 257 is 65535 / 255, so 255 becomes 65535 and 128 becomes 32896. The 16-bit map is an exact
      // multiple of the 8-bit one, and no rounding comes between them.
      e.convertTo(w, CV_16U, 257);
      e.convertTo(f, CV_32F, 1 / 255.0);
      eight.push_back(e), sixteen.push_back(w), real.push_back(f);
    }
    writeMaps(root + "/depth/eight/" + video, eight, datasetName);
    writeMaps(root + "/depth/sixteen/" + video, sixteen, datasetName);
    writeMaps(root + "/depth/tiff/" + video, real,
              [](int k) { return datasetName(k).substr(0, 4) + ".tif"; });
    mkdir((root + "/depth/npy/" + video).c_str(), 0755);
    // These files are numbered 1.npy, 2.npy and so on without leading zeros, another naming that
    // has to pair with the table's frames.
    for (int k = 0; k < d.frames; ++k)
      writeNpy(root + "/depth/npy/" + video + "/" + std::to_string(k + 1) + ".npy", {real[k]});
  }
}

// The values of one attribute of every tag of the page that carries marker.
std::vector<std::string> attributes(const std::string& html, const std::string& marker,
                                    const std::string& attribute) {
  std::vector<std::string> out;
  // From each place where the marker stands, goes back to the < that opens its tag and then
  // forward to the attribute. The tag must carry the attribute, as the forward search doesn't stop
  // at the tag's end. A marker found twice in one tag gives the value twice.
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    const size_t start = html.rfind('<', at);
    const size_t a = html.find(attribute + "=\"", start);
    if (a == std::string::npos) continue;
    const size_t from = a + attribute.size() + 2;
    out.push_back(html.substr(from, html.find('"', from) - from));
  }
  return out;
}

TEST_F(CompareTest, MapsOfEveryDepthScoreAndShowAsTheirEightBitOriginal) {
  writeDepthModels(dir.path(), d);
  std::string models;
  // The names hold spaces, <, > , | and &, which the shell would act on, so each option is quoted
  // as a whole.
  for (const auto& [name, folder] : kDepthModels)
    models += " --model '" + name + "=depth/" + folder + "'";
  const std::string command = kEval +
                              " compare --gt tables --frame-size 48x32 --first-frame 1 "
                              "--no-jitter --baseline centre --baseline humans" +
                              models;
  CommandResult r = runIn(dir.path(), command + " --reference centre --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // Every frame's scores equal those of the 8-bit maps (to the float maps'
  // own precision: v / 255 in 24 bits).
  std::map<std::string, double> eight;  // video,frame,metric -> value
  const auto scores = csvRows(dir / "cmp/scores.csv");
  for (const auto& row : scores)
    if (row[0] == "eight bit") eight[row[1] + "," + row[2] + "," + row[4]] = number(row[5]);
  // Three videos, six frames and seven metrics, 126 values. The check makes sure that the lookups
  // below have a complete base.
  ASSERT_EQ(eight.size(), d.videos.size() * d.frames * 7);
  size_t compared = 0;
  for (const auto& row : scores) {
    // The header and the two baselines are passed over, as they have no 8-bit counterpart; what
    // remains are the three deeper copies.
    if (row[0] == "model" || row[0] == "eight bit" || row[0] == "centre" || row[0] == "humans")
      continue;
    const double expected = eight.at(row[1] + "," + row[2] + "," + row[4]);
    EXPECT_NEAR(number(row[5]), expected, 1e-6 * std::max(1.0, std::fabs(expected)))
        << row[0] << " " << row[1] << " " << row[2] << " " << row[4];
    ++compared;
  }
  // 3 times 126 is 378. Without this count, a model missing from scores.csv would go unnoticed,
  // because the loop checks only the rows it finds.
  EXPECT_EQ(compared, 3 * eight.size());

  // The ROC curves and every strip's thumbnails are those of the 8-bit maps.
  const std::string html = readFile(dir / "cmp/report.html");
  const size_t roc = html.find("<svg id=\"roc\"");
  ASSERT_NE(roc, std::string::npos);
  const std::string rocSvg = html.substr(roc, html.find("</svg>", roc) - roc);
  // Within the ROC drawing, the lines of that width are the curves, in row order. The humans
  // baseline has none, so there are five for six rows.
  const std::vector<std::string> curves = attributes(rocSvg, "stroke-width=\"2\"", "points");
  ASSERT_EQ(curves.size(), 5u);  // four models and centre
  for (size_t m = 1; m < 4; ++m) EXPECT_EQ(curves[m], curves[0]) << m;
  // The counterpart to the equalities above: centre's curve differs, so the equal strings aren't
  // just an empty or constant drawing.
  EXPECT_NE(curves[4], curves[0]);
  for (size_t v = 0; v < d.videos.size(); ++v) {
    const size_t at = html.find("id=\"strip-" + std::to_string(v) + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::string strip = html.substr(at, html.find("</details>", at) - at);
    const std::vector<std::string> images = attributes(strip, "<img", "data-src");
    ASSERT_EQ(images.size(), 1u) << v;
    // The page keeps the path in data-src and the picture in a file of its own beside the page.
    EXPECT_EQ(images[0], "report/strips/" + std::to_string(v) + ".png");
    // Six rows of four frames: the four 8-bit maps' rows alike.
    const cv::Mat picture = cv::imread(dir / ("cmp/" + images[0]), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty()) << v;
    ASSERT_EQ(picture.rows % 6, 0) << v;
    // Each row of the strip has the same height, so row m begins at m * h. The largest pixel
    // difference from the first row must be 0, so the thumbnails are identical whatever depth the
    // maps had.
    const int h = picture.rows / 6;
    for (int m = 1; m < 4; ++m)
      EXPECT_EQ(
          cv::norm(picture.rowRange(m * h, (m + 1) * h), picture.rowRange(0, h), cv::NORM_INF), 0)
          << v << " " << m;
  }

  // A baseline as the reference: every other row against centre.
  std::vector<std::string> rows;
  for (const auto& [name, folder] : kDepthModels) rows.push_back(name);
  // The baselines are appended in the order of the command line, and one of them is the reference
  // here, so the models are tested against a row that isn't a model.
  rows.push_back("centre");
  rows.push_back("humans");
  expectStatisticsOfScores(dir / "cmp", rows, d.videos, "centre", 0);

  // Every pair, Holm over every test at once.
  r = runIn(dir.path(), command + " --tests all-pairs --holm all --out pairs");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Tests: every pair of rows, paired over videos"), std::string::npos)
      << r.output;
  // Six rows give 15 pairs and, with seven metrics, 105 tests, all corrected as one family. The
  // reference is left empty because no row has that part here.
  expectStatisticsOfScores(dir / "pairs", rows, d.videos, "", 0, true, true);
}

TEST_F(CompareTest, TheTableSetsTheBaselinesApartAndEscapesNames) {
  writeDepthModels(dir.path(), d);
  // "tiff <f4>" the better of two, so that the bold falls on an escaped name.
  const CommandResult r =
      runIn(dir.path(), kEval +
                            " compare --gt tables --frame-size 48x32 --first-frame 1 "
                            "--model 'npy|f4 & co=models/noise' --model 'tiff <f4>=depth/tiff' "
                            "--baseline humans --baseline centre --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> md = lines(readFile(dir / "cmp/table.md"));
  // Two heading lines, two models, the line that sets the baselines apart, two baselines, an empty
  // line and the caption. The size is asserted because the lines are read by position from here
  // on.
  ASSERT_EQ(md.size(), 9u) << readFile(dir / "cmp/table.md");
  EXPECT_EQ(md[2].rfind("| npy\\|f4 \\& co | ", 0), 0u) << md[2];
  EXPECT_EQ(md[3].rfind("| tiff \\<f4\\> | **", 0), 0u) << md[3];
  EXPECT_EQ(md[4], "| *Baselines* | | | | | | | |");
  // The humans' scores are better than any model's on most metrics, yet not in bold.
  EXPECT_EQ(md[5].rfind("| humans | ", 0), 0u) << md[5];
  // The bold mark may not appear anywhere in a baseline's line, in any column, since baselines
  // take no part in the ranking.
  EXPECT_EQ(md[5].find("**"), std::string::npos) << md[5];
  EXPECT_EQ(md[6].find("**"), std::string::npos) << md[6];
  EXPECT_EQ(md[7], "");
  // The caption's numbers follow the run: three videos give 2 degrees of freedom and a root of 3.
  EXPECT_EQ(md[8],
            "Mean over the 3 videos ± half the width of its 95 % t interval (t(0.975, 2) · sd / "
            "√3); bold: the best model of each metric; baselines below, not ranked.");

  const std::string tex = readFile(dir / "cmp/table.tex");
  // In LaTeX the bar and the angle brackets need text commands and the ampersand a backslash, as a
  // bare & would start a new column.
  EXPECT_NE(tex.find("\nnpy\\textbar{}f4 \\& co & $"), std::string::npos) << tex;
  EXPECT_NE(tex.find("\ntiff \\textless{}f4\\textgreater{} & $\\mathbf{"), std::string::npos)
      << tex;
  EXPECT_NE(tex.find(" \\\\\n\\midrule\nhumans & $"), std::string::npos) << tex;
  EXPECT_NE(tex.find("\\bottomrule\n\\multicolumn{8}{l}{\\footnotesize Mean over the 3 videos "
                     "$\\pm$ half the width of its 95 \\% t interval"),
            std::string::npos)
      << tex;
  const std::string html = readFile(dir / "cmp/report.html");
  EXPECT_NE(html.find("tiff &lt;f4&gt;"), std::string::npos);
  EXPECT_NE(html.find("<tbody class=\"baselines\"><tr><th colspan=\"8\">Baselines</th></tr>"),
            std::string::npos);
  // The raw name may not occur anywhere in the page, not only in the table: one place without
  // escaping would put a stray tag into it.
  EXPECT_EQ(html.find("tiff <f4>"), std::string::npos);
}

TEST_F(CompareTest, StripsShowTheVideoFramesWhenTheVideosAreGiven) {
  fs::create_directory(dir / "videos");
  for (size_t v = 0; v < d.videos.size(); ++v) {
    // One plain colour for each frame, different from frame to frame, so each thumbnail has
    // something other than mid-grey beneath it. The writer closes at the end of the loop's body,
    // and the file is complete before it is read.
    cv::VideoWriter writer(dir / ("videos/" + d.videos[v] + ".avi"),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, d.size);
    ASSERT_TRUE(writer.isOpened());
    for (int k = 0; k < d.frames; ++k)
      writer.write(cv::Mat(d.size, CV_8UC3, cv::Scalar(40 * k, 255 - 40 * k, 30 * v)));
  }
  const std::string command = kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                              models() + " --videos videos --out ";
  CommandResult r = runIn(dir.path(), command + "with");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --out without");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string with = readFile(dir / "with/report.html");
  const std::string without = readFile(dir / "without/report.html");
  EXPECT_NE(with.find("blended half and half over the video's frame"), std::string::npos);
  EXPECT_NE(without.find("over mid-grey (the videos were not given)"), std::string::npos);
  // Every thumbnail (3 rows of 4 frames a strip) changes with the frame under it.
  for (size_t v = 0; v < d.videos.size(); ++v) {
    const std::string strip = "/report/strips/" + std::to_string(v) + ".png";
    const cv::Mat a = cv::imread(dir / ("with" + strip)), b = cv::imread(dir / ("without" + strip));
    ASSERT_FALSE(a.empty()) << v;
    ASSERT_EQ(a.size(), b.size()) << v;
    // Four frames across and three models down, so a cell is a quarter of the width and a third of
    // the height.
    const int w = a.cols / 4, h = a.rows / 3;
    for (int m = 0; m < 3; ++m)
      for (int i = 0; i < 4; ++i) {
        // The last two columns and rows of each cell are left out of the comparison. Equal sizes
        // are asserted above, as one rectangle is cut from both pictures.
        const cv::Rect cell(i * w, m * h, w - 2, h - 2);
        EXPECT_GT(cv::norm(a(cell), b(cell), cv::NORM_INF), 0) << v << " " << m << " " << i;
      }
  }

  // A video missing: said, status 1 (everything written); two files for one
  // video: refused before anything is written.
  fs::remove(dir / "videos/clip2.avi");
  // A missing video costs only the background of one strip, so the run finishes its files and
  // reports the gap through its status.
  r = runIn(dir.path(), command + "missing");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("clip2: no video in videos: its strip shows mid-grey under the maps\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(fs::is_regular_file(dir / "missing/report.html"));
  // The same content under a second extension: videos are matched by name without extension, so
  // clip1 is now ambiguous and nothing says which file to use.
  fs::copy_file(dir / "videos/clip1.avi", dir / "videos/clip1.mp4");
  r = runIn(dir.path(), command + "two");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output,
            "--videos videos holds two videos named clip1 (videos/clip1.avi, videos/clip1.mp4): "
            "keep one\n");
  EXPECT_FALSE(fs::exists(dir / "two"));
}

TEST_F(CompareTest, HumansScoreEveryMetricWithOneFixationAViewer) {
  // Each viewer's first fixation of each frame only, as per-viewer gaze gives them.
  for (const std::string& video : d.videos) {
    // All lines are read before the next statement opens the same file for writing, which empties
    // it.
    const std::vector<std::string> all = lines(readFile(dir / ("tables/" + video + ".csv")));
    std::ofstream out(dir / ("tables/" + video + ".csv"));
    std::set<std::string> seen;
    out << all[0] << "\n";
    for (size_t i = 1; i < all.size(); ++i) {
      // The frame is the text before the first comma and the viewer the text after the last;
      // together they form the key.
      const std::string frame = all[i].substr(0, all[i].find(','));
      const std::string viewer = all[i].substr(all[i].rfind(',') + 1);
      // insert reports whether the key is new, so the first line of each viewer and frame is kept
      // and later ones are dropped. The dataset gives each viewer two fixations a frame, so half
      // of the lines go.
      if (seen.insert(frame + "," + viewer).second) out << all[i] << "\n";
    }
  }
  const CommandResult r =
      runIn(dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" +
                            models() + " --baseline humans --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int rows = 0;
  for (const auto& row : csvRows(dir / "cmp/summary.csv"))
    if (row[0] == "humans") {
      ++rows;
      // Frame 3 has a single viewer and thus no humans score, but the other frames carry each
      // video's mean, and all three videos count.
      EXPECT_FALSE(std::isnan(number(row[2]))) << row[1];
      EXPECT_EQ(row[6], "3") << row[1];  // every video has a score
    }
  EXPECT_EQ(rows, 7);
}

// Memory follows the frames scored, not their numbers: a model's map numbered
// 99999999 beside its frames 1 to 6 is scored (its row in scores.csv, with no
// fixations) and the comparison, its baselines and its report made again all
// run within 1.5 GB (rows by frame number took gigabytes for the frames
// between; a row numbered from 10000000 on was dropped without a word).
TEST_F(CompareTest, MemoryFollowsTheFramesScored) {
  // A hard link costs no copy and gives the same picture a second number. No fixation table has
  // that frame, so the map has nothing to be scored against.
  ASSERT_EQ(link((dir / "models/tracker/clip1/0001.png").c_str(),
                 (dir / "models/tracker/clip1/99999999.png").c_str()),
            0);
  const std::string command = kEval +
                              " compare --gt tables --frame-size 48x32 --first-frame 1"
                              " --model tracker=models/tracker --model edges=models/edges"
                              " --baseline centre --baseline humans --threads 1 --out cmp";
  // The limit applies to the command's process alone. --allow-missing is needed because the far
  // frame exists on one side only.
  CommandResult r = runIn(dir.path(), memoryLimit(1500) + command + " --allow-missing");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string scores = readFile(dir / "cmp/scores.csv");
  EXPECT_NE(scores.find("\ntracker,clip1,99999999,99999999.png,nss,\n"), std::string::npos);
  EXPECT_NE(scores.find("\ntracker,clip1,6,0006.png,nss,"), std::string::npos);
  // Every other row is as without the map: the edges model, the baselines.
  const std::string report = readFile(dir / "cmp/report.html");
  // The report rebuilds its per-frame data from scores.csv, where the large number appears again,
  // so it runs under the same limit and has to give the same page.
  r = runIn(dir.path(), memoryLimit(1500) + kEval + " report cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "cmp/report.html"), report);
  fs::remove(dir / "models/tracker/clip1/99999999.png");
  r = runIn(dir.path(), command + " --replace");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string without;
  // Taking the far frame's lines out of the first run's scores must leave the second run's file
  // exactly, so the extra map shifts no other row and no random draw.
  for (const std::string& line : lines(scores))
    if (line.find(",99999999,") == std::string::npos) without += line + "\n";
  EXPECT_EQ(readFile(dir / "cmp/scores.csv"), without);
}

// The folder is empty for the first group, and the paths named in the commands don't exist. Each
// refusal must therefore come from reading the command line, before any input is looked for.
TEST(CompareCommandLine, Refusals) {
  TempDir dir;
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"compare --model a=x --out o", "compare needs --gt, the ground truth's root"},
      {"compare --gt g --out o",
       "compare needs at least one --model NAME=ROOT[:PREFIX][,offset=N]"},
      {"compare --gt g --model a=x", "compare needs --out, the folder to write into"},
      {"compare --gt g --model x --out o",
       "--model takes NAME=ROOT[:PREFIX][,offset=N], not \"x\""},
      {"compare --gt g --model a/b=x --out o",
       "Model name \"a/b\" may not hold '/' or a control character, nor start with '.' or '-'"},
      {"compare --gt g --model a=x --tests some --out o",
       "--tests takes reference or all-pairs, not \"some\""},
      {"compare --gt g --model a=x --holm each --out o",
       "--holm takes per-metric or all, not \"each\""},
      {"compare --gt g --model a=x --baseline middle --out o",
       "--baseline takes centre, prior or humans, not \"middle\""},
      {"compare --gt g --model a=x --baseline prior --baseline prior --out o",
       "--baseline prior is given twice"},
      {"compare --gt g --model a=x --sauc-negatives all --out o",
       "--sauc-negatives takes same-video or other-videos, not \"all\""},
      {"compare --gt g --model a=x --pred p --out o",
       "Unknown option --pred for compare (vistrel-eval --help lists the options)"},
      {"report", "report takes one folder: vistrel-eval report DIR"},
      {"compare --gt g --model a=x --pair-by position --pred-offset 1 --out o",
       "--pred-offset goes only with --pair-by number"},
      {"compare --gt g --model a=x,offset=1 --pair-by position --out o",
       "offset= of --model a goes only with --pair-by number"},
  };
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    // Status 2 marks a wrong command line. The output has to be the one line and nothing else, so
    // no usage text or second complaint may follow.
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
  }
  // Names that clash, and a reference that is no model, are command-line
  // errors (status 2); an empty ground truth is bad input (1). One line each.
  writeComparisonDataset(dir.path());
  fs::create_directory(dir / "empty");
  struct Refused {
    std::string args, line;
    // The expected status differs by case: 2 if the command contradicts itself, 1 if the data on
    // disk is at fault or needs a setting that wasn't given.
    int status;
  };
  const std::vector<Refused> refused = {
      {"compare --gt tables --model a=models/noise --model a=models/edges --out o",
       "The name a is given to two rows of the table", 2},
      {"compare --gt tables --model centre=models/noise --baseline centre --out o",
       "The name centre is given to two rows of the table", 2},
      {"compare --gt tables --model a=models/noise --reference b --out o",
       "--reference b is neither a model nor a baseline given", 2},
      {"compare --gt tables --model a=models/noise --reference prior --baseline centre --out o",
       "--reference prior is neither a model nor a baseline given", 2},
      {"compare --gt empty --model a=models/noise --out o",
       "Ground truth empty holds no video folder and no .csv table", 1},
      // Gaze folders: their rate, lift and frame size, and never beside map folders.
      {"compare --gt gaze --model a=models/noise --gaze-lift 0 --frame-size 48x32 --out o",
       "Gaze folders need the frame rate of their videos: give --fps F or --videos DIR", 1},
      {"compare --gt gaze --model a=models/noise --fps 25 --frame-size 48x32 --out o",
       "Gaze folders need --gaze-lift F: Vistrel's 0.1 moves calibrated gaze up by a tenth of the "
       "frame height (--gaze-lift 0.1 scores as Vistrel does), 0 takes the positions as recorded",
       1},
      {"compare --gt gaze --model a=models/noise --fps 25 --gaze-lift 0 --out o",
       "Gaze folders need the frame size of their videos: give --frame-sizes FILE "
       "(video,width,height), --videos DIR or, for videos of one size, --frame-size WxH",
       1},
      {"compare --gt tables --model a=models/noise --fps 25 --frame-size 48x32 --out o",
       "--fps goes only with gaze folders: tables holds fixation tables", 1},
      {"compare --gt mixed --model a=models/noise --out o",
       "Ground truth mixed holds video folders of gaze files (clip2) and of fixation maps "
       "(clip1): keep one form",
       1},
  };
  // The smallest inputs that are told apart by form: a video folder with a viewer's gaze file, and
  // beside it a root that mixes such a folder with one of fixation maps, linked from the dataset
  // instead of copied.
  fs::create_directories(dir / "gaze/clip1");
  std::ofstream(dir / "gaze/clip1/viewer1.csv") << "20;500000;500000\n";
  fs::create_directories(dir / "mixed/clip2");
  std::ofstream(dir / "mixed/clip2/viewer1.csv") << "20;500000;500000\n";
  fs::create_directory_symlink(fs::absolute(dir / "maps/clip1"), dir / "mixed/clip1");
  for (const Refused& c : refused) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
    // Every case writes to the same name, so a folder left by one of them would show at once.
    EXPECT_FALSE(fs::exists(dir / "o")) << c.args;
  }
  // A row's folder that links elsewhere is never written through.
  fs::create_directories(dir / "o");
  // The target lies outside the output folder and starts empty, so anything written through the
  // link would be found in it. The folder o is made only now, since the loop above requires that
  // it doesn't exist.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(fs::absolute(dir / "elsewhere"), dir / "o/a");
  const CommandResult r = runIn(dir.path(), kEval +
                                                " compare --gt tables --frame-size 48x32 "
                                                "--model a=models/noise --out o");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "o/a is a link: compare writes only into folders of its own; remove it, or "
            "give another --out\n");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace vistrel
