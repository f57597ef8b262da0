// End to end: vistrel-eval compare and report as a user runs them, on a small
// dataset drawn here (three videos, three viewers, three models), with the
// statistics of its files recomputed here from scores.csv alone.
#include <gtest/gtest.h>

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

const std::string kEval = VISTREL_EVAL_BINARY;
const char* const kMetrics[] = {"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"};

// A CSV file as rows of fields (no quoted fields in these files), header first.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(readFile(path))) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

double number(const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); }

void expectClose(double expected, double actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
    return;
  }
  EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// The statistics of the issue, written out again from their definitions.
struct Independent {
  static double mean(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v;
    return s / x.size();
  }
  static double sd(const std::vector<double>& x) {
    const double m = mean(x);
    double s = 0;
    for (double v : x) s += (v - m) * (v - m);
    return std::sqrt(s / (x.size() - 1));
  }
  // Student's t quantile at 0.975 in closed form for 1 and 2 degrees of freedom.
  static double t975(int dof) {
    if (dof == 1) return std::tan(M_PI * 0.475);
    return 0.95 / std::sqrt(2 * 0.975 * 0.025);
  }
  // SplitMix64 with Lemire's bounded draw.
  struct Rng {
    uint64_t state;
    uint64_t next() {
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) {
      for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
        if (static_cast<uint64_t>(m) >= (0 - n) % n) return static_cast<uint64_t>(m >> 64);
      }
    }
  };
  static double quantile(const std::vector<double>& sorted, double q) {
    const double h = (sorted.size() - 1) * q;
    const size_t j = static_cast<size_t>(std::floor(h));
    if (j + 1 >= sorted.size()) return sorted[j];
    return sorted[j] + (h - j) * (sorted[j + 1] - sorted[j]);
  }
  static std::pair<double, double> bootstrap(const std::vector<double>& d, uint64_t seed) {
    Rng rng{seed};
    std::vector<double> means;
    for (int b = 0; b < 10000; ++b) {
      double s = 0;
      for (size_t i = 0; i < d.size(); ++i) s += d[rng.below(d.size())];
      means.push_back(s / d.size());
    }
    std::sort(means.begin(), means.end());
    return {quantile(means, 0.025), quantile(means, 0.975)};
  }
  // Exact two-sided signed-rank p over every sign pattern (few videos here).
  static double wilcoxon(std::vector<double> d) {
    d.erase(std::remove(d.begin(), d.end(), 0.0), d.end());
    const size_t n = d.size();
    if (n == 0) return 1;
    std::vector<double> rank(n);
    for (size_t i = 0; i < n; ++i) {
      double below = 0, equal = 0;
      for (size_t j = 0; j < n; ++j) {
        below += std::fabs(d[j]) < std::fabs(d[i]);
        equal += std::fabs(d[j]) == std::fabs(d[i]);
      }
      rank[i] = below + (equal + 1) / 2;
    }
    double t = 0;
    for (size_t i = 0; i < n; ++i) t += d[i] > 0 ? rank[i] : 0;
    double low = 0, high = 0;
    for (uint64_t signs = 0; signs < (uint64_t{1} << n); ++signs) {
      double s = 0;
      for (size_t i = 0; i < n; ++i) s += (signs >> i & 1) ? rank[i] : 0;
      low += s <= t;
      high += s >= t;
    }
    const double all = std::ldexp(1.0, static_cast<int>(n));
    return std::min(1.0, 2 * std::min(low / all, high / all));
  }
  static std::vector<double> holm(const std::vector<double>& p) {
    std::vector<size_t> order(p.size());
    for (size_t i = 0; i < p.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    std::vector<double> out(p.size());
    double running = 0;
    for (size_t i = 0; i < order.size(); ++i) {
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
  const auto scores = csvRows(dir + "/scores.csv");
  ASSERT_FALSE(scores.empty());
  EXPECT_EQ(scores[0],
            (std::vector<std::string>{"model", "video", "frame", "file", "metric", "value"}));
  for (size_t i = 1; i < scores.size(); ++i) {
    ASSERT_EQ(scores[i].size(), 6u) << i;
    if (!scores[i][5].empty())
      values[scores[i][0]][scores[i][4]][scores[i][1]].push_back(number(scores[i][5]));
  }
  std::map<std::string, std::map<std::string, std::vector<double>>>
      means;  // [model][metric][video]
  for (const std::string& model : rowsOrder)
    for (const char* metric : kMetrics)
      for (const std::string& video : videos) {
        const std::vector<double>& x = values[model][metric][video];
        means[model][metric].push_back(x.empty() ? std::nan("") : Independent::mean(x));
      }

  const auto summary = csvRows(dir + "/summary.csv");
  ASSERT_EQ(summary.size(), 1 + rowsOrder.size() * 7);
  EXPECT_EQ(summary[0],
            (std::vector<std::string>{"model", "metric", "video_mean", "video_std", "ci_low",
                                      "ci_high", "videos", "frame_mean", "frames"}));
  size_t row = 1;
  for (const std::string& model : rowsOrder)
    for (const char* metric : kMetrics) {
      const std::vector<std::string>& r = summary[row++];
      ASSERT_EQ(r[0], model);
      ASSERT_EQ(r[1], metric);
      std::vector<double> m;
      for (double v : means[model][metric])
        if (!std::isnan(v)) m.push_back(v);
      const std::string what = model + " " + metric;
      EXPECT_EQ(std::stoll(r[6]), static_cast<long long>(m.size())) << what;
      expectClose(Independent::mean(m), number(r[2]), what + " video_mean");
      if (m.size() < 2) continue;
      const double sd = Independent::sd(m);
      const double h = Independent::t975(static_cast<int>(m.size()) - 1) * sd / std::sqrt(m.size());
      expectClose(sd, number(r[3]), what + " video_std");
      expectClose(Independent::mean(m) - h, number(r[4]), what + " ci_low");
      expectClose(Independent::mean(m) + h, number(r[5]), what + " ci_high");
      std::vector<double> frames;
      for (const std::string& video : videos)
        for (double v : values[model][metric][video]) frames.push_back(v);
      expectClose(Independent::mean(frames), number(r[7]), what + " frame_mean");
      EXPECT_EQ(std::stoll(r[8]), static_cast<long long>(frames.size())) << what;
    }

  std::vector<std::pair<std::string, std::string>> pairs;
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
      for (size_t v = 0; v < videos.size(); ++v) {
        const double a = means[model][metric][v], b = means[other][metric][v];
        if (!std::isnan(a) && !std::isnan(b)) d.push_back(a - b);
      }
      EXPECT_EQ(std::stoll(r[3]), static_cast<long long>(d.size())) << what;
      ASSERT_FALSE(d.empty()) << what;
      expectClose(Independent::mean(d), number(r[4]), what + " mean_difference");
      const auto [low, high] = Independent::bootstrap(d, seed);
      expectClose(low, number(r[5]), what + " ci_low");
      expectClose(high, number(r[6]), what + " ci_high");
      const std::string family = holmAll ? "" : metric;
      p[family].push_back(Independent::wilcoxon(d));
      rowOf[family].push_back(row++);
      expectClose(p[family].back(), number(r[7]), what + " wilcoxon_p");
    }
  }
  for (const auto& [family, values] : p) {
    const std::vector<double> holm = Independent::holm(values);
    for (size_t i = 0; i < holm.size(); ++i)
      expectClose(holm[i], number(tests[rowOf[family][i]][8]),
                  "holm_p of row " + std::to_string(rowOf[family][i]));
  }
}

