// End to end: vistrel-eval as a user runs it, on small datasets drawn here,
// and on the maps and metrics of a Vistrel run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "eval_support.h"
#include "test_support.h"

namespace vistrel {
namespace {

using namespace testing_support;
using Json = nlohmann::json;

const std::string kEval = VISTREL_EVAL_BINARY;
const cv::Size kSize(40, 30);
const double kAutoSigma = 0.02 * 40;

// Lines of output that name a time ("..., 0.01 s") keep only what comes before it.
std::vector<std::string> linesWithoutTimes(const std::string& output) {
  std::vector<std::string> out;
  for (std::string line : lines(output)) {
    const size_t comma = line.rfind(", ");
    if (line.size() > 2 && line.compare(line.size() - 2, 2, " s") == 0 &&
        comma != std::string::npos)
      line.erase(comma);
    out.push_back(line);
  }
  return out;
}

TEST(EvalCommandLine, HelpVersionAndRefusals) {
  TempDir dir;
  CommandResult r = runIn(dir.path(), kEval + " --version");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "vistrel-eval 01/2019\n");
  r = runIn(dir.path(), kEval + " --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lines(r.output)[0].rfind("vistrel-eval: scores saliency maps", 0), 0u) << r.output;

  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"", "Nothing to do (vistrel-eval --help shows how to use it)"},
      {"--pred p", "No ground truth: give --fixations, --fixation-table, --gaze or --gt"},
      {"--fixations f", "--pred is missing: the folder of the maps to score"},
      {"--pred p --fixations f --gaze g --fps 25",
       "Give one ground truth: --fixations, --fixation-table, --gaze or --gt"},
      {"--pred p --gt g --fixations f",
       "Give one ground truth: --fixations, --fixation-table, --gaze or --gt"},
      {"--pred p --fixations f --pred q", "--pred is given twice"},
      {"--pred p --fixations", "--fixations needs a value"},
      {"--pred p --fixations f --bogus 1",
       "Unknown option --bogus (vistrel-eval --help lists the options)"},
      {"--pred p --fixations f extra",
       "Unexpected argument \"extra\" (options come as --name value)"},
      {"--pred p --fixation-table t --density d", "--density goes only with --fixations"},
      {"--pred p --fixations f --first-frame 1", "--first-frame goes only with --fixation-table"},
      {"--pred p --fixation-table t --first-frame 2", "--first-frame takes 0 or 1, not \"2\""},
      {"--pred p --gaze g", "--gaze needs --fps, the frame rate of the video the maps come from"},
      {"--pred p --fixations f --fps 25", "--fps goes only with --gaze"},
      {"--pred p --gaze g --fps 0", "--fps takes a frame rate above 0 and at most 1000, not \"0\""},
      {"--pred p --fixations f --layout videos", "--layout goes only with --gt"},
      {"--pred p --gt g --layout frames", "--layout takes \"videos\", not \"frames\""},
      {"--pred p --fixations f --gt-sigma -1",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"-1\""},
      {"--pred p --fixations f --gt-sigma 1001",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"1001\""},
      {"--pred p --fixations f --gt-sigma nan",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"nan\""},
      {"--pred p --fixations f --seed -3",
       "--seed takes a whole number from 0 to 18446744073709551615, not \"-3\""},
      {"--pred p --fixations f --seed 18446744073709551616",
       "--seed takes a whole number from 0 to 18446744073709551615, not "
       "\"18446744073709551616\""},
      {"--pred p --fixations f --threads 0",
       "--threads takes a whole number from 1 to 1024, not \"0\""},
      {"--pred p --fixations f --out ''", "--out needs a non-empty path"},
      {"merge", "merge needs at least one summary file"},
      {"merge a.json --seed 1",
       "Unknown option --seed for merge (vistrel-eval --help lists the options)"},
      {"merge a.json ./a.json", "Summary ./a.json is given twice"},
      {"merge a.json --force --force", "--force is given twice"},
      {"merge out/a.json out/dataset.json --out out/dataset.json",
       "out/dataset.json is both a summary to merge and the output"},
      {"merge a.json dataset.json", "dataset.json is both a summary to merge and the output"},
  };
  for (const Case& c : cases) {
    r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
  }
}

