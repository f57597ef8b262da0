/*
 * Checks run summaries as JSON: that they survive writing and reading to the bit, that their keys
 * keep their order, and that damaged or inconsistent ones are refused with a one-line message.
 * Most tests start from fullSummary, which parses without an error, and change one thing, so an
 * expected message has one cause. Edits of the text rely on the exact layout formatRunSummary
 * gives, while edits of the parsed object do not. The last tests cover the files themselves:
 * atomic replacement, and the CSV and JSON pair that writeMetricFiles puts under one prefix.
 */
#include "results/run_summary.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "results/atomic_file.h"
#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// Marks a value that does not exist. NaN is unequal even to itself, so fields that may hold it are
// compared with sameBits.
const double kNone = std::numeric_limits<double>::quiet_NaN();

// A summary with every field set, values that need all their digits.
RunSummary fullSummary() {
  RunSummary s;
  s.program = kProgramVistrel;
  s.settings.version = "Vistrel 1.2.0 (abc123)";
  // The quotes in the name must be escaped in the JSON text and come back as they were.
  s.video = "/data/clips/Megamind \"final\".avi";
  s.gaze = "/data/gaze/Megamind";
  // The counts must stay ordered, scored within processed and each metric's count within scored,
  // or the reader refuses the summary.
  s.framesProcessed = 270;
  s.framesScored = 211;
  s.framesLeftOut = 3;
  s.framesFlatPrediction = 2;
  s.framesEmptyDensity = 1;
  s.framesAnnounced = 300;
  // Values that a short decimal text would change: a rounded sum, a third, and the smallest
  // positive float. 0.25 is exact, so the tests can look for it in the text.
  s.weights = Weights{0.1f + 0.2f, 1.0f / 3, 0.25f, 1e-45f};
  s.gtSigmaPixels = 14.4;
  // The largest 64-bit value; a reader that went through a double would round it up to 2^64.
  s.settings.seed = 18446744073709551615ull;
  s.settings.jitter = false;
  s.gazeLift = 0.1;
  s.fixations = kGazeFixationsDefinition;
  // Consistent as a run writes them: the mean is sum / count, a deviation
  // from two scores on.
  for (int m = 0; m < kMetricCount; ++m) {
    // Gives each metric a mean of its own within its range. For cc, m is 4: sqrt(2) / 6 = 0.2357,
    // the number an error message below repeats.
    const double mean = std::sqrt(2.0) / (m + 2);
    // The metric at index 2, sauc, has a single score and so no deviation. The others count down
    // from 211, which leaves 205 for kld at index 6.
    const int64_t count = m == 2 ? 1 : 211 - m;
    // The deviations are small multiples of the smallest positive double, which are lost if the
    // text drops digits or the reader flushes them to 0.
    s.metrics[m] = {mean, m == 2 ? kNone : 4.9e-324 * (m + 1), count, mean * count};
  }
  PooledSummary p;
  p.globalAuc = 0.8312345678901234;
  for (int v = 0; v < 256; ++v) {
    // Entry 0 is 0, which the text edits of BadFilesNameWhatIsWrong look for at the start of the
    // list.
    p.gazeHistogram[v] = 1000003ull * v;
    // Counts beyond 32 bits, each different, so a narrowed or misplaced entry shows.
    p.nonGazeHistogram[v] = (1ull << 40) + v;
  }
  s.pooled = p;
  s.wallSeconds = 12.345678901234567;
  return s;
}