class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { writeComparisonDataset(dir.path()); }
  TempDir dir;
  ComparisonDataset d;
  std::string models(const std::string& prefix = "models/") const {
    std::string text;
    for (const std::string& m : d.models) text += " --model " + m + "=" + prefix + m;
    return text;
  }
};

TEST_F(CompareTest, WritesEveryFileAndItsStatisticsFollowFromTheScores) {
  const CommandResult r = runIn(
      dir.path(), kEval + " compare --gt tables --frame-size 48x32 --first-frame 1" + models() +
                      " --baseline centre --baseline prior --baseline humans --seed 5 "
                      "--threads 2 --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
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

  // What it says: the videos compared, the negatives, the weak tests, and the table last.
  EXPECT_NE(r.output.find("Compared over the 3 videos every model has.\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Shuffled AUC's negatives: other frames of the same video."),
            std::string::npos);
  EXPECT_NE(r.output.find("With 3 videos (fewer than 6) the tests have little power"),
            std::string::npos);
  const std::string table = readFile(dir / "cmp/table.md");
  ASSERT_GE(r.output.size(), table.size());
  EXPECT_EQ(r.output.substr(r.output.size() - table.size() - 1), table + "\n");
  for (const std::string& row : rows) EXPECT_NE(table.find(row), std::string::npos) << row;
  EXPECT_NE(table.find("KLD ↓"), std::string::npos);

  // scores.csv names each model's map file; the baselines have none.
  const std::string scores = readFile(dir / "cmp/scores.csv");
  EXPECT_NE(scores.find("\ntracker,clip2,3,0004.png,nss,"), std::string::npos);
  EXPECT_NE(scores.find("\nhumans,clip2,3,,nss,"), std::string::npos);
  // The humans row: no score on frame 2, which one viewer alone saw.
  EXPECT_NE(scores.find("\nhumans,clip1,2,,nss,\n"), std::string::npos);

  expectStatisticsOfScores(dir / "cmp", rows, d.videos, "tracker", 5);

  // A better model is better: the tracker's NSS beats noise and centre.
  const auto summary = csvRows(dir / "cmp/summary.csv");
  std::map<std::string, double> nss;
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
  for (const char* file : {"scores.csv", "summary.csv", "tests.csv", "table.md", "report.html"})
    EXPECT_EQ(readFile(dir / ("cmp/" + std::string(file))),
              readFile(dir / ("cmp2/" + std::string(file))))
        << file;
}

TEST_F(CompareTest, ModelFilesAreThoseOfDatasetModeAndHumansNeedViewers) {
  CommandResult r =
      runIn(dir.path(), kEval + " --pred models/edges --gt maps --out ds --threads 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " compare --gt maps" + models() + " --reference edges --out cmp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& video : d.videos)
    EXPECT_EQ(readFile(dir / ("ds/" + video + ".csv")),
              readFile(dir / ("cmp/edges/" + video + ".csv")))
        << video;
  EXPECT_EQ(readFile(dir / "ds/dataset.json"), readFile(dir / "cmp/edges/dataset.json"));
  expectStatisticsOfScores(dir / "cmp", d.models, d.videos, "edges", 0);

  // Fixation maps do not say who looked: the humans baseline is refused, nothing written.
  r = runIn(dir.path(), kEval + " compare --gt maps" + models() + " --baseline humans --out h");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.output).size(), 1u) << r.output;
  EXPECT_EQ(r.output.rfind("The humans baseline needs each fixation's viewer", 0), 0u) << r.output;
  EXPECT_FALSE(fs::exists(dir / "h"));
}

