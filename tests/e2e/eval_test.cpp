// End to end: vistrel-eval as a user runs it, on small datasets drawn here,
// and on the maps and metrics of a Vistrel run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// The table of means that ends a scoring run: its three lines, from the
// header on.
std::vector<std::string> tableOf(const std::string& output) {
  const std::vector<std::string> all = lines(output);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind("        auc_judd", 0) == 0)
      return std::vector<std::string>(all.begin() + i, all.end());
  return {};
}

// Lines of output that name a time ("..., 0.01 s") keep only what comes before
// it; the table of means is left out (tableOf).
std::vector<std::string> linesWithoutTimes(const std::string& output) {
  std::vector<std::string> out;
  for (std::string line : lines(output)) {
    if (line.rfind("        auc_judd", 0) == 0) break;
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
      {"--pred p --fixations f --pair-by position --pred-offset 1",
       "--pred-offset goes only with --pair-by number"},
      {"--pred p --fixations f --pred-offset 1.5",
       "--pred-offset takes a whole number from -1000000 to 1000000, not \"1.5\""},
      {"--pred p --fixation-table t --frame-size 4x3 --first-frame 2",
       "--first-frame takes 0 or 1, not \"2\""},
      // A table's pixels mean nothing without the frame they were measured on.
      {"--pred p --fixation-table t",
       "--fixation-table needs the frame size of its video: --frame-size WxH or --video FILE"},
      {"--pred p --fixation-table t --frame-size 4x3 --video v.avi",
       "Give the frame size once: --frame-size or --video"},
      {"--pred p --fixations f --frame-size 4x3",
       "--frame-size goes only with --fixation-table, --gaze or --gt"},
      {"--pred p --fixations f --video v.avi", "--video goes only with --fixation-table or --gaze"},
      {"--pred p --fixation-table t --frame-size 0x3",
       "--frame-size takes WIDTHxHEIGHT, each from 1 to 16384, not \"0x3\""},
      {"--pred p --fixation-table t --frame-size 640",
       "--frame-size takes WIDTHxHEIGHT, each from 1 to 16384, not \"640\""},
      {"--pred p --fixation-table t --frame-size 20000x10",
       "--frame-size takes WIDTHxHEIGHT, each from 1 to 16384, not \"20000x10\""},
      {"--pred p --fixations f --pair-by name", "--pair-by takes number or position, not \"name\""},
      {"--pred p --gaze g --fps 25 --dense-fixations",
       "--dense-fixations goes only with --fixations or --gt"},
      {"--pred p --gaze g", "--gaze needs --fps, the frame rate of the video the maps come from"},
      {"--pred p --fixations f --fps 25", "--fps goes only with --gaze or --gt"},
      {"--pred p --gaze g --fps 0", "--fps takes a frame rate above 0 and at most 1000, not \"0\""},
      {"--pred p --gaze g --fps 1e-46",
       "--fps takes at least 0.001 frames per second, not \"1e-46\""},
      {"--pred p --fixations f --gaze-lift 0", "--gaze-lift goes only with --gaze or --gt"},
      {"--pred p --gaze g --fps 25 --gaze-lift -2",
       "--gaze-lift takes a fraction of the frame height from -1 to 1, not \"-2\""},
      {"--pred p --fixations f --layout videos", "--layout goes only with --gt"},
      {"--pred p --gt g --layout frames", "--layout takes \"videos\", not \"frames\""},
      {"--pred p --fixations f --gt-sigma -1",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"-1\""},
      {"--pred p --fixations f --gt-sigma 1001",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"1001\""},
      {"--pred p --fixations f --gt-sigma nan",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"nan\""},
      {"--pred p --fixations f --gt-sigma 1e-320",
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"1e-320\""},
      {"--pred p --gt g --gt-sigma 0.05",
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"0.05\""},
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
  writeMaps(dir / "pred/only_pred", {d.videos[0].prediction[0]}, datasetName);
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
  EXPECT_EQ(withoutFileColumn(readFile(dir / "res/a.csv")),
            numberedFrom(1, expectedCsv(d.videos[0], 4, true, 0, densityImages(d.videos[0], 3))));
  const Json j = Json::parse(readFile(dir / "res/a.json"));
  EXPECT_EQ(j["program"], "vistrel-eval");
  EXPECT_EQ(j["prediction"], "pred/A");
  EXPECT_EQ(j["ground_truth"], "gt/A/fixation");
  EXPECT_EQ(j["frames_processed"], 4);
  EXPECT_EQ(j["frames_scored"], 3);
  EXPECT_EQ(j["density"], "dataset");
  // What was read, all of it.
  EXPECT_EQ(j["prediction_folder"], "pred/A");
  EXPECT_EQ(j["prediction_prefix"], "");
  EXPECT_EQ(j["ground_truth_kind"], "fixation maps");
  EXPECT_EQ(j["density_maps"], "gt/A/maps");
  EXPECT_EQ(j["pairing"], "number");
  EXPECT_TRUE(j["gt_sigma_pixels"].is_null());
  EXPECT_EQ(j["frames_left_out"], 0);
  EXPECT_EQ(j["seed"], 4);
  EXPECT_FALSE(j.contains("video"));
  // The run ends with the mean of each metric over the frames.
  std::string means = "mean  ", counts = "frames";
  for (const char* name : {"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"}) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%10.6f", j["metrics"][name]["mean"].get<double>());
    means += cell;
    std::snprintf(cell, sizeof cell, "%10d", j["metrics"][name]["count"].get<int>());
    counts += cell;
  }
  EXPECT_EQ(tableOf(r.output),
            (std::vector<std::string>{
                "        auc_judd auc_borji      sauc       nss        cc       sim       kld",
                means, counts}));

  // The default prefix, density from the fixations, AUC-Judd without jitter.
  r = runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --no-jitter --gt-sigma 2.5");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(withoutFileColumn(readFile(dir / "metrics.csv")),
            numberedFrom(1, expectedCsv(d.videos[1], 0, false, 2.5)));
  EXPECT_EQ(Json::parse(readFile(dir / "metrics.json"))["gt_sigma"], 2.5);

  // The fixations as a table.
  {
    std::ofstream table(dir / "table.csv");
    table << "frame,x,y\n";
    for (size_t k = 0; k < d.videos[1].points.size(); ++k)
      for (const cv::Point& p : d.videos[1].points[k])
        table << k + 1 << "," << p.x << "," << p.y << "\n";
  }
  r = runIn(dir.path(), kEval +
                            " --pred pred/B --fixation-table table.csv --first-frame 1 "
                            "--frame-size 40x30 --out t");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(withoutFileColumn(readFile(dir / "t.csv")),
            numberedFrom(1, expectedCsv(d.videos[1], 0, true, kAutoSigma)));
  const std::vector<std::string> rows = lines(readFile(dir / "t.csv"));
  EXPECT_EQ(rows[0].substr(rows[0].rfind(',')), ",file");
  EXPECT_EQ(rows[1].substr(rows[1].rfind(',')), ",0001.png");

  // The table's frame size from the video it was recorded on: the maps are
  // brought to the video's size, every fixation kept.
  r = runIn(dir.path(), kEval +
                            " --pred pred/B --fixation-table table.csv --first-frame 1 "
                            "--video " +
                            dataFile("Megamind.avi") + " --out v");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(lines(r.output)[0],
            "Prediction maps of 40x30 resized to the ground truth's 720x528 (bilinear)");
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
            (std::vector<std::string>{"Map file cannot be read: pred/B/0002.png; frame 2 left out",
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
  // Frames on one side only: listed, everything written, status 1 unless
  // they are expected.
  const std::vector<std::string> notes = {
      "Scored the 3 frames both sides have; left out: 0 prediction maps, 2 fixation maps (first: "
      "gt/B/0004.png)",
      "Prediction maps of 20x15 resized to the ground truth's 40x30 (bilinear)",
      "small: 3 frames, 2 scored", "Wrote metrics.csv and metrics.json"};
  r = runIn(dir.path(), kEval + " --pred small --fixations gt/B");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  std::vector<std::string> withLine = notes;
  withLine.push_back(
      "Not scored, present on one side only: 2 frames (listed above); --allow-missing accepts "
      "that with status 0");
  EXPECT_EQ(linesWithoutTimes(r.output), withLine);
  EXPECT_EQ(Json::parse(readFile(dir / "metrics.json"))["frames_left_out"], 2);
  r = runIn(dir.path(), kEval + " --pred small --fixations gt/B --allow-missing");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output), notes);

  struct Case {
    std::string args, line;
  };
  std::ofstream(dir / "bad.csv") << "frame,x,y\n0,1\n";
  const std::vector<Case> cases = {
      {"--pred nothing --fixations gt/B",
       "No maps in nothing (no such folder, and no map in . whose name starts with nothing)"},
      {"--pred pred/B --fixation-table bad.csv --frame-size 40x30",
       "bad.csv:2: 2 fields where the header names 3"},
      {"--pred pred/B --fixation-table none.csv --frame-size 40x30",
       "Cannot read none.csv: No such file or directory"},
      {"--pred pred/B --fixation-table /dev/zero --frame-size 40x30",
       "Cannot read /dev/zero: a device, not a fixation table"},
      {"--pred pred/B --fixation-table gt --frame-size 40x30",
       "Cannot read gt: a folder, not a fixation table"},
      {"--pred pred/B --fixation-table table.csv --video none.avi",
       "Video none.avi cannot be read (not a regular file)"},
      {"--pred pred/B --fixation-table table.csv --video bad.csv", "Video bad.csv cannot be read"},
      {"--pred pred/A --fixations gt/A/fixation --out bad.csv/m",
       "Metrics folder cannot be created: bad.csv (Not a directory)"},
  };
  for (const Case& c : cases) {
    r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(linesWithoutTimes(r.output).back(), c.line) << r.output;
  }
}