// Compares the bytes instead of the values: two NaNs of the same pattern are equal, while 0.0 and
// -0.0 differ. It suits plain numbers only, since padding bytes in a struct would be compared too.
template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares field by field, so a failure names the field that was lost. A field added to RunSummary
// must be added here as well, or the round trip no longer covers it.
void expectSameSummary(const RunSummary& a, const RunSummary& b) {
  EXPECT_EQ(a.program, b.program);
  EXPECT_EQ(a.settings.version, b.settings.version);
  EXPECT_EQ(a.video, b.video);
  EXPECT_EQ(a.prediction, b.prediction);
  EXPECT_EQ(a.groundTruth, b.groundTruth);
  EXPECT_EQ(a.gaze, b.gaze);
  EXPECT_EQ(a.predictionFolder, b.predictionFolder);
  EXPECT_EQ(a.predictionPrefix, b.predictionPrefix);
  EXPECT_EQ(a.groundTruthKind, b.groundTruthKind);
  EXPECT_EQ(a.densityMaps, b.densityMaps);
  EXPECT_EQ(a.pairing, b.pairing);
  EXPECT_EQ(a.framesProcessed, b.framesProcessed);
  EXPECT_EQ(a.framesScored, b.framesScored);
  EXPECT_EQ(a.framesLeftOut, b.framesLeftOut);
  EXPECT_EQ(a.framesFlatPrediction, b.framesFlatPrediction);
  EXPECT_EQ(a.framesEmptyDensity, b.framesEmptyDensity);
  // An assertion, since the block below reads both sides: with weights on one side only, the
  // function has to return here.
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
  EXPECT_EQ(a.gazeLift, b.gazeLift);
  EXPECT_EQ(a.fixations, b.fixations);
  for (int m = 0; m < kMetricCount; ++m) {
    EXPECT_TRUE(sameBits(a.metrics[m].mean, b.metrics[m].mean)) << kMetricNames[m];
    EXPECT_TRUE(sameBits(a.metrics[m].std, b.metrics[m].std)) << kMetricNames[m];
    EXPECT_EQ(a.metrics[m].count, b.metrics[m].count);
    EXPECT_TRUE(sameBits(a.metrics[m].sum, b.metrics[m].sum)) << kMetricNames[m];
  }
  // Ends the comparison for the same reason as with the weights: the block below reads both sides.
  ASSERT_EQ(a.pooled.has_value(), b.pooled.has_value());
  if (a.pooled) {
    EXPECT_TRUE(sameBits(a.pooled->globalAuc, b.pooled->globalAuc));
    EXPECT_EQ(a.pooled->gazeHistogram, b.pooled->gazeHistogram);
    EXPECT_EQ(a.pooled->nonGazeHistogram, b.pooled->nonGazeHistogram);
  }
  EXPECT_TRUE(sameBits(a.wallSeconds, b.wallSeconds));
  EXPECT_EQ(a.completed, b.completed);
  EXPECT_EQ(a.framesAnnounced, b.framesAnnounced);
  EXPECT_EQ(a.endedEarly, b.endedEarly);
}

TEST(RunSummaryJson, RoundTripsExactly) {
  // A summary as the evaluation program writes it: maps and ground truth are named, while the
  // video, the weights and the pooled part are absent.
  RunSummary evalRun = fullSummary();
  evalRun.program = kProgramEval;
  evalRun.video.reset();
  evalRun.framesAnnounced.reset();  // Vistrel's alone
  evalRun.weights.reset();
  evalRun.pooled.reset();
  evalRun.gaze.reset();
  evalRun.prediction = "maps/model-a/sm_";
  evalRun.predictionFolder = "maps/model-a";
  evalRun.predictionPrefix = "sm_";
  evalRun.groundTruth = "datasets/dhf1k/fixation";
  evalRun.groundTruthKind = "fixation maps";
  evalRun.densityMaps = "datasets/dhf1k/maps";
  evalRun.pairing = "position";
  // A sigma given as a number, where the other summaries leave it at "auto", so both forms go
  // through the reader.
  evalRun.settings.gtSigma = 12.5;
  // JSON has no NaN, so this must pass through the text in another form and still come back with
  // the same bits.
  evalRun.gtSigmaPixels = kNone;  // the dataset's density: no sigma used
  evalRun.settings.density = "dataset";
  // Summaries without gaze ground truth, or written before the lift was
  // recorded, have neither field.
  evalRun.gazeLift.reset();
  evalRun.fixations.reset();
  RunSummary stopped = fullSummary();
  stopped.completed = false;
  RunSummary endedEarly = fullSummary();
  endedEarly.endedEarly = true;
  RunSummary uncounted = fullSummary();  // a still image or a raw stream
  uncounted.framesAnnounced.reset();
  // A fresh folder for each summary, so that no read can find the file of the one before.
  for (const RunSummary& s : {fullSummary(), evalRun, stopped, endedEarly, uncounted}) {
    TempDir dir;
    std::string err;
    ASSERT_TRUE(writeRunSummary(dir / "run.json", s, &err)) << err;
    RunSummary back;
    ASSERT_TRUE(readRunSummary(dir / "run.json", &back, &err)) << err;
    // The bit comparison also shows that the decimal text carries enough digits for each double
    // and float.
    expectSameSummary(s, back);
  }
}