// A dataset of three videos as the video datasets lay them out: A with
// fixation/ and maps/ (density), B with its fixation maps in its own folder,
// C with 1-based frame names up to 12; and a video on each side only.
struct Dataset {
  std::vector<DrawnVideo> videos;
};

Dataset writeDataset(const TempDir& dir) {
  Dataset d;
  for (const char* folder : {"pred", "gt", "gt/A", "gt/only_gt", "pred/only_pred"})
    mkdir((dir / folder).c_str(), 0755);
  d.videos = {drawVideo(4, kSize, 21), drawVideo(5, kSize, 22), drawVideo(12, kSize, 23)};
  writeMaps(dir / "pred/A", d.videos[0].prediction, datasetName);
  writeMaps(dir / "gt/A/fixation", fixationImages(d.videos[0]), datasetName);
  writeMaps(dir / "gt/A/maps", densityImages(d.videos[0], 3), datasetName);
  writeMaps(dir / "pred/B", d.videos[1].prediction, datasetName);
  writeMaps(dir / "gt/B", fixationImages(d.videos[1]), datasetName);
  writeMaps(dir / "pred/C", d.videos[2].prediction, datasetName);
  writeMaps(dir / "gt/C", fixationImages(d.videos[2]),
            [](int k) { return std::to_string(k + 1) + ".png"; });
  return d;
}

TEST(EvalOneVideo, WritesTheCsvAndSummaryOfTheFrames) {
  TempDir dir;
  const Dataset d = writeDataset(dir);
  CommandResult r = runIn(dir.path(), kEval +
                                          " --pred pred/A --fixations gt/A/fixation "
                                          "--density gt/A/maps --seed 4 --out res/a");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(
      linesWithoutTimes(r.output),
      (std::vector<std::string>{"pred/A: 4 frames, 3 scored", "Wrote res/a.csv and res/a.json"}));
  EXPECT_EQ(readFile(dir / "res/a.csv"),
            expectedCsv(d.videos[0], 4, true, 0, densityImages(d.videos[0], 3)));
  const Json j = Json::parse(readFile(dir / "res/a.json"));
  EXPECT_EQ(j["program"], "vistrel-eval");
  EXPECT_EQ(j["prediction"], "pred/A");
  EXPECT_EQ(j["ground_truth"], "gt/A/fixation");
  EXPECT_EQ(j["frames_processed"], 4);
  EXPECT_EQ(j["frames_scored"], 3);
  EXPECT_EQ(j["density"], "dataset");
  EXPECT_EQ(j["seed"], 4);
  EXPECT_FALSE(j.contains("video"));

  // The default prefix, density from the fixations, AUC-Judd without jitter.
  r = runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --no-jitter --gt-sigma 2.5");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "metrics.csv"), expectedCsv(d.videos[1], 0, false, 2.5));
  EXPECT_EQ(Json::parse(readFile(dir / "metrics.json"))["gt_sigma"], 2.5);

  // The fixations as a table.
  {
    std::ofstream table(dir / "table.csv");
    table << "frame,x,y\n";
    for (size_t k = 0; k < d.videos[1].points.size(); ++k)
      for (const cv::Point& p : d.videos[1].points[k])
        table << k << "," << p.x << "," << p.y << "\n";
  }
  r = runIn(dir.path(), kEval + " --pred pred/B --fixation-table table.csv --out t");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "t.csv"), expectedCsv(d.videos[1], 0, true, kAutoSigma));
}

