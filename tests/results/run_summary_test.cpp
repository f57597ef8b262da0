#include "results/run_summary.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "results/atomic_file.h"
#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

const double kNone = std::numeric_limits<double>::quiet_NaN();

// A summary with every field set, values that need all their digits.
RunSummary fullSummary() {
  RunSummary s;
  s.program = kProgramVistrel;
  s.settings.version = "Vistrel 1.2.0 (abc123)";
  s.video = "/data/clips/Megamind \"final\".avi";
  s.framesProcessed = 270;
  s.framesScored = 211;
  s.weights = Weights{0.1f + 0.2f, 1.0f / 3, 0.25f, 1e-45f};
  s.gtSigmaPixels = 14.4;
  s.settings.seed = 18446744073709551615ull;
  s.settings.jitter = false;
  for (int m = 0; m < kMetricCount; ++m)
    s.metrics[m] = {std::sqrt(2.0) / (m + 1), m == 2 ? kNone : 4.9e-324 * (m + 1), 211 - m,
                    std::exp(m + 0.5)};
  PooledSummary p;
  p.globalAuc = 0.8312345678901234;
  for (int v = 0; v < 256; ++v) {
    p.gazeHistogram[v] = 1000003ull * v;
    p.nonGazeHistogram[v] = (1ull << 40) + v;
  }
  s.pooled = p;
  s.wallSeconds = 12.345678901234567;
  return s;
}

template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameSummary(const RunSummary& a, const RunSummary& b) {
  EXPECT_EQ(a.program, b.program);
  EXPECT_EQ(a.settings.version, b.settings.version);
  EXPECT_EQ(a.video, b.video);
  EXPECT_EQ(a.prediction, b.prediction);
  EXPECT_EQ(a.groundTruth, b.groundTruth);
  EXPECT_EQ(a.framesProcessed, b.framesProcessed);
  EXPECT_EQ(a.framesScored, b.framesScored);
  ASSERT_EQ(a.weights.has_value(), b.weights.has_value());
  if (a.weights) {
    EXPECT_TRUE(sameBits(a.weights->w_globalContrast, b.weights->w_globalContrast));
    EXPECT_TRUE(sameBits(a.weights->w_gaussianDist, b.weights->w_gaussianDist));
    EXPECT_TRUE(sameBits(a.weights->w_face, b.weights->w_face));
    EXPECT_TRUE(sameBits(a.weights->w_movement, b.weights->w_movement));
  }
  EXPECT_EQ(a.settings.gtSigma, b.settings.gtSigma);
  EXPECT_TRUE(sameBits(a.gtSigmaPixels, b.gtSigmaPixels));
  EXPECT_EQ(a.settings.density, b.settings.density);
  EXPECT_EQ(a.settings.seed, b.settings.seed);
  EXPECT_EQ(a.settings.jitter, b.settings.jitter);
  for (int m = 0; m < kMetricCount; ++m) {
    EXPECT_TRUE(sameBits(a.metrics[m].mean, b.metrics[m].mean)) << kMetricNames[m];
    EXPECT_TRUE(sameBits(a.metrics[m].std, b.metrics[m].std)) << kMetricNames[m];
    EXPECT_EQ(a.metrics[m].count, b.metrics[m].count);
    EXPECT_TRUE(sameBits(a.metrics[m].sum, b.metrics[m].sum)) << kMetricNames[m];
  }
  ASSERT_EQ(a.pooled.has_value(), b.pooled.has_value());
  if (a.pooled) {
    EXPECT_TRUE(sameBits(a.pooled->globalAuc, b.pooled->globalAuc));
    EXPECT_EQ(a.pooled->gazeHistogram, b.pooled->gazeHistogram);
    EXPECT_EQ(a.pooled->nonGazeHistogram, b.pooled->nonGazeHistogram);
  }
  EXPECT_TRUE(sameBits(a.wallSeconds, b.wallSeconds));
  EXPECT_EQ(a.completed, b.completed);
}

TEST(RunSummaryJson, RoundTripsExactly) {
  RunSummary evalRun = fullSummary();
  evalRun.program = kProgramEval;
  evalRun.video.reset();
  evalRun.weights.reset();
  evalRun.pooled.reset();
  evalRun.prediction = "maps/model-a";
  evalRun.groundTruth = "datasets/dhf1k";
  evalRun.settings.gtSigma = 12.5;
  evalRun.settings.density = "dataset";
  RunSummary stopped = fullSummary();
  stopped.completed = false;
  for (const RunSummary& s : {fullSummary(), evalRun, stopped}) {
    TempDir dir;
    std::string err;
    ASSERT_TRUE(writeRunSummary(dir / "run.json", s, &err)) << err;
    RunSummary back;
    ASSERT_TRUE(readRunSummary(dir / "run.json", &back, &err)) << err;
    expectSameSummary(s, back);
  }
}