TEST(RunSummaryJson, TheFieldsAUserReads) {
  // An ordered object, since the metric names are compared as a list further down and a plain json
  // object would sort its keys.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunSummary(fullSummary()));
  EXPECT_EQ(j["program"], "Vistrel");
  EXPECT_EQ(j["video"], "/data/clips/Megamind \"final\".avi");
  EXPECT_FALSE(j.contains("prediction"));
  EXPECT_EQ(j["gt_sigma"], "auto");
  EXPECT_EQ(j["gt_sigma_pixels"], 14.4);
  // The weights are stored under words of their own: w_face appears as faces.
  EXPECT_EQ(j["weights"]["faces"], 0.25);
  // A 32-bit weight as the double it is.
  EXPECT_EQ(j["weights"]["distribution"], static_cast<double>(1.0f / 3));
  EXPECT_EQ(j["completed"], true);
  EXPECT_EQ(j["seed"], 18446744073709551615ull);
  EXPECT_EQ(j["jitter"], false);
  EXPECT_EQ(j["frames_scored"], 211);
  EXPECT_EQ(j["gaze_lift"], 0.1);
  EXPECT_EQ(j["fixations"], "per-viewer samples in the frame interval");
  std::vector<std::string> names;
  for (const auto& [name, value] : j["metrics"].items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"}));
  // sauc has one score only, so its missing deviation is written as null.
  EXPECT_TRUE(j["metrics"]["sauc"]["std"].is_null());
  EXPECT_EQ(j["metrics"]["kld"]["count"], 205);
  EXPECT_EQ(j["pooled"]["gaze_histogram"].size(), 256u);
  EXPECT_EQ(j["pooled"]["non_gaze_histogram"][255], (1ull << 40) + 255);
}

TEST(RunSummaryJson, BadFilesNameWhatIsWrong) {
  // The cases replace pieces of this text, so they depend on its spaces, line breaks and
  // indentation.
  const std::string good = formatRunSummary(fullSummary());
  // Edits of the good text and the message each must give.
  struct Case {
    std::string from, to, message;
  };
  // Some edits keep the text valid by moving the rest of the old value under an unused key "x", so
  // that the type is what is wrong. Dropping the first 0 of gaze_histogram leaves 255 entries. The
  // long density text is cut to 60 characters: 9 for two, the newline and lines, then 51 of the 70
  // x. A weight of 1e39 fits a double but not a float, whose largest value is about 3.4e38.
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
      {"\"gaze_lift\": 0.1", "\"gaze_lift\": \"0.1\"", "field \"gaze_lift\" is not a number"},
      {"\"fixations\": \"per-viewer", "\"fixations\": 3, \"x\": \"",
       "field \"fixations\" is not a string"},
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
      {"\"frames_without_density\": 1\n}", "\"frames_without_density\": 1",
       "not JSON: parse error at line 591, column 1: syntax error while parsing object - "
       "unexpected end of input; expected '}'"},
      {"\"completed\": true", "\"completed\": 1", "field \"completed\" is not true or false"},
      {"\"faces\": 0.25", "\"faces\": 1e39",
       "field \"weights.faces\" is beyond the range of a weight"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    // The first match is replaced. The quote before gaze_histogram in the search text keeps it
    // from matching inside non_gaze_histogram.
    const size_t at = text.find(c.from);
    // Without this a change of layout would leave the text unedited, and the failure below would
    // not say why.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    RunSummary s;
    std::string err;
    EXPECT_FALSE(parseRunSummary(text, "runs/a.json", &s, &err)) << c.from;
    EXPECT_EQ(err, "runs/a.json: " + c.message);
    // Holds for the text with a newline in it too, which must appear escaped.
    EXPECT_EQ(err.find('\n'), std::string::npos);
  }
  RunSummary s;
  std::string err;
  EXPECT_FALSE(parseRunSummary("[1, 2]", "b.json", &s, &err));
  EXPECT_EQ(err, "b.json: not a run summary (no JSON object at the top)");
  // vistrel-eval summaries name the maps they scored.
  nlohmann::json eval = nlohmann::json::parse(good);
  // The good summary under the other program's name, with a prediction but no ground truth, so the
  // latter is the first field found missing.
  eval["program"] = "vistrel-eval";
  eval["prediction"] = "maps";
  EXPECT_FALSE(parseRunSummary(eval.dump(), "c.json", &s, &err));
  EXPECT_EQ(err, "c.json: missing field \"ground_truth\"");
  EXPECT_FALSE(readRunSummary("/nonexistent/run.json", &s, &err));
  EXPECT_EQ(err, "Cannot read /nonexistent/run.json: No such file or directory");
  // Only a regular file of a summary's size is read: no device is read
  // without end, no FIFO waited on, no huge file held in memory.
  TempDir dir;
  // A FIFO without a writer: reading it would block the test.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  {
    // The inner block closes the stream, so the file is complete on disk before its size is
    // changed.
    std::ofstream huge(dir / "huge.json");
    huge << "{";
  }
  // Grows the file to one byte over the limit without writing the megabytes between, as the added
  // part reads as zeros.
  ASSERT_EQ(truncate((dir / "huge.json").c_str(), kMaxSummaryBytes + 1), 0);
  // Each line gives the kind of thing found instead of a summary. /dev/zero has no end, so a
  // reader that looked for one would not return.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/dev/zero", "Cannot read /dev/zero: a device, not a summary"},
      {dir / "fifo.json", "Cannot read " + (dir / "fifo.json") + ": a FIFO, not a summary"},
      {dir.path(), "Cannot read " + dir.path() + ": a folder, not a summary"},
      {dir / "huge.json",
       "Cannot read " + (dir / "huge.json") + ": larger than a summary can be (16 MB)"},
  };
  for (const auto& [path, line] : refused) {
    EXPECT_FALSE(readRunSummary(path, &s, &err)) << path;
    EXPECT_EQ(err, line);
  }
}