// No score file is written over what the run reads: its fixation table
// (by name, through a link, as a hard link), a gaze file, a map. Refused as
// a bad command line before anything is read, the input left as it was.
TEST(EvalOneVideo, NoOutputIsAnInputOfTheRun) {
  TempDir dir;
  writeDataset(dir);
  mkdir((dir / "t").c_str(), 0755);
  std::ofstream(dir / "t/v1.csv") << "frame,x,y\n0,3,4\n";
  mkdir((dir / "gz").c_str(), 0755);
  std::ofstream(dir / "gz/viewer1.csv") << "0;500000;500000\n";
  ASSERT_EQ(symlink("t", (dir / "tl").c_str()), 0);
  ASSERT_EQ(link((dir / "t/v1.csv").c_str(), (dir / "hard.csv").c_str()), 0);
  ASSERT_EQ(link((dir / "pred/B/0001.png").c_str(), (dir / "m.json").c_str()), 0);
  const std::string table = readFile(dir / "t/v1.csv");
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"--fixation-table t/v1.csv --frame-size 40x30 --out t/v1",
       "Cannot write t/v1.csv: it is an input of this run (t/v1.csv)"},
      {"--fixation-table tl/v1.csv --frame-size 40x30 --out t/v1",
       "Cannot write t/v1.csv: it is an input of this run (tl/v1.csv)"},
      {"--fixation-table t/v1.csv --frame-size 40x30 --out hard",
       "Cannot write hard.csv: it is an input of this run (t/v1.csv)"},
      {"--gaze gz --gaze-lift 0.1 --fps 25 --out gz/viewer1",
       "Cannot write gz/viewer1.csv: it is an input of this run (gz/viewer1.csv)"},
      {"--fixations gt/B --out m",
       "Cannot write m.json: it is an input of this run (pred/B/0001.png)"},
  };
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir.path(), kEval + " --pred pred/B " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
  }
  EXPECT_EQ(readFile(dir / "t/v1.csv"), table);
  EXPECT_FALSE(fileExists(dir / "t/v1.json"));
}