TEST(RunSummaryJson, TheFieldsAUserReads) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunSummary(fullSummary()));
  EXPECT_EQ(j["program"], "Vistrel");
  EXPECT_EQ(j["video"], "/data/clips/Megamind \"final\".avi");
  EXPECT_FALSE(j.contains("prediction"));
  EXPECT_EQ(j["gt_sigma"], "auto");
  EXPECT_EQ(j["gt_sigma_pixels"], 14.4);
  EXPECT_EQ(j["weights"]["faces"], 0.25);
  // A 32-bit weight as the double it is.
  EXPECT_EQ(j["weights"]["distribution"], static_cast<double>(1.0f / 3));
  EXPECT_EQ(j["completed"], true);
  EXPECT_EQ(j["seed"], 18446744073709551615ull);
  EXPECT_EQ(j["jitter"], false);
  EXPECT_EQ(j["frames_scored"], 211);
  std::vector<std::string> names;
  for (const auto& [name, value] : j["metrics"].items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"}));
  EXPECT_TRUE(j["metrics"]["sauc"]["std"].is_null());
  EXPECT_EQ(j["metrics"]["kld"]["count"], 205);
  EXPECT_EQ(j["pooled"]["gaze_histogram"].size(), 256u);
  EXPECT_EQ(j["pooled"]["non_gaze_histogram"][255], (1ull << 40) + 255);
}

TEST(RunSummaryJson, BadFilesNameWhatIsWrong) {
  const std::string good = formatRunSummary(fullSummary());
  // Edits of the good text and the message each must give.
  struct Case {
    std::string from, to, message;
  };
  const std::vector<Case> cases = {
      {"\"program\": \"Vistrel\"", "\"program\": \"Other\"",
       "field \"program\" is \"Other\", not \"Vistrel\" or \"vistrel-eval\""},
      {"\"seed\": 18446744073709551615", "\"seed\": -1",
       "field \"seed\" is not a non-negative integer"},
      {"\"frames_processed\": 270", "\"frames_processed\": 270.5",
       "field \"frames_processed\" is not a non-negative integer"},
      {"\"jitter\": false", "\"jitter\": \"no\"", "field \"jitter\" is not true or false"},
      {"\"gt_sigma\": \"auto\"", "\"gt_sigma\": \"wide\"",
       "field \"gt_sigma\" is not \"auto\" or a number"},
      {"\"density\": \"fixations\"", "\"density\": \"blurred\"",
       "field \"density\" is \"blurred\", not \"fixations\" or \"dataset\""},
      // A text from the file is shown on one line, and not at any length.
      {"\"density\": \"fixations\"", "\"density\": \"two\\nlines" + std::string(70, 'x') + "\"",
       "field \"density\" is \"two\\nlines" + std::string(51, 'x') +
           "...\", not \"fixations\" or \"dataset\""},
      {"\"video\":", "\"movie\":", "missing field \"video\""},
      {"\"cc\":", "\"CC\":", "missing field \"metrics.cc\""},
      {"\"wall_seconds\":", "\"wall_time\":", "missing field \"wall_seconds\""},
      {"\"faces\": 0.25", "\"faces\": \"0.25\"", "field \"weights.faces\" is not a number"},
      {"\"gaze_histogram\": [\n      0,", "\"gaze_histogram\": [",
       "\"pooled.gaze_histogram\" has 255 entries, not 256"},
      {"\"gaze_histogram\": [\n      0,", "\"gaze_histogram\": [\n      -4,",
       "field \"pooled.gaze_histogram[0]\" is not a non-negative integer"},
      {"\"metrics\": {", "\"metrics\": [], \"x\": {", "field \"metrics\" is not an object"},
      {"\"wall_seconds\": 12.345678901234567", "\"wall_seconds\": 12.3e400",
       "not JSON: number overflow parsing '12.3e400'"},
      {"\"completed\": true\n}", "\"completed\": true",
       "not JSON: parse error at line 583, column 1: syntax error while parsing object - "
       "unexpected end of input; expected '}'"},
      {"\"completed\": true", "\"completed\": 1", "field \"completed\" is not true or false"},
      {"\"faces\": 0.25", "\"faces\": 1e39",
       "field \"weights.faces\" is beyond the range of a weight"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    RunSummary s;
    std::string err;
    EXPECT_FALSE(parseRunSummary(text, "runs/a.json", &s, &err)) << c.from;
    EXPECT_EQ(err, "runs/a.json: " + c.message);
    EXPECT_EQ(err.find('\n'), std::string::npos);
  }
  RunSummary s;
  std::string err;
  EXPECT_FALSE(parseRunSummary("[1, 2]", "b.json", &s, &err));
  EXPECT_EQ(err, "b.json: not a run summary (no JSON object at the top)");
  // vistrel-eval summaries name the maps they scored.
  nlohmann::json eval = nlohmann::json::parse(good);
  eval["program"] = "vistrel-eval";
  eval["prediction"] = "maps";
  EXPECT_FALSE(parseRunSummary(eval.dump(), "c.json", &s, &err));
  EXPECT_EQ(err, "c.json: missing field \"ground_truth\"");
  EXPECT_FALSE(readRunSummary("/nonexistent/run.json", &s, &err));
  EXPECT_EQ(err, "Cannot read /nonexistent/run.json: No such file or directory");
}

TEST(RunSummaryJson, EveryFieldKeepsItsPlaceAndCompletedComesLast) {
  // The keys in the order every earlier version wrote them, then the one
  // field added since: a summary's bytes move only at its end.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunSummary(fullSummary()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "version", "video", "frames_processed",
                                            "frames_scored", "weights", "gt_sigma",
                                            "gt_sigma_pixels", "density", "seed", "jitter",
                                            "metrics", "pooled", "wall_seconds", "completed"}));
}

