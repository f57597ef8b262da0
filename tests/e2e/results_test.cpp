// End-to-end: where a run writes its results, and that a result file is
// either complete under its final name or not there at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "results/atomic_file.h"
#include "results/maps_manifest.h"
#include "results/run_summary.h"
#include "test_support.h"

namespace vistrel {

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBinary = VISTREL_BINARY;
const std::string kEval = VISTREL_EVAL_BINARY;

// The names a folder holds, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Results, OutFolderHoldsEverythingTheRunWrites) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 4);
  fs::create_directories(dir / "work");
  const CommandResult r =
      runIn(dir / "work", kBinary + " -p ../clip.avi -w 1 --out ../results/clip");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Opening video: ../results/clip/clip_output.avi\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(namesIn(dir / "work"), std::vector<std::string>{});  // no ./AUC/ here
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"clip.avi", "results", "work"}));
  EXPECT_EQ(readVideo(dir / "results/clip/clip_output.avi").frames, 4);
  EXPECT_EQ(readFile(dir / "results/clip/AUC/globalAUCvalue.txt"), "0.000000\n");
  EXPECT_TRUE(fileExists(dir / "results/clip/AUC/globalAUC.jpg"));
}

TEST(Results, OddFrameSizesAreProcessedAndPaddedToEvenSides) {
  TempDir dir;
  for (const cv::Size size : {cv::Size(15, 15), cv::Size(1, 1), cv::Size(33, 20)}) {
    // The library's own MJPEG writer keeps odd sides as they are.
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    {
      cv::VideoWriter w(dir / (name + ".avi"), cv::CAP_OPENCV_MJPEG,
                        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size);
      ASSERT_TRUE(w.isOpened());
      for (int f = 0; f < 3; ++f) w << cv::Mat(size, CV_8UC3, cv::Scalar(200, 200, 200));
    }
    const CommandResult r =
        runIn(dir.path(), kBinary + " -p " + name + ".avi -w 1 -o 6a --maps maps_" + name);
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.output;
    const VideoFacts v = readVideo(dir / (name + "_output.avi"));
    EXPECT_EQ(v.frames, 3) << name;
    EXPECT_EQ(v.size, cv::Size(size.width + size.width % 2, size.height + size.height % 2)) << name;
    // The maps keep the frame's own size.
    EXPECT_EQ(cv::imread(dir / ("maps_" + name + "/sm_00000.png")).size(), size) << name;
  }
}

TEST(Results, StillImageIsAOneFrameVideo) {
  TempDir dir;
  cv::Mat still(48, 64, CV_8UC3, cv::Scalar(30, 90, 200));
  cv::circle(still, {20, 20}, 9, cv::Scalar(250, 250, 250), -1);
  ASSERT_TRUE(cv::imwrite(dir / "still.png", still));
  const CommandResult r = runIn(dir.path(), kBinary + " -p still.png -w 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Processing...\nFrame 0\nWriting global AUC...\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(readVideo(dir / "still_output.avi").frames, 1);
}

// A small file system where this test may mount one; otherwise a file size
// limit makes the writes fail the same way (EFBIG instead of ENOSPC).
TEST(Results, FullDiskWhileWritingTheVideoIsReported) {
  TempDir dir;
  // Noise compresses badly: 60 such frames need far more than 256 KB.
  {
    cv::VideoWriter w(dir / "noise.avi", cv::CAP_OPENCV_MJPEG,
                      cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(320, 240));
    ASSERT_TRUE(w.isOpened());
    cv::RNG rng(3);
    cv::Mat frame(240, 320, CV_8UC3);
    for (int f = 0; f < 60; ++f) {
      rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
      w << frame;
    }
  }
  const std::string small = dir / "small";
  fs::create_directories(small);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
  const std::string limit = mounted ? "" : "trap '' XFSZ; ulimit -f 256; ";
  const CommandResult r = runIn(dir.path(), limit + kBinary + " -p noise.avi -w 1 --out small/run");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Output video cannot be written: small/run/noise_output.avi ("),
            std::string::npos)
      << r.output;
  // No half-written video under the final name, and no temporary left behind.
  EXPECT_FALSE(fs::exists(small + "/run/noise_output.avi"));
  for (const std::string& name : namesIn(small + "/run"))
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  if (mounted) umount(small.c_str());
}

TEST(Results, KilledRunLeavesThePreviousResultsIntact) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 2);
  ASSERT_EQ(runIn(dir.path(), kBinary + " -p clip.avi -w 1").exitCode, 0);
  const std::string video = readFile(dir / "clip_output.avi");
  const std::string value = readFile(dir / "AUC/globalAUCvalue.txt");
  writeTestVideo(dir / "clip.avi", 100, 320, 240);
  // Started in the background (all four cues, so that it takes its time) and
  // killed once it has written its first frames.
  const std::string log = runUntilKilled(dir.path(), kBinary + " -p clip.avi", "\n10%");
  EXPECT_EQ(log.find("Writing global AUC"), std::string::npos)
      << "the run ended before it was killed";
  EXPECT_TRUE(readFile(dir / "clip_output.avi") == video) << "the video was replaced";
  EXPECT_EQ(readFile(dir / "AUC/globalAUCvalue.txt"), value);
}