// Summaries that no run writes: counts above what they count, a mean that is
// not its sum over its count, a negative deviation, a key given twice, a
// dataset summary. Each is refused in one line; a mean within the rounding of
// its text is not.
TEST(RunSummaryJson, InconsistentSummariesAreRefused) {
  using Json = nlohmann::ordered_json;
  // Edited as an object rather than as text, so these cases do not depend on the layout.
  const Json good = Json::parse(formatRunSummary(fullSummary()));
  struct Case {
    // Changes a copy of the good summary in place.
    std::function<void(Json&)> edit;
    std::string message;  // empty: still read
  };
  // Each edit breaks one rule and keeps the others where it can. 271 and 212 are one above the 270
  // frames processed and the 211 scored. A mean is compared with sum / count, a null mean or
  // deviation with the count, and a mean that passes these still has to lie in its metric's range.
  const std::vector<Case> cases = {
      {[](Json& j) { j["frames_scored"] = 271; },
       "frames_scored (271) is above frames_processed (270)"},
      {[](Json& j) { j["metrics"]["nss"]["count"] = 212; },
       "metrics.nss.count (212) is above frames_scored (211)"},
      {[](Json& j) { j["metrics"]["cc"]["std"] = -0.5; }, "metrics.cc.std (-0.5) is negative"},
      {[](Json& j) { j["metrics"]["cc"]["mean"] = 0.3; },
       "metrics.cc.mean (0.3) is not sum / count (0.235702260396)"},
      {[](Json& j) {
         // Off by one part in 10^12, far more than the rounding of a double, and still accepted:
         // the comparison with sum / count has a tolerance.
         j["metrics"]["cc"]["mean"] = j["metrics"]["cc"]["mean"].get<double>() * (1 + 1e-12);
       },
       ""},
      {[](Json& j) { j["metrics"]["sim"]["sum"] = 0.0; },
       "metrics.sim.mean (0.20203050891) is not sum / count (0)"},
      {[](Json& j) { j["metrics"]["sim"]["mean"] = nullptr; },
       "metrics.sim.mean is null, count is not 0"},
      {[](Json& j) { j["metrics"]["sim"]["count"] = 0; },
       "metrics.sim has no score (count 0) but a mean or a sum"},
      {[](Json& j) { j["metrics"]["sauc"]["std"] = 0.1; },
       "metrics.sauc.std must be null exactly when count is below 2"},
      {[](Json& j) { j["metrics"]["kld"]["std"] = nullptr; },
       "metrics.kld.std must be null exactly when count is below 2"},
      // A mean beyond what the metric can score, with its sum to match.
      {[](Json& j) {
         // The sum follows the mean (7 * 211 = 1477), so sum / count agrees and only the range of
         // the metric is broken.
         j["metrics"]["auc_judd"]["mean"] = 7.0;
         j["metrics"]["auc_judd"]["sum"] = 7.0 * j["metrics"]["auc_judd"]["count"].get<double>();
       },
       "metrics.auc_judd.mean (7) lies outside the values of AUC-Judd (0 to 1)"},
      {[](Json& j) {
         // Again with a matching sum, this time below the lower end: CC may be negative, but not
         // under -1.
         j["metrics"]["cc"]["mean"] = -1.5;
         j["metrics"]["cc"]["sum"] = -1.5 * j["metrics"]["cc"]["count"].get<double>();
       },
       "metrics.cc.mean (-1.5) lies outside the values of CC (-1 to 1)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A copy for each case, so that no edit carries over into the next.
    Json j = good;
    cases[i].edit(j);
    RunSummary s;
    std::string err;
    // Cases without a message must be read, all others refused.
    EXPECT_EQ(parseRunSummary(j.dump(2), "a.json", &s, &err), cases[i].message.empty()) << i;
    if (!cases[i].message.empty()) {
      EXPECT_EQ(err, "a.json: " + cases[i].message) << i;
    }
  }

  // Keys given twice: the parser would keep the last without a word.
  std::string text = good.dump(2);
  // Where to insert, what, and the path by which the error must name the key.
  struct Twice {
    std::string after, insert, key;
  };
  // One case at the top level and two inside nested objects, where the key must be named with its
  // full path.
  for (const Twice& t :
       std::vector<Twice>{{"{", "\"seed\": 3, ", "seed"},
                          {"\"cc\": {", "\"sum\": 1, ", "metrics.cc.sum"},
                          {"\"pooled\": {", "\"global_auc\": 1, ", "pooled.global_auc"}}) {
    std::string twice = text;
    // Puts the second copy right behind the opening brace, ahead of the true one, so a parser that
    // keeps the last would give the good value and show no trace of the extra key.
    twice.insert(twice.find(t.after) + t.after.size(), t.insert);
    RunSummary s;
    std::string err;
    EXPECT_FALSE(parseRunSummary(twice, "a.json", &s, &err)) << t.key;
    EXPECT_EQ(err, "a.json: the key \"" + t.key + "\" appears twice");
  }
  RunSummary s;
  std::string err;
  // The program's name is a valid one, so the list of summaries has to give it away, before a
  // missing field is reported.
  EXPECT_FALSE(parseRunSummary(R"({"program": "vistrel-eval", "summaries": [], "videos": 0})",
                               "res/dataset.json", &s, &err));
  EXPECT_EQ(err, "res/dataset.json is a dataset summary; merge takes the per-video summaries");
}

TEST(RunSummaryJson, EveryFieldKeepsItsPlaceAndCompletedComesLast) {
  // The keys in the order every earlier version wrote them, then the fields
  // added since: a summary's bytes move only at its end.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunSummary(fullSummary()));
  // Collected in the order of the text, which only ordered_json keeps.
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program",
                                            "version",
                                            "video",
                                            "frames_processed",
                                            "frames_scored",
                                            "weights",
                                            "gt_sigma",
                                            "gt_sigma_pixels",
                                            "density",
                                            "seed",
                                            "jitter",
                                            "metrics",
                                            "pooled",
                                            "wall_seconds",
                                            "frames_announced",
                                            "ended_early",
                                            "completed",
                                            "gaze_lift",
                                            "fixations",
                                            "gaze",
                                            "frames_left_out",
                                            "frames_flat_prediction",
                                            "frames_without_density"}));
  // vistrel-eval's summaries have no video, so nothing was announced.
  RunSummary eval = fullSummary();
  // Turned into an evaluation summary by its program, its maps and its missing video.
  // framesAnnounced still holds 300, so leaving the field out follows from the kind of summary,
  // not from an empty value.
  eval.program = kProgramEval;
  eval.video.reset();
  eval.weights.reset();
  eval.prediction = "p";
  eval.groundTruth = "g";
  const nlohmann::ordered_json e = nlohmann::ordered_json::parse(formatRunSummary(eval));
  EXPECT_FALSE(e.contains("frames_announced"));
  EXPECT_FALSE(e.contains("ended_early"));
}