TEST(EvalOneVideo, ProblemsWithTheInputAreNamed) {
  TempDir dir;
  const Dataset d = writeDataset(dir);
  // A damaged frame file: named, left out, the rest written, status 1, and
  // not a word from the image decoder.
  const std::string png = readFile(dir / "pred/B/0002.png");
  std::ofstream(dir / "pred/B/0002.png") << png.substr(0, png.size() / 2);
  CommandResult r = runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --out b");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output),
            (std::vector<std::string>{"Map file cannot be read: pred/B/0002.png; frame 1 left out",
                                      "pred/B: 4 frames, 4 scored, 1 left out",
                                      "Wrote b.csv and b.json"}));
  EXPECT_EQ(lines(readFile(dir / "b.csv")).size(), 5u);

  // Fewer prediction maps than fixation maps, of another size.
  mkdir((dir / "small").c_str(), 0755);
  for (int k = 0; k < 3; ++k) {
    cv::Mat half;
    cv::resize(d.videos[1].prediction[k], half, cv::Size(20, 15));
    cv::imwrite(dir / ("small/" + datasetName(k)), half);
  }
  r = runIn(dir.path(), kEval + " --pred small --fixations gt/B");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output),
            (std::vector<std::string>{
                "Scored the 3 frames both sides have; left out: 0 prediction maps, 2 fixation maps",
                "Prediction maps of 20x15 resized to the ground truth's 40x30 (bilinear)",
                "small: 3 frames, 2 scored", "Wrote metrics.csv and metrics.json"}));

  struct Case {
    std::string args, line;
  };
  std::ofstream(dir / "bad.csv") << "frame,x,y\n0,1\n";
  const std::vector<Case> cases = {
      {"--pred nothing --fixations gt/B",
       "No maps in nothing (no such folder, and no map in . whose name starts with nothing)"},
      {"--pred pred/B --fixation-table bad.csv", "bad.csv:2: 2 fields where the header names 3"},
      {"--pred pred/B --fixation-table none.csv",
       "Cannot read none.csv: No such file or directory"},
      {"--pred pred/A --fixations gt/A/fixation --out bad.csv/m",
       "Metrics folder cannot be created: bad.csv (Not a directory)"},
  };
  for (const Case& c : cases) {
    r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(linesWithoutTimes(r.output).back(), c.line) << r.output;
  }
}

TEST(EvalDataset, EveryVideoOfBothRootsAndTheirMerge) {
  TempDir dir;
  const Dataset d = writeDataset(dir);
  const CommandResult r =
      runIn(dir.path(), kEval + " --pred pred --gt gt --layout videos --out res --threads 2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output),
            (std::vector<std::string>{"Not scored, no ground truth: only_pred",
                                      "Not scored, no prediction: only_gt", "A: 4 frames, 3 scored",
                                      "B: 5 frames, 4 scored", "C: 12 frames, 11 scored",
                                      // A's density came from the dataset, B's and C's from
                                      // the fixations.
                                      "Merged although the summaries differ in density (written "
                                      "as null in res/dataset.json)",
                                      "Wrote the scores of 3 videos and res/dataset.json"}));
  EXPECT_EQ(readFile(dir / "res/A.csv"),
            expectedCsv(d.videos[0], 0, true, 0, densityImages(d.videos[0], 3)));
  EXPECT_EQ(readFile(dir / "res/B.csv"), expectedCsv(d.videos[1], 0, true, kAutoSigma));
  // C's fixations are named 1.png .. 12.png: 10.png comes after 9.png.
  EXPECT_EQ(readFile(dir / "res/C.csv"), expectedCsv(d.videos[2], 0, true, kAutoSigma));

  // The dataset summary is the merge of the videos' summaries, byte for byte,
  // and one thread writes the same files as two.
  CommandResult m = runIn(dir.path(), kEval +
                                          " merge res/C.json res/A.json res/B.json --force "
                                          "--out res/merged.json");
  ASSERT_EQ(m.exitCode, 0) << m.output;
  EXPECT_EQ(lines(m.output).back(), "Merged 3 summaries into res/merged.json");
  EXPECT_EQ(readFile(dir / "res/merged.json"), readFile(dir / "res/dataset.json"));
  m = runIn(dir.path(), kEval + " --pred pred --gt gt --out one --threads 1");
  ASSERT_EQ(m.exitCode, 0) << m.output;
  for (const char* name : {"A.csv", "B.csv", "C.csv", "dataset.json"})
    EXPECT_EQ(readFile(dir / (std::string("one/") + name)),
              readFile(dir / (std::string("res/") + name)))
        << name;

  const Json j = Json::parse(readFile(dir / "res/dataset.json"));
  EXPECT_EQ(j["summaries"], Json::parse(R"(["A.json", "B.json", "C.json"])"));
  EXPECT_EQ(j["videos"], 3);
  EXPECT_EQ(j["frames_processed"], 21);
  EXPECT_EQ(j["frames_scored"], 18);
  EXPECT_TRUE(j["settings"]["density"].is_null()) << j.dump();
}