// Memory follows what is scored, not the largest frame number named: a
// prediction numbered 100000000 against a table, a report of a CSV row
// numbered 9999999, each within 1.5 GB of address space (either took more
// than that for the frames between).
TEST(EvalOneVideo, MemoryFollowsWhatIsScored) {
  TempDir dir;
  writeDataset(dir);
  ASSERT_EQ(link((dir / "pred/B/0001.png").c_str(), (dir / "pred/B/100000000.png").c_str()), 0);
  std::ofstream(dir / "table.csv") << "frame,x,y\n1,3,4\n2,5,5\n";
  const std::string limit = memoryLimit(1500);
  CommandResult r = runIn(
      dir.path(), limit + kEval +
                      " --pred pred/B --fixation-table table.csv "
                      "--frame-size 40x30 --first-frame 1 --threads 1 --allow-missing --out t");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Json::parse(readFile(dir / "t.json"))["frames_scored"], 2);

  mkdir((dir / "rep").c_str(), 0755);
  std::ofstream(dir / "rep/dataset.json") << "{\"summaries\": [\"v.json\"]}\n";
  const std::string header = "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld\n";
  std::ofstream(dir / "rep/v.csv") << header << "9999999,1,0.5,,,1,,,\n";
  r = runIn(dir.path(), limit + kEval + " report rep");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fileExists(dir / "rep/report.html"));
  // A frame given twice is no score file a run writes.
  std::ofstream(dir / "rep/v.csv") << header << "3,1,0.5,,,1,,,\n3,1,0.6,,,1,,,\n";
  r = runIn(dir.path(), kEval + " report rep");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "rep/v.csv holds frame 3 twice\n");
}

// Ground truth without a single fixation scores nothing: said in one line,
// status 1, the files written all the same.
TEST(EvalOneVideo, GroundTruthWithoutAnyFixationEndsWithStatusOne) {
  TempDir dir;
  writeDataset(dir);
  std::ofstream(dir / "empty.csv") << "frame,x,y\n";
  // Samples that all mark lost track.
  mkdir((dir / "lost").c_str(), 0755);
  std::ofstream(dir / "lost/viewer1.csv") << "0;0;500000\n40;-1;500000\n";
  mkdir((dir / "black").c_str(), 0755);
  for (int k = 0; k < 5; ++k)
    cv::imwrite(dir / ("black/" + datasetName(k)), cv::Mat(30, 40, CV_8UC1, cv::Scalar(0)));
  for (const std::string args :
       {"--fixation-table empty.csv --frame-size 40x30 --first-frame 1",
        "--gaze lost --gaze-lift 0.1 --fps 25 --pred-offset -1", "--fixations black"}) {
    const CommandResult r = runIn(dir.path(), kEval + " --pred pred/B --out o " + args);
    EXPECT_EQ(r.exitCode, 1) << args << "\n" << r.output;
    EXPECT_NE(r.output.find("\nNo frame was scored: the ground truth holds no fixation on any of "
                            "the 5 frames\n"),
              std::string::npos)
        << args << "\n"
        << r.output;
    EXPECT_TRUE(fileExists(dir / "o.json")) << args;
  }
}

