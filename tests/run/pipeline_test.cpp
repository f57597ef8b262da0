#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run/progress.h"
#include "test_support.h"

namespace vistrel {

namespace {

using namespace testing_support;

const int kCols = 160, kRows = 120;

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = readFile(entry.path().string());
  return files;
}

// Gaze samples of one viewer following the moving square of writeTestVideo,
// a sample every 20 ms.
std::vector<POI> followingViewer() {
  std::vector<POI> samples;
  for (int s = 0; s < 20; ++s) {
    POI p;
    p.ms = 20 * s;
    p.x = (16 + 2 * s) / static_cast<double>(kCols) * 1e6;
    p.y = (kRows / 3 + 8) / static_cast<double>(kRows) * 1e6 + 100000;
    samples.push_back(p);
  }
  return samples;
}

// What a run leaves behind.
struct RunResult {
  std::string transcript, metricsCsv;
  RunStats stats;
  Metric::Histogram gaze, nonGaze;
  std::map<std::string, std::string> maps;
  std::vector<cv::Mat> video;
};

// Runs framesToProcess frames of clip (all weights, gaze samples, metrics, map files)
// in a folder of its own by the plan of workers and frames in flight (1 and 1:
// one frame at a time).
RunResult runClip(const std::string& clip, int framesToProcess, int workers, int framesInFlight) {
  TempDir dir;
  Settings s;
  s.csvPath = "gaze";
  s.mapsDir = dir / "maps";
  std::filesystem::create_directory(s.mapsDir);
  FaceCascades cascades;
  std::string err;
  EXPECT_TRUE(loadFaceCascades(&cascades, {VISTREL_DATA_DIR}, &err)) << err;
  const RunContext ctx(s, {25, cv::Size(kCols, kRows), framesToProcess}, followingViewer(),
                       &cascades, true);
  Metric M;
  FrameRecorder recorder(s.mapsDir, true, M);
  cv::VideoCapture cap(clip);
  OutputVideo video;
  EXPECT_TRUE(video.open(dir / "out.avi", 25, cv::Size(kCols, kRows), &err)) << err;
  std::ostringstream out;
  RunResult r;
  const ThreadPlan plan{workers, framesInFlight, 1};
  r.stats = runPipeline(cap, video, framesToProcess, framesToProcess, ctx, recorder, plan, out);
  EXPECT_TRUE(video.finish(&err)) << err;
  r.transcript = out.str();
  r.metricsCsv = recorder.scores().csv();
  r.gaze = M.gazeHistogram();
  r.nonGaze = M.nonGazeHistogram();
  r.maps = filesIn(s.mapsDir);
  r.video = decodedFrames(dir / "out.avi");
  return r;
}

TEST(Pipeline, SameTranscriptMapsScoresAndVideoAsOneFrameAtATime) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 8, kCols, kRows);
  struct Case {
    int framesToProcess;  // 10: the clip ends early, "Missed frame: 8"
    int workers, framesInFlight;
  };
  const std::vector<Case> cases = {{8, 2, 4}, {8, 3, 3}, {10, 4, 8}};
  std::map<int, RunResult> plain;
  for (const Case& c : cases) {
    if (!plain.count(c.framesToProcess))
      plain[c.framesToProcess] = runClip(dir / "clip.avi", c.framesToProcess, 1, 1);
    const RunResult& want = plain[c.framesToProcess];
    const RunResult got = runClip(dir / "clip.avi", c.framesToProcess, c.workers, c.framesInFlight);
    const std::string what = std::to_string(c.framesToProcess) + " frames, " +
                             std::to_string(c.workers) + " workers, " +
                             std::to_string(c.framesInFlight) + " in flight";
    EXPECT_EQ(got.transcript, want.transcript) << what;
    EXPECT_EQ(got.stats.imagesCounter, 8) << what;
    EXPECT_FALSE(got.stats.failed) << what;
    EXPECT_EQ(got.metricsCsv, want.metricsCsv) << what;
    EXPECT_EQ(got.gaze, want.gaze) << what;
    EXPECT_EQ(got.nonGaze, want.nonGaze) << what;
    EXPECT_EQ(got.maps.size(), 8u * 8) << what;  // cues, saliency, gaze mask, ground truth
    EXPECT_TRUE(got.maps == want.maps) << what;
    ASSERT_EQ(got.video.size(), 8u) << what;
    ASSERT_EQ(want.video.size(), 8u) << what;
    for (size_t k = 0; k < got.video.size(); ++k)
      EXPECT_EQ(cv::norm(got.video[k], want.video[k], cv::NORM_INF), 0) << what << ", frame " << k;
  }
  // The moving square moves the motion maps: the grey frames that reach the
  // motion cue are frame k - 1 and frame k.
  EXPECT_NE(plain[8].maps["motion_00005.png"], plain[8].maps["motion_00006.png"]);
}