// A stream that ended before its count: the count announced, null for none,
// and ended_early; summaries from before these fields read as none and false.
TEST(RunSummaryJson, FramesAnnouncedAndEndedEarly) {
  RunSummary s = fullSummary();
  s.framesAnnounced = 600;
  s.endedEarly = true;
  // Taken while the count is still set; this object is edited further down to play an older file
  // and then damaged ones.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunSummary(s));
  EXPECT_EQ(j["frames_announced"], 600);
  EXPECT_EQ(j["ended_early"], true);
  // The key must stay in the text with null as its value, unlike in an evaluation summary.
  s.framesAnnounced.reset();
  EXPECT_TRUE(nlohmann::ordered_json::parse(formatRunSummary(s))["frames_announced"].is_null());

  RunSummary back;
  std::string err;
  // Without these two keys the object looks like a summary from before they were recorded.
  j.erase("frames_announced");
  j.erase("ended_early");
  ASSERT_TRUE(parseRunSummary(j.dump(), "old.json", &back, &err)) << err;
  EXPECT_FALSE(back.framesAnnounced.has_value());
  EXPECT_FALSE(back.endedEarly);
  j["ended_early"] = "yes";
  EXPECT_FALSE(parseRunSummary(j.dump(), "bad.json", &back, &err));
  EXPECT_EQ(err, "bad.json: field \"ended_early\" is not true or false");
  // Made valid again, so that the next error can come only from frames_announced.
  j["ended_early"] = false;
  j["frames_announced"] = -1;
  EXPECT_FALSE(parseRunSummary(j.dump(), "bad.json", &back, &err));
  EXPECT_EQ(err, "bad.json: field \"frames_announced\" is not a non-negative integer");
}