TEST(EvalDataset, EveryVideoOfBothRootsAndTheirMerge) {
  TempDir dir;
  const Dataset d = writeDataset(dir);
  const CommandResult r = runIn(dir.path(), kEval +
                                                " --pred pred --gt gt --layout videos --out res "
                                                "--threads 2 --allow-missing");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output),
            (std::vector<std::string>{"Not scored, no ground truth: 1 video (only_pred)",
                                      "Not scored, no prediction: 1 video (only_gt)",
                                      "A: 4 frames, 3 scored", "B: 5 frames, 4 scored",
                                      "C: 12 frames, 11 scored",
                                      // A's density came from the dataset, B's and C's from
                                      // the fixations.
                                      "Merged although the summaries differ in density (written "
                                      "as null in res/dataset.json)",
                                      "Wrote the scores of 3 videos and res/dataset.json"}));
  EXPECT_EQ(withoutFileColumn(readFile(dir / "res/A.csv")),
            numberedFrom(1, expectedCsv(d.videos[0], 0, true, 0, densityImages(d.videos[0], 3))));
  EXPECT_EQ(withoutFileColumn(readFile(dir / "res/B.csv")),
            numberedFrom(1, expectedCsv(d.videos[1], 0, true, kAutoSigma)));
  // C's fixations are named 1.png .. 12.png: 10.png comes after 9.png.
  EXPECT_EQ(withoutFileColumn(readFile(dir / "res/C.csv")),
            numberedFrom(1, expectedCsv(d.videos[2], 0, true, kAutoSigma)));

  // The dataset summary is the merge of the videos' summaries, byte for byte,
  // with what dataset mode read besides; one thread writes the same files as
  // two.
  CommandResult m = runIn(dir.path(), kEval +
                                          " merge res/C.json res/A.json res/B.json --force "
                                          "--out res/merged.json");
  ASSERT_EQ(m.exitCode, 0) << m.output;
  EXPECT_EQ(lines(m.output).back(), "Merged 3 summaries into res/merged.json");
  nlohmann::ordered_json ofDataset =
      nlohmann::ordered_json::parse(readFile(dir / "res/dataset.json"));
  EXPECT_EQ(ofDataset["prediction_root"], "pred");
  EXPECT_EQ(ofDataset["ground_truth_root"], "gt");
  EXPECT_EQ(ofDataset["videos_left_out"],
            nlohmann::ordered_json::parse(R"({"without_ground_truth": ["only_pred"],
                                              "without_prediction": ["only_gt"]})"));
  for (const char* key : {"prediction_root", "ground_truth_root", "videos_left_out"})
    ofDataset.erase(key);
  EXPECT_EQ(readFile(dir / "res/merged.json"), ofDataset.dump(2) + "\n");
  m = runIn(dir.path(), kEval + " --pred pred --gt gt --out one --threads 1");
  EXPECT_EQ(m.exitCode, 1) << m.output;
  EXPECT_EQ(linesWithoutTimes(m.output).back(),
            "Not scored, present on one side only: 2 videos (listed above); --allow-missing "
            "accepts that with status 0");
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