// A gaze folder with one viewer whose samples wander over the frame, a
// sample every 20 ms.
void writeGazeFolder(const std::string& dir) {
  fs::create_directories(dir);
  std::ofstream f(dir + "/viewer.csv");
  for (int i = 0; i <= 40; ++i)
    f << i * 20 << ";" << 150000 + (i * 97003) % 700000 << ";" << 250000 + (i * 53011) % 700000
      << "\n";
}

std::vector<std::string> column(const std::string& csv, int index) {
  std::vector<std::string> values;
  for (const std::string& line : lines(csv)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) fields.push_back(field);
    values.push_back(index < static_cast<int>(fields.size()) ? fields[index] : "");
  }
  return values;
}

TEST(Metrics, RowsAndSummaryReproducibleBySeed) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 6);
  writeGazeFolder(dir / "gaze");
  const std::string run = kBinary + " -p clip.avi -c gaze -w 0.5,0.5 --metrics ";
  ASSERT_EQ(runIn(dir.path(), run + "a/m").exitCode, 0);
  ASSERT_EQ(runIn(dir.path(), run + "b/m").exitCode, 0);
  const CommandResult other = runIn(dir.path(), run + "c/m --seed 7");
  ASSERT_EQ(other.exitCode, 0) << other.output;

  const std::string csv = readFile(dir / "a/m.csv");
  const std::vector<std::string> rows = lines(csv);
  ASSERT_EQ(rows.size(), 7u) << csv;
  EXPECT_EQ(rows[0], "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld");
  EXPECT_EQ(column(csv, 0), (std::vector<std::string>{"frame", "0", "1", "2", "3", "4", "5"}));
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_NE(column(csv, 2)[i], "") << "frame " << i - 1 << " has fixations and a score";
  EXPECT_EQ(readFile(dir / "b/m.csv"), csv);  // the same seed: the same file, byte for byte
  EXPECT_NE(column(readFile(dir / "c/m.csv"), 3), column(csv, 3));  // AUC-Borji draws differ

  std::string err;
  RunSummary summary;
  ASSERT_TRUE(readRunSummary(dir / "a/m.json", &summary, &err)) << err;
  EXPECT_EQ(summary.program, "Vistrel");
  EXPECT_EQ(summary.video, "clip.avi");
  EXPECT_EQ(summary.framesProcessed, 6);
  EXPECT_EQ(summary.framesScored, 6);
  EXPECT_EQ(summary.settings.seed, 0u);
  EXPECT_TRUE(summary.settings.jitter);
  EXPECT_FALSE(summary.settings.gtSigma.has_value());  // the default: 2 % of the width
  EXPECT_DOUBLE_EQ(summary.gtSigmaPixels, 0.02 * 96);
  EXPECT_EQ(summary.metrics[0].count, 6);
  ASSERT_TRUE(summary.pooled.has_value());
  EXPECT_EQ(summary.pooled->globalAuc, std::stod(readFile(dir / "AUC/globalAUCvalue.txt")));
  uint64_t pixels = 0;
  for (int v = 0; v < 256; ++v)
    pixels += summary.pooled->gazeHistogram[v] + summary.pooled->nonGazeHistogram[v];
  EXPECT_LE(pixels, 6u * 96 * 64);
}

// A FIFO among the gaze files is named and skipped: the run neither waits on
// it nor scores differently for it, and ends with status 1 for the file it
// could not read.
TEST(Metrics, FifoInTheGazeFolderIsNamedAndSkipped) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  writeGazeFolder(dir / "gaze");
  const std::string run = "timeout 120 " + kBinary + " -p clip.avi -c gaze -w 0.5,0.5 --metrics ";
  ASSERT_EQ(runIn(dir.path(), run + "plain/m").exitCode, 0);
  ASSERT_EQ(mkfifo((dir / "gaze/p.csv").c_str(), 0644), 0);
  const CommandResult r = runIn(dir.path(), run + "fifo/m");
  ASSERT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("\nGaze file skipped, not a regular file: gaze/p.csv\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(readFile(dir / "fifo/m.csv"), readFile(dir / "plain/m.csv"));
}