TEST(RunSummaryJson, SummariesFromBeforeCompletedAreCompleted) {
  // With false as well, since a reader that kept the written value and one that fell back to true
  // would look alike for true alone.
  for (const bool completed : {true, false}) {
    RunSummary s = fullSummary();
    s.completed = completed;
    std::string text = formatRunSummary(s);
    // Starts with the comma of the line before, so cutting it out leaves valid JSON: the next
    // field brings a comma of its own.
    const std::string field = std::string(",\n  \"completed\": ") + (completed ? "true" : "false");
    // (the fields written after it stay)
    const size_t at = text.find(field);
    ASSERT_NE(at, std::string::npos);
    RunSummary back;
    std::string err;
    ASSERT_TRUE(parseRunSummary(text, "new.json", &back, &err)) << err;
    // First with the field in place, to show that it is read at all.
    EXPECT_EQ(back.completed, completed);
    text.erase(at, field.size());
    ASSERT_TRUE(parseRunSummary(text, "old.json", &back, &err)) << err;
    // True in both rounds: a summary without the field counts as completed, even if the run it was
    // made from did not.
    EXPECT_TRUE(back.completed);
  }
}

// Hidden names are included, so a temporary file left behind would show. The list is sorted
// because readdir gives no fixed order, and it is empty for a folder that cannot be opened.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A folder that failed to open ends the loop before its first round.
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
  // The second write meets an existing file, so it has to replace it rather than create it.
  ASSERT_TRUE(writeFileAtomically(dir / "scores.csv", "new\n", &err)) << err;
  EXPECT_EQ(readFile(dir / "scores.csv"), "new\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"scores.csv"});

  // The folder of the target is not created here; only writeMetricFiles does that.
  EXPECT_FALSE(writeFileAtomically(dir / "missing/scores.csv", "x", &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "missing/scores.csv") + ": No such file or directory");
  // A folder in the way of the final name: the temporary file is removed.
  ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
  EXPECT_FALSE(writeFileAtomically(dir / "taken", "x", &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "taken") + ": it is a folder, not a file");
  // The failed writes added nothing: the list holds the good file and the folder made by the test.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"scores.csv", "taken"}));
  // writeRunSummary passes on the same line, with the path it was given.
  EXPECT_FALSE(writeRunSummary(dir / "missing/run.json", fullSummary(), &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "missing/run.json") + ": No such file or directory");
}