// Two runs into one dataset folder at once would mix their results: while one
// holds the folder (a lock held here stands in for it), another is refused
// before it reads or writes anything, and runs once the folder is free.
TEST(EvalDataset, OneRunAtATimeWritesAFolder) {
  TempDir dir;
  writeDataset(dir);
  mkdir((dir / "res").c_str(), 0755);
  const std::string command = kEval + " --pred pred --gt gt --out res --allow-missing";
  {
    const int fd = ::open((dir / "res/.vistrel.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CommandResult r = runIn(dir.path(), command);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lines(r.output).back(),
              "Another run is writing into res; wait for it to end, or give another output folder");
    EXPECT_FALSE(fileExists(dir / "res/dataset.json"));
    ::close(fd);
  }
  EXPECT_EQ(runIn(dir.path(), command).exitCode, 0);
  EXPECT_TRUE(fileExists(dir / "res/dataset.json"));
}

// A new dataset summary never stands beside another run's per-video files:
// an --out that holds results is refused, and --replace removes only what an
// earlier vistrel-eval run wrote.
TEST(EvalDataset, EarlierResultsAreRefusedOrReplaced) {
  TempDir dir;
  writeDataset(dir);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred --gt gt --out res --allow-missing").exitCode,
            0);
  // An earlier run of more videos: a model that also had D.
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --out res/D").exitCode, 0);
  const std::string before = readFile(dir / "res/dataset.json");
  CommandResult r = runIn(dir.path(), kEval + " --pred pred --gt gt --out res --allow-missing");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "Not scored, no ground truth: 1 video (only_pred)\nNot scored, no prediction: 1 video "
            "(only_gt)\n"
            "res holds results already (A.csv, A.json, B.csv and 6 more): --replace removes those "
            "of an earlier vistrel-eval run, or give another --out\n");
  EXPECT_EQ(readFile(dir / "res/dataset.json"), before);

  // A file of the user's own among them: nothing is removed.
  std::ofstream(dir / "res/notes.json") << "{\"mine\": true}";
  r = runIn(dir.path(), kEval + " --pred pred --gt gt --out res --replace --allow-missing");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.output).back(),
            "res holds notes.json, not written by vistrel-eval: --replace removes only its own "
            "results; move it, or give another --out");
  EXPECT_TRUE(fileExists(dir / "res/D.json"));

  std::remove((dir / "res/notes.json").c_str());
  std::ofstream(dir / "res/readme.txt") << "kept";
  r = runIn(dir.path(), kEval + " --pred pred --gt gt --out res --replace --allow-missing");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(lines(r.output)[2],
            "Removed the results of an earlier run from res: 9 files (A.csv, A.json, B.csv and 6 "
            "more)");
  EXPECT_FALSE(fileExists(dir / "res/D.json") || fileExists(dir / "res/D.csv"));
  EXPECT_TRUE(fileExists(dir / "res/readme.txt"));
  EXPECT_EQ(readFile(dir / "res/dataset.json"), before);
  // A dataset's table is the mean over its videos.
  const Json j = Json::parse(before);
  std::string means = "mean  ";
  for (const char* name : {"auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"}) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%10.6f", j["metrics"][name]["video_mean"].get<double>());
    means += cell;
  }
  EXPECT_EQ(tableOf(r.output).at(1), means);
  EXPECT_EQ(tableOf(r.output).at(2),
            "videos         3         3         3         3         3"
            "         3         3");
  r = runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --replace");
  EXPECT_EQ(r.output, "--replace goes only with --gt\n");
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

// The gaze lift, given alike to both programs, gives both the same scores; it
// is named in one line and recorded in the summary, and moves the gaze map.
TEST(EvalOnVistrelMaps, GazeLiftRecordedNamedAndTheSameInBothPrograms) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 8, 160, 120);
  mkdir((dir / "gaze").c_str(), 0755);
  for (int viewer = 0; viewer < 2; ++viewer) {
    std::ofstream csv(dir / ("gaze/viewer" + std::to_string(viewer) + ".csv"));
    for (int s = 0; s < 16; ++s)
      csv << 20 * s + 7 * viewer << ";" << 150000 + 40000 * s << ";" << 450000 + 100000 * viewer
          << "\n";
  }
  const std::string vistrel = std::string(VISTREL_BINARY) + " -p clip.avi -c gaze/ -w 1";
  CommandResult r =
      runIn(dir.path(), vistrel + " --gaze-lift 0.25 --maps L --metrics P && mv clip_output.avi L");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string named =
      "Fixations for the metrics: per-viewer samples in the frame interval, lifted by ";
  EXPECT_NE(r.output.find("\n" + named + "0.25 of the frame height\n"), std::string::npos)
      << r.output;
  const Json summary = Json::parse(readFile(dir / "P.json"));
  EXPECT_EQ(summary["gaze_lift"], 0.25);
  EXPECT_EQ(summary["fixations"], "per-viewer samples in the frame interval");

  r = runIn(dir.path(), kEval + " --pred L/sm_ --gaze gaze/ --fps 25 --gaze-lift 0.25 --out R");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(named + "0.25 of the frame height\n"), std::string::npos) << r.output;
  EXPECT_EQ(withoutFileColumn(readFile(dir / "R.csv")), readFile(dir / "P.csv"));
  EXPECT_EQ(Json::parse(readFile(dir / "R.json"))["gaze_lift"], 0.25);

  // The default lift: another gaze map and other scores, recorded as 0.1. (A
  // copy of the clip, as merge takes one summary per video.)
  r = runIn(dir.path(), "cp clip.avi copy.avi && " + std::string(VISTREL_BINARY) +
                            " -p copy.avi -c gaze/ -w 1 --metrics Q");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(named + "0.1 of the frame height\n"), std::string::npos) << r.output;
  EXPECT_EQ(Json::parse(readFile(dir / "Q.json"))["gaze_lift"], 0.1);
  EXPECT_NE(readFile(dir / "Q.csv"), readFile(dir / "P.csv"));
  EXPECT_NE(readFile(dir / "copy_output.avi"), readFile(dir / "L/clip_output.avi"));
  // Summaries of two lifts are not merged as one ground truth.
  r = runIn(dir.path(), kEval + " merge P.json Q.json --out both.json");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("differ in fixations"), std::string::npos) << r.output;
}