TEST_F(CompareTest, ComparesTheVideosEveryModelHas) {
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
  expectStatisticsOfScores(dir / "cmp", {"tracker", "edges", "noise", "centre"}, {"clip1", "clip2"},
                           "tracker", 0);
}

TEST_F(CompareTest, ShuffledNegativesFromOtherVideosChangeOnlyShuffledAuc) {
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
  EXPECT_FALSE(same.contains("sauc_negatives"));
  EXPECT_EQ(other["sauc_negatives"], "other_videos");
  for (const char* metric : kMetrics) {
    if (std::string(metric) == "sauc")
      EXPECT_NE(same["metrics"][metric]["sum"], other["metrics"][metric]["sum"]);
    else
      EXPECT_EQ(same["metrics"][metric], other["metrics"][metric]) << metric;
  }
}

TEST_F(CompareTest, ReportOfADatasetRun) {
  CommandResult r = runIn(dir.path(), kEval + " --pred models/tracker --gt maps --out ds");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " report ds");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string html = readFile(dir / "ds/report.html");
  EXPECT_NE(html.find("id=\"summary-table\""), std::string::npos);
  EXPECT_NE(html.find("id=\"video-means-nss\""), std::string::npos);
  EXPECT_NE(html.find("id=\"frame-curves-2-nss\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"tests-table\""), std::string::npos);
  EXPECT_NE(readFile(dir / "ds/table.md").find("| ds "), std::string::npos)
      << readFile(dir / "ds/table.md");

  r = runIn(dir.path(), kEval + " report models");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "No dataset.json in models (give a folder that dataset mode wrote)\n");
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
      const cv::Mat tracker = cv::imread(root + "/models/tracker/" + video + "/" + datasetName(k),
                                         cv::IMREAD_GRAYSCALE);
      cv::Mat e, w, f;
      cv::normalize(tracker, e, 0, 255, cv::NORM_MINMAX);
      e.convertTo(w, CV_16U, 257);
      e.convertTo(f, CV_32F, 1 / 255.0);
      eight.push_back(e), sixteen.push_back(w), real.push_back(f);
    }
    writeMaps(root + "/depth/eight/" + video, eight, datasetName);
    writeMaps(root + "/depth/sixteen/" + video, sixteen, datasetName);
    writeMaps(root + "/depth/tiff/" + video, real,
              [](int k) { return datasetName(k).substr(0, 4) + ".tif"; });
    mkdir((root + "/depth/npy/" + video).c_str(), 0755);
    for (int k = 0; k < d.frames; ++k)
      writeNpy(root + "/depth/npy/" + video + "/" + std::to_string(k + 1) + ".npy", {real[k]});
  }
}