// A frame's work that costs nothing: the frame itself as output, scored
// against an empty gaze mask.
FrameMaps cheapMaps(const FrameInput& f) {
  FrameMaps m;
  m.gaze.nGT = cv::Mat::zeros(f.im.size(), CV_8UC1);
  m.gaze.bwSM = f.imBW;
  m.chosenVideo = f.im;
  return m;
}

struct FailureRun {
  std::string transcript;
  RunStats stats;
  uint64_t scoredPixels = 0;
  int writtenFrames = 0;
};

FailureRun runWith(const FrameWork& work, int workers, int framesInFlight) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 10);
  cv::VideoCapture cap(dir / "clip.avi");
  OutputVideo video;
  std::string err;
  EXPECT_TRUE(video.open(dir / "out.avi", 25, cv::Size(96, 64), &err)) << err;
  Metric M;
  FrameRecorder recorder("", false, M);
  std::ostringstream out;
  FailureRun r;
  r.stats = runFramesInFlight(cap, video, 10, 10, workers, framesInFlight, work, recorder, out);
  EXPECT_TRUE(video.finish(&err)) << err;
  r.transcript = out.str();
  for (uint64_t n : M.nonGazeHistogram()) r.scoredPixels += n;
  r.writtenFrames = countReadableFrames(dir / "out.avi");
  return r;
}

TEST(Pipeline, FrameThatCannotBeProcessedEndsTheRunAfterTheFramesBeforeIt) {
  // Frames 5 and 7 fail; frame 7 may well finish first, but frame 5 ends the run.
  const FrameWork work = [](const FrameInput& f, int) {
    if (f.index == 5 || f.index == 7) CV_Error(cv::Error::StsBadArg, "made-up failure");
    return cheapMaps(f);
  };
  for (const int workers : {1, 2, 4}) {
    const FailureRun r = runWith(work, workers, 2 * workers);
    std::string want;
    for (int k = 0; k < 5; ++k) want += progressLine(k, 10) + "\n";
    want += "Frame 5 cannot be processed: made-up failure\n";
    EXPECT_EQ(r.transcript, want) << workers << " workers";
    EXPECT_TRUE(r.stats.failed);
    EXPECT_EQ(r.stats.imagesCounter, 5);
    EXPECT_EQ(r.scoredPixels, 5u * 96 * 64);
    EXPECT_EQ(r.writtenFrames, 5);
  }
}

TEST(Pipeline, OtherErrorsLeaveTheRunAsThrown) {
  const FrameWork work = [](const FrameInput& f, int) {
    if (f.index == 3) throw std::runtime_error("out of something");
    return cheapMaps(f);
  };
  EXPECT_THROW(runWith(work, 3, 6), std::runtime_error);
}

TEST(Pipeline, NoMoreFramesInFlightThanAllowed) {
  // While frame 0 takes its time, the reader and the other workers run ahead
  // only as far as the frames in flight allow; one in flight is the plain
  // loop, which reads no frame before the one before it is written.
  for (const int framesInFlight : {1, 2, 3, 5}) {
    std::atomic<int> highestStarted{0}, highestWhileFirstRan{-1};
    const FrameWork work = [&](const FrameInput& f, int) {
      int seen = highestStarted.load();
      while (f.index > seen && !highestStarted.compare_exchange_weak(seen, f.index)) {
      }
      if (f.index == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        highestWhileFirstRan = highestStarted.load();
      }
      return cheapMaps(f);
    };
    const FailureRun r = runWith(work, 4, framesInFlight);
    EXPECT_EQ(r.writtenFrames, 10);
    EXPECT_LE(highestWhileFirstRan.load(), framesInFlight - 1) << framesInFlight;
  }
}

}  // namespace

}  // namespace vistrel