TEST(EvalOneVideo, GazeFilesThatCannotBeReadEndWithStatusOne) {
  TempDir dir;
  writeMaps(dir / "pred", drawVideo(3, kSize, 21).prediction, datasetName);
  mkdir((dir / "gaze").c_str(), 0755);
  std::ofstream(dir / "gaze/a.csv") << "10;500000;500000\n50;400000;500000\n";
  ASSERT_EQ(symlink("b.csv", (dir / "gaze/b.csv").c_str()), 0);
  std::ofstream(dir / "gaze/c.csv") << "10;300000;600000\n" << std::string(5000, '7') << "\n";
  const CommandResult r =
      runIn(dir.path(),
            kEval +
                " --pred pred --gaze gaze --fps 25 --gaze-lift 0.1 --pred-offset -1 --threads 1 "
                "--out m");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const std::vector<std::string> out = linesWithoutTimes(r.output);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Csv file cannot be opened!",
                     "Gaze file cannot be opened: gaze/b.csv (Too many levels of symbolic links)",
                     "Gaze file malformed: gaze/c.csv line 2 holds a token longer than 4096 bytes; "
                     "rest of the file skipped",
                     "Fixations for the metrics: per-viewer samples in the frame interval, "
                     "lifted by 0.1 of the frame height",
                     "pred: 3 frames, 2 scored", "Wrote m.csv and m.json"}));
  EXPECT_TRUE(fileExists(dir / "m.csv"));
  EXPECT_TRUE(fileExists(dir / "m.json"));
}

// Two models scored on one video are two summaries of that video: merging
// them would count it twice. A dataset summary is named as such.
TEST(EvalMerge, OneSummaryPerVideo) {
  TempDir dir;
  writeDataset(dir);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --out centre/B").exitCode,
            0);
  // Another model: the fixation maps themselves.
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred gt/B --fixations gt/B --out specres/B").exitCode, 0);
  CommandResult r = runIn(dir.path(), kEval + " merge centre/B.json specres/B.json --force");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "Summaries centre/B.json and specres/B.json are of the same video (ground truth gt/B); "
            "merge takes one summary per video\n");
  EXPECT_FALSE(fileExists(dir / "dataset.json"));

  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred --gt gt --out res --allow-missing").exitCode,
            0);
  r = runIn(dir.path(), kEval + " merge res/A.json res/dataset.json --out all.json");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "res/dataset.json is a dataset summary; merge takes the per-video summaries\n");
  // A summary edited by hand into numbers no run writes.
  std::string text = readFile(dir / "res/B.json");
  const std::string scored = "\"frames_scored\": 4";
  text.replace(text.find(scored), scored.size(), "\"frames_scored\": 9");
  std::ofstream(dir / "edited.json") << text;
  r = runIn(dir.path(), kEval + " merge res/A.json edited.json --out all.json");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "edited.json: frames_scored (9) is above frames_processed (5)\n");
}

// A prediction with no spread is the uniform map, and a density without mass
// leaves a frame without CC, SIM and KLD: both counted, in a line and in the
// summary.
TEST(EvalOneVideo, FlatPredictionsAndEmptyDensitiesAreCounted) {
  TempDir dir;
  const Dataset d = writeDataset(dir);
  std::vector<cv::Mat> flat = d.videos[1].prediction;
  flat[0] = cv::Mat::zeros(kSize, CV_8UC1);
  flat[3] = cv::Mat(kSize, CV_8UC1, cv::Scalar(200));
  writeMaps(dir / "flat", flat, datasetName);
  std::vector<cv::Mat> densities = densityImages(d.videos[1], 2);
  densities[2] = cv::Mat::zeros(kSize, CV_8UC1);
  writeMaps(dir / "density", densities, datasetName);
  const CommandResult r =
      runIn(dir.path(), kEval + " --pred flat --fixations gt/B --density density --out f");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(linesWithoutTimes(r.output),
            (std::vector<std::string>{
                "2 frames with a prediction of one value everywhere, scored as the uniform map "
                "(first: flat/0001.png)",
                "1 frame with fixations but an all-zero density map, without CC, SIM and KLD "
                "(first: flat/0003.png)",
                "flat: 5 frames, 4 scored", "Wrote f.csv and f.json"}));
  const Json j = Json::parse(readFile(dir / "f.json"));
  EXPECT_EQ(j["frames_flat_prediction"], 2);
  EXPECT_EQ(j["frames_without_density"], 1);
  EXPECT_EQ(j["metrics"]["nss"]["count"], 4);  // the flat frames have every metric
  EXPECT_EQ(j["metrics"]["kld"]["count"], 3);  // but frame 2 has no KLD
  const std::vector<std::string> rows = lines(readFile(dir / "f.csv"));
  EXPECT_EQ(rows[1].substr(0, 2), "1,");  // the number of flat/0001.png's fixation map
  EXPECT_NE(rows[1].find(",0.5,0.5,0.5,0,0,"), std::string::npos) << rows[1];
  EXPECT_NE(rows[3].find(",,,,0003.png"), std::string::npos) << rows[3];
}

