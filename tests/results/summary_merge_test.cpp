/*
 * Checks how run summaries, one per video, are merged into one dataset summary with statistics
 * over frames, over videos and over pooled histograms. Helpers make reproducible scores, turn them
 * into a RunSummary and fill a Metric with random pixels; the tests then merge in memory through
 * mergeSummaries or from disk through mergeSummaryFiles, and inspect the struct, its JSON text or
 * the error message. Differing settings stop a merge unless it is forced, while a repeated video,
 * an incomplete run or an overflowing count stops it even then. Summaries are sorted by name, so
 * neither results nor messages depend on the order of the arguments.
 */
#include "results/summary_merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "evaluation/metric.h"
#include "test_support.h"
#include "version.h"

namespace vistrel {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using Json = nlohmann::json;

// Made-up scores of frames first .. first + count - 1; every fourth frame has
// no fixation, and shuffled AUC is missing on every third.
std::vector<FrameScores> frameScores(int first, int count, uint64_t seed) {
  // The fixed seed makes the scores the same on each run. The draws below are joined by commas or
  // stand in separate statements, so their order is fixed too.
  cv::RNG rng(seed);
  std::vector<FrameScores> frames;
  for (int k = first; k < first + count; ++k) {
    FrameScores s;
    if (k % 4 != 3) {
      // The upper bound of uniform is exclusive for integers, so this gives 1 to 30 and a scored
      // frame has at least one fixation.
      s.fixations = 1 + rng.uniform(0, 30);
      s.aucJudd = rng.uniform(0.5, 1.0), s.aucBorji = rng.uniform(0.5, 1.0);
      s.sauc = k % 3 == 0 ? FrameScores::kNone : rng.uniform(0.4, 0.9);
      s.nss = rng.uniform(-1.0, 4.0), s.cc = rng.uniform(-0.2, 0.9), s.sim = rng.uniform(0.1, 0.8);
      s.kld = rng.uniform(0.5, 3.0);
    }
    frames.push_back(s);
  }
  return frames;
}

// A run summary of the given frames, as a program writes it; each of another
// video.
RunSummary summaryOf(const std::vector<FrameScores>& frames, int first) {
  // Counts across all calls, so two summaries from this helper have different ground truths and
  // are not refused as one video. A test that copies a summary must change the ground truth
  // itself, or the merge fails for that reason first.
  static int videos = 0;
  ScoreTable table;
  for (size_t i = 0; i < frames.size(); ++i) table.add(first + static_cast<int>(i), frames[i]);
  RunSummary s;
  s.program = kProgramEval;
  s.settings.version = kVersionDate;
  s.prediction = "pred";
  s.groundTruth = "gt/v" + std::to_string(videos++);
  setScores(table, &s);
  s.gtSigmaPixels = 12.8;
  return s;
}

// A pool of random saliency values at random gaze masks.
Metric randomPool(uint64_t seed, int frames) {
  // Two pools need different seeds, or they would hold the same pixels.
  cv::RNG rng(seed);
  Metric M;
  for (int f = 0; f < frames; ++f) {
    cv::Mat SM(24, 32, CV_8UC1), mask(24, 32, CV_8UC1);
    rng.fill(SM, cv::RNG::UNIFORM, 0, 256);
    // The mask holds 0 or 1 here, as 2 is excluded, and becomes 0 or 255 when passed on. About
    // half of the 768 pixels of a frame therefore count as gaze.
    rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
    M.calculateAUC(mask * 255, SM);
  }
  return M;
}

// Splits 34 frames into two videos, 0 to 12 and 13 to 33, and expects the merge to give the frame
// statistics of a single table over all of them.
TEST(SummaryMerge, EqualsOneRunOverAllTheFrames) {
  const std::vector<FrameScores> a = frameScores(0, 13, 1), b = frameScores(13, 21, 2);
  std::vector<FrameScores> all = a;
  all.insert(all.end(), b.begin(), b.end());
  const RunSummary one = summaryOf(all, 0);
  RunSummary sa = summaryOf(a, 0), sb = summaryOf(b, 13);
  const Metric poolA = randomPool(3, 4), poolB = randomPool(4, 5);
  // The reference for the pooled result: one Metric that has taken in both pools directly, while
  // the merge sees nothing but their summaries.
  Metric poolAll = poolA;
  poolAll.add(poolB);
  sa.pooled = pooledSummary(poolA);
  sb.pooled = pooledSummary(poolB);

  DatasetSummary d;
  std::string err;
  // Passed with b.json first, so that the sorted list of names checked next is not just the order
  // of the arguments.
  ASSERT_TRUE(mergeSummaries({{"b.json", sb}, {"a.json", sa}}, false, &d, &err)) << err;
  EXPECT_EQ(d.summaries, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(d.framesProcessed, one.framesProcessed);
  EXPECT_EQ(d.framesScored, one.framesScored);
  for (int m = 0; m < kMetricCount; ++m) {
    SCOPED_TRACE(kMetricNames[m]);
    const DatasetMetric& got = d.metrics[m];
    EXPECT_EQ(got.frames, one.metrics[m].count);
    // A tolerance is needed because the merge combines the rounded statistics of two videos, while
    // the reference adds up the single frames.
    EXPECT_NEAR(got.frameMean, one.metrics[m].mean, 1e-12);
    EXPECT_NEAR(got.frameStd, one.metrics[m].std, 1e-12);
    EXPECT_EQ(got.videos, 2);
    // Each video weighs the same here, however many frames it has, whereas frameMean weighs the 21
    // frame video more than the 13 frame one.
    EXPECT_DOUBLE_EQ(got.videoMean, (sa.metrics[m].mean + sb.metrics[m].mean) / 2);
    // The sample deviation of two values is their distance over the root of 2. For means of 0.6
    // and 0.8 the squared deviations 0.01 and 0.01 add up to 0.02, divided by 2 - 1, and the root
    // 0.141 equals 0.2 / 1.414.
    EXPECT_NEAR(got.videoStd, std::abs(sa.metrics[m].mean - sb.metrics[m].mean) / std::sqrt(2.0),
                1e-14);
  }
  ASSERT_TRUE(d.pooled);
  EXPECT_EQ(d.pooledSummaries, 2);
  // Equality can be asked for because histograms are whole counts, which add up without rounding,
  // and the AUC follows from them.
  EXPECT_EQ(d.pooled->globalAuc, poolAll.globalAUC());  // exactly
  EXPECT_EQ(d.pooled->gazeHistogram, poolAll.gazeHistogram());
  EXPECT_EQ(d.pooled->nonGazeHistogram, poolAll.nonGazeHistogram());

  // The order the summaries come in changes nothing, to the last bit.
  DatasetSummary reversed;
  ASSERT_TRUE(mergeSummaries({{"a.json", sa}, {"b.json", sb}}, false, &reversed, &err));
  EXPECT_EQ(formatDatasetSummary(reversed), formatDatasetSummary(d));
}

TEST(SummaryMerge, VideosWithoutScoresCountForNoMetric) {
  const RunSummary scored = summaryOf(frameScores(0, 6, 5), 0);
  const RunSummary empty = summaryOf({FrameScores(), FrameScores()}, 0);
  DatasetSummary d;
  std::string err;
  ASSERT_TRUE(mergeSummaries({{"a", scored}, {"b", empty}}, false, &d, &err)) << err;
  for (int m = 0; m < kMetricCount; ++m) {
    // The video without fixations is left out of the divisor, so the mean over videos stays that
    // of the scored one. One value gives no sample deviation, hence NaN below.
    EXPECT_EQ(d.metrics[m].videos, 1);
    EXPECT_EQ(d.metrics[m].videoMean, scored.metrics[m].mean);
    EXPECT_TRUE(std::isnan(d.metrics[m].videoStd));
  }
  ASSERT_TRUE(mergeSummaries({{"b", empty}}, false, &d, &err)) << err;
  const Json j = Json::parse(formatDatasetSummary(d));
  // JSON has no NaN, so a mean that does not exist is written as null, while its count is still
  // written as 0.
  EXPECT_TRUE(j["metrics"]["nss"]["video_mean"].is_null());
  EXPECT_TRUE(j["metrics"]["nss"]["frame_mean"].is_null());
  EXPECT_EQ(j["metrics"]["nss"]["frames"], 0);
  EXPECT_FALSE(j.contains("pooled"));
}

TEST(SummaryMerge, PooledOverTheSummariesThatCarryIt) {
  RunSummary withPool = summaryOf(frameScores(0, 5, 6), 0);
  const Metric pool = randomPool(7, 3);
  withPool.pooled = pooledSummary(pool);
  withPool.program = kProgramVistrel;
  const RunSummary without = summaryOf(frameScores(0, 5, 8), 0);
  DatasetSummary d;
  std::string err;
  ASSERT_TRUE(mergeSummaries({{"x/metrics.json", withPool}, {"y.json", without}}, false, &d, &err))
      << err;
  ASSERT_TRUE(d.pooled);
  // Counts the summaries behind the pooled numbers, which can be fewer than the videos merged: 1
  // against 2 here.
  EXPECT_EQ(d.pooledSummaries, 1);
  EXPECT_EQ(d.pooled->globalAuc, pool.globalAUC());
  const Json j = Json::parse(formatDatasetSummary(d));
  EXPECT_EQ(j["pooled"]["summaries"], 1);
  EXPECT_EQ(j["videos"], 2);
}

// Each case changes one setting in a copy of the base summary, then merges twice: unforced, where
// the message must name the setting and both values, and forced, where the setting must be
// recorded as differing.
TEST(SummaryMerge, DifferentSettingsAreRefusedUnlessForced) {
  RunSummary base = summaryOf(frameScores(0, 5, 9), 0);
  base.weights = Weights{};
  struct Case {
    const char* setting;
    void (*change)(RunSummary*);
    std::string values;
  };
  // The first value in each message is that of a.json, the unchanged base, although b.json is
  // passed first. The line break in the second case must appear as a visible \n, which keeps the
  // message on one line.
  const std::vector<Case> cases = {
      {"version", [](RunSummary* s) { s->settings.version = "02/2019"; }, "(01/2019 and 02/2019)"},
      {"version", [](RunSummary* s) { s->settings.version = "02/2019\nbeta"; },
       "(01/2019 and 02/2019\\nbeta)"},
      {"gt_sigma", [](RunSummary* s) { s->settings.gtSigma = 12.5; }, "(auto and 12.5)"},
      {"density", [](RunSummary* s) { s->settings.density = "dataset"; },
       "(fixations and dataset)"},
      {"seed", [](RunSummary* s) { s->settings.seed = 7; }, "(0 and 7)"},
      {"jitter", [](RunSummary* s) { s->settings.jitter = false; }, "(on and off)"},
      // Fixations of gaze files against a summary that does not say how its
      // fixations were taken (older, or from maps).
      {"fixations",
       [](RunSummary* s) {
         s->gazeLift = 0.25;
         s->fixations = kGazeFixationsDefinition;
       },
       "(not recorded and per-viewer samples in the frame interval, lift 0.25)"},
      // Shuffled AUC against other videos' fixations is another number.
      {"sauc_negatives", [](RunSummary* s) { s->saucNegatives = "other_videos"; },
       "(own_video and other_videos)"},
      // Two models.
      {"weights", [](RunSummary* s) { s->weights->w_face = 0; },
       "(contrast 0.25, distribution 0.25, faces 0.25, motion 0.25 and contrast 0.25, "
       "distribution 0.25, faces 0, motion 0.25)"},
  };
  for (const Case& c : cases) {
    RunSummary other = base;
    // Without another ground truth the two would count as one video, which is refused even with
    // force, and the settings would not be what is tested.
    other.groundTruth = "gt/other";
    c.change(&other);
    DatasetSummary d;
    std::string err;
    EXPECT_FALSE(mergeSummaries({{"b.json", other}, {"a.json", base}}, false, &d, &err));
    EXPECT_EQ(err, std::string("Summaries a.json and b.json differ in ") + c.setting + " " +
                       c.values + "; --force merges them anyway");
    ASSERT_TRUE(mergeSummaries({{"b.json", other}, {"a.json", base}}, true, &d, &err)) << err;
    EXPECT_EQ(d.differing, std::vector<std::string>{c.setting});
    const Json j = Json::parse(formatDatasetSummary(d));
    EXPECT_TRUE(j["settings"].contains(c.setting)) << c.setting;
    // Exactly the differing setting is null. One that neither summary records, such as the
    // fixations in the seed case, must be left out altogether, since a null there would read as a
    // difference.
    for (const auto& [name, value] : j["settings"].items())
      EXPECT_EQ(value.is_null(), name == c.setting) << c.setting << ": " << name;
  }
  // What they agree in is recorded: the weights of the model, negatives
  // other than the video's own frames.
  RunSummary other = base;
  other.groundTruth = "gt/other";
  base.saucNegatives = other.saucNegatives = "other_videos";
  DatasetSummary agreed;
  std::string why;
  ASSERT_TRUE(mergeSummaries({{"b.json", other}, {"a.json", base}}, false, &agreed, &why)) << why;
  const Json settings = Json::parse(formatDatasetSummary(agreed))["settings"];
  EXPECT_EQ(settings["sauc_negatives"], "other_videos");
  EXPECT_EQ(settings["weights"],
            Json::parse(R"({"contrast": 0.25, "distribution": 0.25, "faces": 0.25,
                            "motion": 0.25})"));
  // Two programs of one version agree.
  RunSummary vistrel = base;
  vistrel.program = kProgramVistrel;
  vistrel.video = "clip.avi";
  DatasetSummary d;
  std::string err;
  EXPECT_TRUE(mergeSummaries({{"a", base}, {"b", vistrel}}, false, &d, &err)) << err;
  // An empty list is an error, not an empty dataset.
  EXPECT_FALSE(mergeSummaries({}, false, &d, &err));
  EXPECT_EQ(err, "No summary to merge");
}

// Two models scored on one video, or one run's summary under two names, would
// count that video twice: refused, even with force.
TEST(SummaryMerge, TwoSummariesOfOneVideoAreRefused) {
  const RunSummary a = summaryOf(frameScores(0, 5, 9), 0);
  RunSummary otherModel = summaryOf(frameScores(0, 5, 10), 0);
  otherModel.prediction = "specres/Megamind";
  otherModel.groundTruth = a.groundTruth;
  RunSummary vistrel = a, vistrelAgain = a;
  vistrel.program = vistrelAgain.program = kProgramVistrel;
  vistrel.video = vistrelAgain.video = "clips/Megamind.avi";
  struct Case {
    RunSummary first, second;
    std::string video;
  };
  // The second summary of each case is passed first, under the name that sorts last, so the
  // expected message also checks the sorting. Summaries that name a video are reported by it, the
  // others by their ground truth.
  const std::vector<Case> cases = {
      {a, otherModel, "ground truth " + *a.groundTruth},
      {vistrel, vistrelAgain, "clips/Megamind.avi"},
  };
  for (const Case& c : cases)
    for (bool force : {false, true}) {
      DatasetSummary d;
      std::string err;
      EXPECT_FALSE(mergeSummaries({{"specres/M.json", c.second}, {"centre/M.json", c.first}}, force,
                                  &d, &err));
      EXPECT_EQ(err, "Summaries centre/M.json and specres/M.json are of the same video (" +
                         c.video + "); merge takes one summary per video");
    }
  // Vistrel's run of a video and vistrel-eval's of another merge.
  DatasetSummary d;
  std::string err;
  // Both have the same ground truth, yet they merge: one is identified by its video and the other
  // by its ground truth.
  EXPECT_TRUE(mergeSummaries({{"a", a}, {"v", vistrel}}, false, &d, &err)) << err;

  // One video file under other spellings: through a linked folder, as a
  // link, as a hard link (of ground truth alike).
  TempDir dir;
  // The temporary stream closes the file at the end of this statement. The file has to exist
  // before link() below, which cannot make a hard link to a missing one.
  std::ofstream(dir / "clip.avi") << "a video";
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  // The link points from sub back to its parent, so sub/up/clip.avi leads to clip.avi in the
  // temporary folder.
  ASSERT_EQ(::symlink("..", (dir / "sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("clip.avi", (dir / "link.avi").c_str()), 0);
  ASSERT_EQ(::link((dir / "clip.avi").c_str(), (dir / "hard.avi").c_str()), 0);
  // Resolving links in the path settles the first two spellings but not hard.avi, which is a full
  // name of its own. That one takes a comparison of the files themselves.
  for (const char* spelling : {"sub/up/clip.avi", "link.avi", "hard.avi"}) {
    RunSummary first = vistrel, second = vistrel;
    first.video = dir / "clip.avi";
    second.video = dir / spelling;
    EXPECT_FALSE(mergeSummaries({{"v1.json", first}, {"v2.json", second}}, true, &d, &err));
    EXPECT_EQ(err, "Summaries v1.json and v2.json are of the same video (" +
                       shownInMessage(*second.video) + "); merge takes one summary per video");
    RunSummary gt = a;
    gt.groundTruth = dir / spelling;
    first.groundTruth = dir / "clip.avi";
    // With the video gone, this summary is identified by its ground truth and can collide with gt,
    // which names no video either.
    first.video.reset();
    EXPECT_FALSE(mergeSummaries({{"v1.json", first}, {"v2.json", gt}}, true, &d, &err));
  }
}

// Counts that a file may hold but that cannot be added up are refused, not
// wrapped round into small numbers.
TEST(SummaryMerge, CountsTooLargeToAddUpAreRefused) {
  const RunSummary base = summaryOf(frameScores(0, 5, 9), 0);
  const PooledSummary pooled = pooledSummary(randomPool(3, 2));
  // Each change leaves a count that fits on its own but not when doubled. In the last, UINT64_MAX
  // / 2 + 1 is 2^63, and twice that would wrap round to exactly 0.
  const std::vector<void (*)(RunSummary*)> changes = {
      [](RunSummary* s) { s->framesProcessed = INT64_MAX; },
      [](RunSummary* s) { s->metrics[kMetricCount - 1].count = INT64_MAX; },
      [](RunSummary* s) { s->pooled->gazeHistogram[7] += UINT64_MAX / 2; },
      [](RunSummary* s) { s->pooled->nonGazeHistogram[0] = UINT64_MAX / 2 + 1; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    RunSummary large = base;
    large.pooled = pooled;
    changes[i](&large);
    DatasetSummary d;
    std::string err;
    // A single summary with such a count is still accepted; the limit applies to the sum.
    EXPECT_TRUE(mergeSummaries({{"a", large}}, false, &d, &err)) << i << ": " << err;
    RunSummary other = large;
    other.groundTruth = "gt/other";
    // Forced, to show that force lifts the check of settings but not this one.
    EXPECT_FALSE(mergeSummaries({{"a", large}, {"b", other}}, true, &d, &err)) << i;
    EXPECT_EQ(err, "The counts of these summaries add up to more than a 64-bit count holds");
  }
}

TEST(SummaryMerge, TheFileListsEverySettingAndMetric) {
  RunSummary s = summaryOf(frameScores(0, 6, 10), 0);
  s.settings.gtSigma = 9;
  s.settings.seed = 42;
  s.settings.jitter = false;
  DatasetSummary d;
  std::string err;
  ASSERT_TRUE(mergeSummaries({{"v.json", s}}, false, &d, &err)) << err;
  const Json j = Json::parse(formatDatasetSummary(d));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // Sorted here so that the comparison does not rest on the order in which the JSON object yields
  // its keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"frames_flat_prediction", "frames_left_out",
                                            "frames_processed", "frames_scored",
                                            "frames_without_density", "metrics", "program",
                                            "settings", "summaries", "version", "videos"}));
  EXPECT_EQ(j["program"], "vistrel-eval");
  EXPECT_EQ(j["version"], kVersionDate);
  // Compares the whole object, so a further setting would fail the test as well. Weights,
  // fixations and negatives are absent because this summary does not set them.
  EXPECT_EQ(j["settings"],
            Json::parse(R"({"version": "01/2019", "gt_sigma": 9.0, "density": "fixations",
                            "seed": 42, "jitter": false})"));
  for (const char* name : kMetricNames) {
    const Json& m = j["metrics"][name];
    // Six fields in all, together with the six names looked up below, rules out any other field.
    EXPECT_EQ(m.size(), 6u) << name;
    for (const char* field :
         {"video_mean", "video_std", "videos", "frame_mean", "frame_std", "frames"})
      EXPECT_TRUE(m.contains(field)) << name << "." << field;
  }
}

// Names are taken from the folder of the output file, after parts such as ./out/.. are resolved.
// From /data/y to /data/x/a.json that is one step up and then down: ../x/a.json.
TEST(SummaryMerge, NamesAreRelativeToTheDatasetSummary) {
  struct Case {
    std::string path, output, name;
  };
  const std::vector<Case> cases = {
      {"out/a.json", "out/dataset.json", "a.json"},
      {"./out/../out/a.json", "out/dataset.json", "a.json"},
      {"runs/v1/metrics.json", "dataset.json", "runs/v1/metrics.json"},
      {"a.json", "out/dataset.json", "../a.json"},
      {"/data/x/a.json", "/data/y/dataset.json", "../x/a.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryName(c.path, c.output), c.name) << c.path;
}

TEST(SummaryMerge, FilesAreReadMergedAndWritten) {
  TempDir dir;
  const RunSummary a = summaryOf(frameScores(0, 5, 11), 0);
  RunSummary b = summaryOf(frameScores(0, 7, 12), 0);
  std::string err;
  ASSERT_TRUE(writeRunSummary(dir / "a.json", a, &err)) << err;
  ASSERT_TRUE(writeRunSummary(dir / "b.json", b, &err)) << err;
  std::vector<std::string> notes;
  // The folder new does not exist yet, so the merge has to create it. Being one level below the
  // inputs, it also makes their recorded names start with ../.
  ASSERT_TRUE(mergeSummaryFiles({dir / "b.json", dir / "a.json"}, dir / "new/dataset.json", false,
                                &notes, &err))
      << err;
  EXPECT_TRUE(notes.empty());
  const Json j = Json::parse(readFile(dir / "new/dataset.json"));
  EXPECT_EQ(j["summaries"], Json::parse(R"(["../a.json", "../b.json"])"));

  b.settings.seed = 3;
  ASSERT_TRUE(writeRunSummary(dir / "b.json", b, &err)) << err;
  EXPECT_FALSE(
      mergeSummaryFiles({dir / "a.json", dir / "b.json"}, dir / "d.json", false, &notes, &err));
  EXPECT_EQ(err, "Summaries " + std::string("a.json and b.json differ in seed (0 and 3); ") +
                     "--force merges them anyway");
  // Must come before the forced merge, which writes this very file. A refused merge leaves no
  // output behind.
  EXPECT_FALSE(testing_support::fileExists(dir / "d.json"));
  ASSERT_TRUE(
      mergeSummaryFiles({dir / "a.json", dir / "b.json"}, dir / "d.json", true, &notes, &err));
  // One note in all, so the refused attempt before, which was handed the same vector, must have
  // left none in it.
  EXPECT_EQ(notes, std::vector<std::string>{"Merged although the summaries differ in seed "
                                            "(written as null in " +
                                            (dir / "d.json") + ")"});
  // A file that cannot be read is reported by its full path and the reason of the system, not by
  // the name relative to the output used in the other messages.
  EXPECT_FALSE(mergeSummaryFiles({dir / "a.json", dir / "missing.json"}, dir / "d.json", false,
                                 &notes, &err));
  EXPECT_EQ(err, "Cannot read " + (dir / "missing.json") + ": No such file or directory");
}

// A run that stopped on a failure is refused, even with --force; runs whose
// video ended before its announced count are merged and counted in one line.
TEST(SummaryMerge, IncompleteRunsAreRefusedAndEarlyEndsCounted) {
  TempDir dir;
  RunSummary a = summaryOf(frameScores(0, 5, 11), 0);
  RunSummary b = summaryOf(frameScores(0, 7, 12), 0);
  RunSummary c = summaryOf(frameScores(0, 3, 13), 0);
  // Vistrel's summaries say whether the stream ended early.
  b.program = kProgramVistrel;
  b.video = "b.avi";
  b.weights = Weights{};
  // Nine frames announced but seven in the table: the shortfall that the flag in the next line
  // reports.
  b.framesAnnounced = 9;
  b.endedEarly = true;
  // Unlike an early end of the video, this bars the summary from a merge altogether.
  c.completed = false;
  std::string err;
  const std::vector<std::pair<std::string, RunSummary>> files = {
      {"a.json", a}, {"b.json", b}, {"c.json", c}};
  for (const auto& [name, s] : files) ASSERT_TRUE(writeRunSummary(dir / name, s, &err)) << err;
  std::vector<std::string> notes;
  for (const bool force : {false, true}) {
    EXPECT_FALSE(
        mergeSummaryFiles({dir / "a.json", dir / "c.json"}, dir / "d.json", force, &notes, &err));
    EXPECT_EQ(err, "Summary c.json is of a run that did not complete (\"completed\": false)");
    EXPECT_FALSE(testing_support::fileExists(dir / "d.json"));
  }
  // Has to succeed unforced although b sets weights and a does not.
  ASSERT_TRUE(
      mergeSummaryFiles({dir / "a.json", dir / "b.json"}, dir / "d.json", false, &notes, &err))
      << err;
  EXPECT_EQ(notes, std::vector<std::string>{"1 of 2 summaries are of videos that ended before "
                                            "the frames they announced (\"ended_early\")"});
  // The frames really processed are added, 5 + 7 = 12, and not the nine that b announced.
  EXPECT_EQ(Json::parse(readFile(dir / "d.json"))["frames_processed"], 12);
}

}  // namespace
}  // namespace vistrel