TEST(MetricFiles, RowsThenSummaryUnderThePrefixInAFolderMadeForThem) {
  TempDir dir;
  ScoreTable table;
  FrameScores one;
  one.fixations = 2;
  one.aucJudd = 0.75;
  // Added out of frame order, and the second frame has no fixations. The file is compared with the
  // table's own csv(), so the order of its rows is not fixed here.
  table.add(4, one);
  table.add(1, FrameScores());
  const RunSummary s = fullSummary();
  std::string err;
  // The last part of the path is a prefix, not a folder: run becomes run.csv and run.json, and the
  // two folders above it are created.
  ASSERT_TRUE(writeMetricFiles(dir / "new/deeper/run", table, s, &err)) << err;
  EXPECT_EQ(readFile(dir / "new/deeper/run.csv"), table.csv());
  EXPECT_EQ(readFile(dir / "new/deeper/run.json"), formatRunSummary(s));
  EXPECT_EQ(entries(dir / "new/deeper"), (std::vector<std::string>{"run.csv", "run.json"}));

  // A file where the folder should be: one line naming it, nothing written.
  std::ofstream(dir / "taken") << "";
  // Creating the folder fails at a regular file, and the message names that file rather than the
  // CSV or JSON path under it.
  EXPECT_FALSE(writeMetricFiles(dir / "taken/run", table, s, &err));
  EXPECT_EQ(err, "Metrics folder cannot be created: " + (dir / "taken") + " (Not a directory)");
  // The rows cannot be written: no summary says they are there.
  ASSERT_EQ(mkdir((dir / "rows.csv").c_str(), 0755), 0);
  EXPECT_FALSE(writeMetricFiles(dir / "rows", table, s, &err));
  EXPECT_EQ(err, "Cannot write " + (dir / "rows.csv") + ": it is a folder, not a file");
  // The CSV must be written before the JSON for this to hold; in the reverse order a summary would
  // remain without its rows.
  EXPECT_FALSE(testing_support::fileExists(dir / "rows.json"));
}

}  // namespace
}  // namespace vistrel