TEST(RunSummaryJson, SummariesFromBeforeCompletedAreCompleted) {
  for (const bool completed : {true, false}) {
    RunSummary s = fullSummary();
    s.completed = completed;
    std::string text = formatRunSummary(s);
    const std::string field = std::string(",\n  \"completed\": ") + (completed ? "true" : "false");
    const size_t at = text.find(field);
    ASSERT_NE(at, std::string::npos);
    RunSummary back;
    std::string err;
    ASSERT_TRUE(parseRunSummary(text, "new.json", &back, &err)) << err;
    EXPECT_EQ(back.completed, completed);
    text.erase(at, field.size());
    ASSERT_TRUE(parseRunSummary(text, "old.json", &back, &err)) << err;
    EXPECT_TRUE(back.completed);
  }
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(writeFileAtomically(dir / "scores.csv", "old\n", &err)) << err;
  ASSERT_TRUE(writeFileAtomically(dir / "scores.csv", "new\n", &err)) << err;
  EXPECT_EQ(readFile(dir / "scores.csv"), "new\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"scores.csv"});

  EXPECT_FALSE(writeFileAtomically(dir / "missing/scores.csv", "x", &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "missing/scores.csv") + ": No such file or directory");
  // A folder in the way of the final name: the temporary file is removed.
  ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
  EXPECT_FALSE(writeFileAtomically(dir / "taken", "x", &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "taken") + ": Is a directory");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"scores.csv", "taken"}));
  EXPECT_FALSE(writeRunSummary(dir / "missing/run.json", fullSummary(), &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "missing/run.json") + ": No such file or directory");
}

TEST(MetricFiles, RowsThenSummaryUnderThePrefixInAFolderMadeForThem) {
  TempDir dir;
  ScoreTable table;
  FrameScores one;
  one.fixations = 2;
  one.aucJudd = 0.75;
  table.add(4, one);
  table.add(1, FrameScores());
  const RunSummary s = fullSummary();
  std::string err;
  ASSERT_TRUE(writeMetricFiles(dir / "new/deeper/run", table, s, &err)) << err;
  EXPECT_EQ(readFile(dir / "new/deeper/run.csv"), table.csv());
  EXPECT_EQ(readFile(dir / "new/deeper/run.json"), formatRunSummary(s));
  EXPECT_EQ(entries(dir / "new/deeper"), (std::vector<std::string>{"run.csv", "run.json"}));

  // A file where the folder should be: one line naming it, nothing written.
  std::ofstream(dir / "taken") << "";
  EXPECT_FALSE(writeMetricFiles(dir / "taken/run", table, s, &err));
  EXPECT_EQ(err, "Metrics folder cannot be created: " + (dir / "taken") + " (Not a directory)");
  // The rows cannot be written: no summary says they are there.
  ASSERT_EQ(mkdir((dir / "rows.csv").c_str(), 0755), 0);
  EXPECT_FALSE(writeMetricFiles(dir / "rows", table, s, &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "rows.csv") + ": Is a directory");
  EXPECT_FALSE(testing_support::fileExists(dir / "rows.json"));
}

}  // namespace
}  // namespace vistrel