// No result is written over what the run reads: a metrics prefix that names
// a gaze file (directly, through a linked folder, or as another link to it),
// an output video that is a link to the input. Refused before anything is
// opened, everything left as it was.
TEST(Results, NoResultReplacesAnInputOfTheRun) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 2);
  writeGazeFolder(dir / "gaze");
  const std::string gaze = readFile(dir / "gaze/viewer.csv"), clip = readFile(dir / "clip.avi");
  ASSERT_EQ(symlink("gaze", (dir / "linked").c_str()), 0);
  ASSERT_EQ(link((dir / "gaze/viewer.csv").c_str(), (dir / "hard.csv").c_str()), 0);
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"-c gaze --metrics gaze/viewer",
       "Cannot write gaze/viewer.csv: it is an input of this run (gaze/viewer.csv)"},
      {"-c linked --metrics gaze/viewer",
       "Cannot write gaze/viewer.csv: it is an input of this run (linked/viewer.csv)"},
      {"-c gaze --metrics hard",
       "Cannot write hard.csv: it is an input of this run (gaze/viewer.csv)"},
      {"-w 1", "Cannot write clip_output.avi: it is an input of this run (clip.avi)"},
  };
  for (const Case& c : cases) {
    if (c.args == "-w 1") {
      ASSERT_EQ(link((dir / "clip.avi").c_str(), (dir / "clip_output.avi").c_str()), 0);
    }
    const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -o 1 " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
    EXPECT_EQ(lines(r.output).back(), c.line) << r.output;
  }
  EXPECT_EQ(readFile(dir / "gaze/viewer.csv"), gaze);
  EXPECT_EQ(readFile(dir / "clip.avi"), clip);
  EXPECT_FALSE(fs::exists(dir / "gaze/viewer.json"));
  EXPECT_FALSE(fs::exists(dir / "AUC"));
}

// One run at a time writes a maps or output folder: a second is refused
// before it writes anything, so no maps.json claims another run's maps.
TEST(Results, OneRunAtATimeWritesAFolder) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 2);
  for (const char* option : {"--maps", "--out"}) {
    fs::create_directories(dir / "held");
    const int fd = ::open((dir / "held/.vistrel.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CommandResult r =
        runIn(dir.path(), kBinary + " -p clip.avi -w 1 -o 1 " + option + " held");
    EXPECT_EQ(r.exitCode, 2) << option;
    EXPECT_EQ(lines(r.output).back(),
              "Another run is writing into held; wait for it to end, or give another output "
              "folder");
    EXPECT_EQ(namesIn(dir / "held"), std::vector<std::string>{".vistrel.lock"}) << option;
    ::close(fd);
  }
  const CommandResult r =
      runIn(dir.path(), kBinary + " -p clip.avi -w 1 -o 1 --maps held --out held");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fileExists(dir / "held/maps.json"));
}

// A stream that opens but holds no frame (a Y4M header alone) is no
// completed run: one line, status 1, and a summary that says so.
TEST(Metrics, StreamWithoutFramesDoesNotComplete) {
  TempDir dir;
  std::ofstream(dir / "empty.y4m") << "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
  const CommandResult r = runIn(dir.path(), kBinary + " -p empty.y4m -w 1 -o 1 --out o");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("\nNo frame could be read from empty.y4m: the run did not complete\n"),
            std::string::npos)
      << r.output;
  RunSummary summary;
  std::string err;
  ASSERT_TRUE(readRunSummary(dir / "o/metrics.json", &summary, &err)) << err;
  EXPECT_FALSE(summary.completed);
}

TEST(Metrics, WithoutGazeDataRowsAreEmptyAndNothingFails) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -w 1 --out out");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readFile(dir / "out/metrics.csv"),
            "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld\n0,0,,,,,,,\n1,0,,,,,,,\n"
            "2,0,,,,,,,\n");
  RunSummary summary;
  std::string err;
  ASSERT_TRUE(readRunSummary(dir / "out/metrics.json", &summary, &err)) << err;
  EXPECT_EQ(summary.framesProcessed, 3);
  EXPECT_EQ(summary.framesScored, 0);
  for (const MetricSummary& m : summary.metrics) EXPECT_EQ(m.count, 0);
  EXPECT_FALSE(summary.pooled.has_value());
}

TEST(Metrics, UnwritableMetricFilesFailTheRunButKeepTheRest) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 2);
  writeFileAtomically(dir / "taken", "a file where the folder would go\n", nullptr);
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -w 1 --metrics taken/m");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Metrics folder cannot be created: taken ("), std::string::npos)
      << r.output;
  EXPECT_EQ(readVideo(dir / "clip_output.avi").frames, 2);
  EXPECT_TRUE(fileExists(dir / "AUC/globalAUCvalue.txt"));
}