// The values of one attribute of every tag of the page that carries marker.
std::vector<std::string> attributes(const std::string& html, const std::string& marker,
                                    const std::string& attribute) {
  std::vector<std::string> out;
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
  ASSERT_EQ(eight.size(), d.videos.size() * d.frames * 7);
  size_t compared = 0;
  for (const auto& row : scores) {
    if (row[0] == "model" || row[0] == "eight bit" || row[0] == "centre" || row[0] == "humans")
      continue;
    const double expected = eight.at(row[1] + "," + row[2] + "," + row[4]);
    EXPECT_NEAR(number(row[5]), expected, 1e-6 * std::max(1.0, std::fabs(expected)))
        << row[0] << " " << row[1] << " " << row[2] << " " << row[4];
    ++compared;
  }
  EXPECT_EQ(compared, 3 * eight.size());

  // The ROC curves and every strip's thumbnails are those of the 8-bit maps.
  const std::string html = readFile(dir / "cmp/report.html");
  const size_t roc = html.find("<svg id=\"roc\"");
  ASSERT_NE(roc, std::string::npos);
  const std::string rocSvg = html.substr(roc, html.find("</svg>", roc) - roc);
  const std::vector<std::string> curves = attributes(rocSvg, "stroke-width=\"2\"", "points");
  ASSERT_EQ(curves.size(), 5u);  // four models and centre
  for (size_t m = 1; m < 4; ++m) EXPECT_EQ(curves[m], curves[0]) << m;
  EXPECT_NE(curves[4], curves[0]);
  for (size_t v = 0; v < d.videos.size(); ++v) {
    const size_t at = html.find("id=\"strip-" + std::to_string(v) + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::string strip = html.substr(at, html.find("</div>", at) - at);
    const std::vector<std::string> images = attributes(strip, "<img", "src");
    ASSERT_EQ(images.size(), 6u * 4) << v;  // six rows, four frames
    for (size_t m = 1; m < 4; ++m)
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(images[4 * m + i], images[i]) << v << " " << m;
  }

  // A baseline as the reference: every other row against centre.
  std::vector<std::string> rows;
  for (const auto& [name, folder] : kDepthModels) rows.push_back(name);
  rows.push_back("centre");
  rows.push_back("humans");
  expectStatisticsOfScores(dir / "cmp", rows, d.videos, "centre", 0);

  // Every pair, Holm over every test at once.
  r = runIn(dir.path(), command + " --tests all-pairs --holm all --out pairs");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Tests: every pair of rows, paired over videos"), std::string::npos)
      << r.output;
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
  ASSERT_EQ(md.size(), 9u) << readFile(dir / "cmp/table.md");
  EXPECT_EQ(md[2].rfind("| npy\\|f4 \\& co | ", 0), 0u) << md[2];
  EXPECT_EQ(md[3].rfind("| tiff \\<f4\\> | **", 0), 0u) << md[3];
  EXPECT_EQ(md[4], "| *Baselines* | | | | | | | |");
  // The humans' scores are better than any model's on most metrics, yet not in bold.
  EXPECT_EQ(md[5].rfind("| humans | ", 0), 0u) << md[5];
  EXPECT_EQ(md[5].find("**"), std::string::npos) << md[5];
  EXPECT_EQ(md[6].find("**"), std::string::npos) << md[6];
  EXPECT_EQ(md[7], "");
  EXPECT_EQ(md[8],
            "Mean over the 3 videos ± half the width of its 95 % t interval (t(0.975, 2) · sd / "
            "√3); bold: the best model of each metric; baselines below, not ranked.");

  const std::string tex = readFile(dir / "cmp/table.tex");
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
  EXPECT_EQ(html.find("tiff <f4>"), std::string::npos);
}

TEST_F(CompareTest, StripsShowTheVideoFramesWhenTheVideosAreGiven) {
  fs::create_directory(dir / "videos");
  for (size_t v = 0; v < d.videos.size(); ++v) {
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
  // Every thumbnail changes with the frame under it.
  const std::vector<std::string> a = attributes(with, "<img", "src"),
                                 b = attributes(without, "<img", "src");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]) << i;

  // A video missing: said, status 1 (everything written); two files for one
  // video: refused before anything is written.
  fs::remove(dir / "videos/clip2.avi");
  r = runIn(dir.path(), command + "missing");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("clip2: no video in videos: its strip shows mid-grey under the maps\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(fs::is_regular_file(dir / "missing/report.html"));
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
    const std::vector<std::string> all = lines(readFile(dir / ("tables/" + video + ".csv")));
    std::ofstream out(dir / ("tables/" + video + ".csv"));
    std::set<std::string> seen;
    out << all[0] << "\n";
    for (size_t i = 1; i < all.size(); ++i) {
      const std::string frame = all[i].substr(0, all[i].find(','));
      const std::string viewer = all[i].substr(all[i].rfind(',') + 1);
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
      EXPECT_FALSE(std::isnan(number(row[2]))) << row[1];
      EXPECT_EQ(row[6], "3") << row[1];  // every video has a score
    }
  EXPECT_EQ(rows, 7);
}

TEST(CompareCommandLine, Refusals) {
  TempDir dir;
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"compare --model a=x --out o", "compare needs --gt, the ground truth's root"},
      {"compare --gt g --out o", "compare needs at least one --model NAME=ROOT[:PREFIX]"},
      {"compare --gt g --model a=x", "compare needs --out, the folder to write into"},
      {"compare --gt g --model x --out o", "--model takes NAME=ROOT[:PREFIX], not \"x\""},
      {"compare --gt g --model a/b=x --out o",
       "Model name \"a/b\" may not hold '/' or a control character, nor start with '.'"},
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
  };
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
  }
  // Names that clash, and a reference that is no model: one line, status 1.
  writeComparisonDataset(dir.path());
  fs::create_directory(dir / "empty");
  const std::vector<Case> refused = {
      {"compare --gt tables --model a=models/noise --model a=models/edges --out o",
       "The name a is given to two rows of the table"},
      {"compare --gt tables --model centre=models/noise --baseline centre --out o",
       "The name centre is given to two rows of the table"},
      {"compare --gt tables --model a=models/noise --reference b --out o",
       "--reference b is neither a model nor a baseline given"},
      {"compare --gt tables --model a=models/noise --reference prior --baseline centre --out o",
       "--reference prior is neither a model nor a baseline given"},
      {"compare --gt empty --model a=models/noise --out o",
       "Ground truth empty holds no video folder and no .csv table"},
  };
  for (const Case& c : refused) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
    EXPECT_FALSE(fs::exists(dir / "o")) << c.args;
  }
}

}  // namespace
}  // namespace vistrel