// Outputs that are not a plain file name, and summaries reached through
// links: nothing is replaced, nothing is counted twice.
TEST(EvalMerge, LinksAndOddOutputsDestroyNothing) {
  TempDir dir;
  writeDataset(dir);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/B --fixations gt/B --out a").exitCode, 0);
  ASSERT_EQ(runIn(dir.path(), kEval + " --pred pred/C --fixations gt/C --out b").exitCode, 0);
  const std::string a = readFile(dir / "a.json");
  mkdir((dir / "sub").c_str(), 0755);
  symlink("..", (dir / "sub/up").c_str());
  symlink("a.json", (dir / "link.json").c_str());
  link((dir / "a.json").c_str(), (dir / "hard.json").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);
  symlink(dir.path().c_str(), (dir / "here").c_str());
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"merge a.json b.json --out sub/up/a.json",
       "a.json is both a summary to merge and the output"},
      {"merge a.json b.json --out here/a.json", "a.json is both a summary to merge and the output"},
      {"merge b.json link.json --out link.json",
       "link.json is both a summary to merge and the output"},
      {"merge a.json b.json --out hard.json", "a.json is both a summary to merge and the output"},
      {"merge a.json b.json sub/up/a.json", "Summary sub/up/a.json is the same file as a.json"},
      {"merge a.json b.json link.json", "Summary link.json is the same file as a.json"},
      {"merge hard.json b.json a.json", "Summary a.json is the same file as hard.json"},
      {"merge a.json b.json --out fifo", "Cannot write fifo: it is a FIFO, not a file"},
      {"merge a.json b.json --out sub", "Cannot write sub: it is a folder, not a file"},
      {"merge a.json b.json --out new.json/",
       "Cannot write new.json/: it names a folder, not a file"},
      {"merge a.json b.json --out deep/er/",
       "Cannot write deep/er/: it names a folder, not a file"},
      {"--pred pred/B --fixations gt/B --out res/",
       "Cannot write under the prefix res/: it names a folder; a prefix such as res/metrics "
       "writes its .csv and .json files"},
      {"--pred pred/B --fixations gt/B --out sub",
       "Cannot write under the prefix sub: it names a folder; a prefix such as sub/metrics "
       "writes its .csv and .json files"},
      {"--pred pred/B --fixations gt/B --out fifo/..",
       "Cannot write under the prefix fifo/..: it names a folder; a prefix such as metrics "
       "writes its .csv and .json files"},
  };
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir.path(), kEval + " " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.output, c.line + "\n") << c.args;
  }
  EXPECT_EQ(readFile(dir / "a.json"), a);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
  for (const char* left : {"new.json", "deep", "res", "sub/.csv", "sub/.json"})
    EXPECT_FALSE(std::filesystem::exists(dir / left)) << left;

  // A device node as the output stays a device (only root can make one).
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const CommandResult r = runIn(dir.path(), kEval + " merge a.json b.json --out null");
    EXPECT_EQ(r.output, "Cannot write null: it is a device, not a file\n");
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "null"));
  }
  const CommandResult ok = runIn(dir.path(), kEval + " merge a.json b.json --out new/d.json");
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_EQ(Json::parse(readFile(dir / "new/d.json"))["frames_processed"], 5 + 12);
}