// A video cut to a quarter of its bytes still announces all its frames: the
// run keeps its console line and status, and its summary says what happened.
TEST(Metrics, StreamThatEndsEarlyIsRecordedInTheSummaryAndCountedByMerge) {
  TempDir dir;
  writeTestVideo(dir / "full.avi", 40, 64, 48);
  const std::string bytes = readFile(dir / "full.avi");
  ASSERT_TRUE(writeFileAtomically(dir / "cut.avi", bytes.substr(0, bytes.size() / 4), nullptr));
  const CommandResult cut = runIn(dir.path(), kBinary + " -p cut.avi -w 1 --out cut");
  ASSERT_EQ(cut.exitCode, 0) << cut.output;
  EXPECT_TRUE(std::regex_search(cut.output, std::regex("\nMissed frame: [0-9]+Writing global")))
      << cut.output;
  const nlohmann::json j = nlohmann::json::parse(readFile(dir / "cut/metrics.json"));
  EXPECT_EQ(j["frames_announced"], 40);
  EXPECT_EQ(j["ended_early"], true);
  EXPECT_EQ(j["completed"], true);
  EXPECT_LT(j["frames_processed"].get<int>(), 40);

  ASSERT_EQ(runIn(dir.path(), kBinary + " -p full.avi -w 1 --frames 3 --out full").exitCode, 0);
  const nlohmann::json full = nlohmann::json::parse(readFile(dir / "full/metrics.json"));
  EXPECT_EQ(full["frames_announced"], 40);  // the file's own count, not --frames
  EXPECT_EQ(full["ended_early"], false);
  const CommandResult merged =
      runIn(dir.path(), kEval + " merge cut/metrics.json full/metrics.json --out d.json");
  ASSERT_EQ(merged.exitCode, 0) << merged.output;
  EXPECT_EQ(merged.output,
            "1 of 2 summaries are of videos that ended before the frames they announced "
            "(\"ended_early\")\nMerged 2 summaries into d.json\n");
}

// A run that failed writes a summary that says so, and merge refuses it.
TEST(Metrics, SummaryOfAFailedRunIsRefusedByMerge) {
  TempDir dir;
  const CommandResult r = runIn(dir.path(), kBinary + " -p missing.avi -w 1 --out o1");
  ASSERT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(nlohmann::json::parse(readFile(dir / "o1/metrics.json"))["completed"], false);
  for (const std::string force : {"", " --force"}) {
    const CommandResult m =
        runIn(dir.path(), kEval + " merge o1/metrics.json --out d.json" + force);
    EXPECT_EQ(m.exitCode, 1) << m.output;
    EXPECT_EQ(m.output,
              "Summary o1/metrics.json is of a run that did not complete (\"completed\": false)\n");
    EXPECT_FALSE(fileExists(dir / "d.json"));
  }
}

// A run stopped over an earlier run's maps leaves a folder that no longer
// claims to be complete, and never a map under its final name that does not
// read.
TEST(Results, StoppedRunLeavesAMapsFolderWithoutItsManifest) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  ASSERT_EQ(runIn(dir.path(), kBinary + " -p clip.avi -w 1 --maps maps").exitCode, 0);
  const nlohmann::json manifest =
      nlohmann::json::parse(readFile(dir / ("maps/" + std::string(kMapsManifestName))));
  EXPECT_EQ(manifest["frames"], 3);
  EXPECT_EQ(manifest["maps"],
            nlohmann::json::parse(R"(["sm_", "contrast_", "distribution_", "faces_", "motion_"])"));
  EXPECT_EQ(manifest["ended_early"], false);

  writeTestVideo(dir / "clip.avi", 100, 320, 240);
  const CommandResult started = runIn(
      dir.path(),
      "(" + kBinary + " -p clip.avi --maps maps > log.txt 2>&1 < /dev/null & echo $! > pid.txt)");
  ASSERT_EQ(started.exitCode, 0);
  for (int i = 0; i < 600 && readFile(dir / "log.txt").find("\n10%") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t pid = std::stoi(readFile(dir / "pid.txt"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(dir / "log.txt").find("Writing global AUC"), std::string::npos)
      << "the run ended before it was stopped";
  EXPECT_FALSE(fileExists(dir / ("maps/" + std::string(kMapsManifestName))));
  for (const std::string& name : namesIn(dir / "maps")) {
    if (name[0] == '.') continue;  // a temporary of the stopped run
    EXPECT_FALSE(cv::imread(dir / ("maps/" + name)).empty()) << name;
  }
}

}  // namespace

}  // namespace vistrel