TEST(EvalMerge, SummariesMadeDifferentlyAreRefusedUnlessForced) {
  TempDir dir;
  writeDataset(dir);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --out b0").exitCode, 0);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/C --fixations gt/C --out c0").exitCode, 0);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/C --fixations gt/C --seed 3 --out c3").exitCode,
            0);
  CommandResult r = runIn(dir.path(), kEval + " merge b0.json c0.json --out ok.json");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), kEval + " merge b0.json c3.json --out no.json");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "Summaries b0.json and c3.json differ in seed (0 and 3); --force merges them anyway\n");
  EXPECT_FALSE(fileExists(dir / "no.json"));
  r = runIn(dir.path(), kEval + " merge b0.json c3.json --force --out forced.json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Merged although the summaries differ in seed (written as null in forced.json)\n"
            "Merged 2 summaries into forced.json\n");
  std::ofstream(dir / "broken.json") << "{";
  r = runIn(dir.path(), kEval + " merge b0.json broken.json");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.output).size(), 1u) << r.output;
  EXPECT_EQ(r.output.rfind("broken.json: not JSON", 0), 0u) << r.output;
}

// Vistrel's own maps and metrics: scoring its sm_ maps against its
// fixations_ and density_ maps, or against the gaze folder it read, gives its
// CSV byte for byte.
TEST(EvalOnVistrelMaps, SameCsvAsTheRunItself) {
  TempDir dir;
  mkdir((dir / "gaze").c_str(), 0755);
  // Two viewers over the first second of the clip, a sample every 20 ms.
  for (int viewer = 0; viewer < 2; ++viewer) {
    std::ofstream csv(dir / ("gaze/viewer" + std::to_string(viewer) + ".csv"));
    for (int s = 0; s < 50; ++s)
      csv << 20 * s << ";" << 200000 + 9000 * s + 300000 * viewer << ";"
          << 300000 + 5000 * s + (s % 7 == 3 ? 0 : 100000 * viewer) << "\n";
  }
  const std::string clip = dataFile("Megamind.avi");
  const CommandResult probe = runIn(dir.path(), std::string(VISTREL_BINARY) + " --probe " + clip);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(probe.output, match, std::regex(" fps=([0-9.]+) ")))
      << probe.output;
  const std::string fps = match[1];

  const std::string vistrel = std::string(VISTREL_BINARY) + " -p " + clip + " -c gaze/";
  const CommandResult run =
      runIn(dir.path(), vistrel + " --frames 20 --maps M --metrics P --out out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string expected = readFile(dir / "P.csv");
  EXPECT_EQ(lines(expected).size(), 21u);
  const Json ofRun = Json::parse(readFile(dir / "P.json"));
  EXPECT_GE(ofRun["frames_scored"], 15) << ofRun.dump();

  CommandResult r = runIn(dir.path(), kEval +
                                          " --pred M/sm_ --fixations M/fixations_ "
                                          "--density M/density_ --out Q");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "Q.csv"), expected);

  r = runIn(dir.path(), kEval + " --pred M/sm_ --gaze gaze/ --fps " + fps + " --out R");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "R.csv"), expected);

  // Both programs' summaries of one run merge; the pooled AUC is Vistrel's.
  r = runIn(dir.path(), kEval + " merge P.json R.json --out both.json");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const Json both = Json::parse(readFile(dir / "both.json"));
  EXPECT_EQ(both["pooled"]["summaries"], 1);
  EXPECT_EQ(both["pooled"]["global_auc"], ofRun["pooled"]["global_auc"]);
  EXPECT_EQ(both["metrics"]["nss"]["frame_mean"], ofRun["metrics"]["nss"]["mean"]);
}

}  // namespace
}  // namespace vistrel