// A maps folder is scored for what its maps.json claims. A finished run's
// maps score as the run scored them; a folder a run is still writing, one left
// by a run killed over an earlier run's maps (no maps.json beside its
// .vistrel.lock: the first maps new, the rest old) and maps past the frames of
// the run that wrote maps.json are refused in one line;
// --allow-incomplete-maps scores them knowingly.
TEST(EvalOnVistrelMaps, MapsOfARunThatDidNotFinishAreRefused) {
  TempDir dir;
  writeTestVideo(dir / "short.avi", 8);
  writeTestVideo(dir / "long.avi", 100, 320, 240);
  mkdir((dir / "gaze").c_str(), 0755);
  {
    std::ofstream csv(dir / "gaze/viewer.csv");
    for (int s = 0; s < 200; ++s)
      csv << 20 * s << ";" << 150000 + (s * 97003) % 700000 << ";" << 250000 + (s * 53011) % 600000
          << "\n";
  }
  const std::string vistrel = std::string(VISTREL_BINARY) + " -c gaze -o 1 --maps m";
  const std::string score =
      kEval + " --pred m/sm_ --fixations m/fixations_ --density m/density_ --out Q";
  CommandResult r = runIn(dir.path(), vistrel + " -p short.avi -w 1 --metrics P");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), score);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(withoutFileColumn(readFile(dir / "Q.csv")), readFile(dir / "P.csv"));

  // A shorter run over it: its maps.json claims frames 0 to 3.
  r = runIn(dir.path(), vistrel + " -p short.avi -w 1 --frames 4");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runIn(dir.path(), score);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "m/sm_00004.png is not a map of the run that wrote m/maps.json (4 frames of sm_, "
            "contrast_, distribution_, faces_, motion_, gazemask_, fixations_, density_): "
            "another run's, to be removed; --allow-incomplete-maps scores the maps as they are\n");

  // A long run killed once it has written its first maps over the short one's,
  // scored while it runs and after.
  const std::string log = runUntilKilled(dir.path(), vistrel + " -p long.avi", "\n10%",
                                         [&] { r = runIn(dir.path(), score); });
  EXPECT_EQ(log.find("Writing global AUC"), std::string::npos)
      << "the run ended before it was killed";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "m is still being written: another run holds m/.vistrel.lock; wait for it "
            "to end\n");
  r = runIn(dir.path(), score);
  EXPECT_EQ(r.exitCode, 1);
  const std::string unfinished =
      "m holds the maps of a run that did not finish (.vistrel.lock but no maps.json): some may "
      "be an earlier run's";
  EXPECT_EQ(r.output, unfinished + "; --allow-incomplete-maps scores the maps as they are\n");
  std::filesystem::remove(dir / "Q.json");
  r = runIn(dir.path(), score + " --allow-incomplete-maps");
  // Said once, though all three kinds of map come from the folder.
  EXPECT_EQ(lines(r.output)[0],
            unfinished + "; its maps scored as they are (--allow-incomplete-maps)");
  EXPECT_EQ(r.output.find("(--allow-incomplete-maps)", r.output.find('\n')), std::string::npos)
      << r.output;
  EXPECT_TRUE(fileExists(dir / "Q.json"));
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

  // Laid out as the batch lays out a video run with --maps: OUTROOT/<name>/maps/.
  const std::string vistrel = std::string(VISTREL_BINARY) + " -p " + clip + " -c gaze/";
  const CommandResult run =
      runIn(dir.path(),
            vistrel + " --frames 20 --maps batch/Megamind/maps --metrics P --out batch/Megamind");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string expected = readFile(dir / "P.csv");
  EXPECT_EQ(lines(expected).size(), 21u);
  const Json ofRun = Json::parse(readFile(dir / "P.json"));
  EXPECT_GE(ofRun["frames_scored"], 15) << ofRun.dump();

  const std::string M = "batch/Megamind/maps";
  CommandResult r = runIn(dir.path(), kEval + " --pred " + M + "/sm_ --fixations " + M +
                                          "/fixations_ --density " + M + "/density_ --out Q");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The same rows, each followed by the file of its prediction.
  const std::string q = readFile(dir / "Q.csv");
  EXPECT_EQ(withoutFileColumn(q), expected);
  EXPECT_EQ(lines(q)[0], lines(expected)[0] + ",file");
  EXPECT_EQ(lines(q)[20], lines(expected)[20] + ",sm_00019.png");

  // The gaze goes on past the 20 frames: its later fixations have no map.
  r = runIn(dir.path(),
            kEval + " --pred " + M + "/sm_ --gaze gaze/ --fps " + fps + " --gaze-lift 0.1 --out R");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Left out 16 gaze fixations of gaze/ on 4 frames without a prediction "
                          "map (20 maps; first: frame 20)"),
            std::string::npos)
      << r.output;
  r = runIn(dir.path(), kEval + " --pred " + M + "/sm_ --gaze gaze/ --fps " + fps +
                            " --gaze-lift 0.1 --allow-missing --out R");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(withoutFileColumn(readFile(dir / "R.csv")), expected);

  // The batch's output scored as a dataset against an annotation numbered from 1,
  // as the README's recipe does: its fixation and density maps are Vistrel's own.
  for (const char* folder : {"annotation", "annotation/Megamind", "annotation/Megamind/fixation",
                             "annotation/Megamind/maps"})
    mkdir((dir / folder).c_str(), 0755);
  for (int k = 0; k < 20; ++k) {
    char from[32];
    std::snprintf(from, sizeof from, "%05d.png", k);
    std::filesystem::copy_file(dir / (M + "/fixations_" + from),
                               dir / ("annotation/Megamind/fixation/" + datasetName(k)));
    std::filesystem::copy_file(dir / (M + "/density_" + from),
                               dir / ("annotation/Megamind/maps/" + datasetName(k)));
  }
  r = runIn(dir.path(), kEval + " --pred batch --gt annotation --out scores");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output,
            "batch/Megamind/maps holds 8 kinds of map, by the start of their names: "
            "contrast_, density_, distribution_, faces_, fixations_, gazemask_, "
            "motion_, sm_; name the one to score: --pred batch:sm_\n");
  r = runIn(dir.path(), kEval + " --pred batch:sm_ --gt annotation --out scores");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(lines(r.output)[0],
            "Megamind: The prediction maps are numbered from 0 (batch/Megamind/maps/"
            "sm_00000.png), the ground truth from 1 (annotation/Megamind/fixation/0001.png): "
            "one may count from 0, the other from 1; --pred-offset 1 pairs "
            "batch/Megamind/maps/sm_00000.png with the ground truth's first frame, "
            "--pred-offset 0 pairs the numbers as they are")
      << r.output;
  r = runIn(dir.path(), kEval + " --pred batch:sm_ --gt annotation --pred-offset 1 --out scores");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Its rows carry the annotation's frame numbers, Vistrel's own the frames' from 0.
  EXPECT_EQ(withoutFileColumn(readFile(dir / "scores/Megamind.csv")), numberedFrom(1, expected));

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
