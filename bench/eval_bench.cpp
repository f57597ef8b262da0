// Times vistrel-eval's scoring on a 100-frame video of 640 x 360 maps written
// as PNG: frames 100..199 of Megamind.avi made saliency-like (grey, equalised,
// blurred), 30 fixations a frame, density maps as a dataset ships them.
// Beside it, the plain F x N AUC-Judd loop on the same frames.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "readers/dataset_reader.h"
#include "reference/auc_judd_reference.h"
#include "reference/score_frame_reference.h"
#include "scoring/video_scoring.h"

namespace vistrel {
namespace {

constexpr int kFrames = 100;
constexpr int kFixations = 30;
const cv::Size kSize(640, 360);

// The video's maps in memory and as files under a folder removed at exit.
struct BenchVideo {
  std::string dir;
  std::vector<cv::Mat> S;
  std::vector<std::vector<cv::Point>> points;
  std::vector<std::string> pred, fix, density;
};

std::string frameName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d.png", k + 1);
  return name;
}

void removeFolder(const std::string& dir) {
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

const BenchVideo& benchVideo() {
  static BenchVideo v;
  if (!v.dir.empty()) return v;
  char pattern[] = "/tmp/vistrel-eval-bench-XXXXXX";
  v.dir = mkdtemp(pattern);
  std::atexit([] { removeFolder(benchVideo().dir); });
  for (const char* sub : {"/pred", "/fixation", "/maps"}) mkdir((v.dir + sub).c_str(), 0755);
  cv::VideoCapture cap(std::string(VISTREL_DATA_DIR) + "/Megamind.avi");
  cv::Mat im;
  for (int i = 0; i < 100 && cap.read(im); ++i) {
  }
  cv::RNG rng(100);
  for (int k = 0; k < kFrames; ++k) {
    if (!cap.read(im)) {
      std::cerr << "missing Megamind.avi: run scripts/setup.sh\n";
      std::exit(1);
    }
    cv::Mat S;
    cv::resize(im, S, kSize, 0, 0, cv::INTER_AREA);
    cv::cvtColor(S, S, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(S, S);
    cv::GaussianBlur(S, S, cv::Size(21, 21), 0);
    std::vector<cv::Point> points;
    for (int i = 0; i < kFixations; ++i)
      points.push_back({rng.uniform(0, kSize.width), rng.uniform(0, kSize.height)});
    const cv::Mat fix = fixationMap(points, kSize);
    v.pred.push_back(v.dir + "/pred/" + frameName(k));
    v.fix.push_back(v.dir + "/fixation/" + frameName(k));
    v.density.push_back(v.dir + "/maps/" + frameName(k));
    cv::imwrite(v.pred.back(), S);
    cv::imwrite(v.fix.back(), fix * 255);
    cv::imwrite(v.density.back(), densityMap(fix, defaultGtSigma(kSize.width)));
    v.S.push_back(S);
    v.points.push_back(points);
  }
  return v;
}

// One frame as vistrel-eval scores it, its three images read from PNG:
// range(0) 1 takes the density from the dataset's maps, 0 makes it from the
// fixations.
void BM_frameWithReads(benchmark::State& state) {
  const BenchVideo& v = benchVideo();
  const bool datasetDensity = state.range(0) == 1;
  const VideoFixations fixations(v.points, kSize);
  int k = 0;
  for (auto _ : state) {
    cv::Mat S, density;
    std::vector<cv::Point> points;
    cv::Size size;
    readGreyMap(v.pred[k], &S, nullptr);
    readFixationMap(v.fix[k], false, &points, &size, nullptr);
    const cv::Mat fix = fixationMap(points, size);
    if (datasetDensity) {
      readGreyMap(v.density[k], &density, nullptr);
    } else {
      density = densityMap(fix, defaultGtSigma(size.width));
    }
    benchmark::DoNotOptimize(
        scoreFrame(S, fix, density, fixations.otherFixationUnion(k, 0), 0, k, true));
    k = (k + 1) % kFrames;
  }
  state.SetLabel(datasetDensity ? "640 x 360, 30 fixations, density read"
                                : "640 x 360, 30 fixations, density made");
  state.SetItemsProcessed(state.iterations());
}

// The parts of BM_frameWithReads: range(0) 0 reads the prediction, 1 the
// fixation map, 2 the density map; 3 gathers shuffled AUC's other frames; 4
// scores the frame from maps in memory; 5 makes the density from fixations.
void BM_framePart(benchmark::State& state) {
  const BenchVideo& v = benchVideo();
  const int part = static_cast<int>(state.range(0));
  const VideoFixations fixations(v.points, kSize);
  std::vector<cv::Mat> fix, density;
  for (int k = 0; k < kFrames; ++k) {
    fix.push_back(fixationMap(v.points[k], kSize));
    density.push_back(cv::imread(v.density[k], cv::IMREAD_UNCHANGED));
  }
  const char* const names[] = {"read prediction",  "read fixation map",
                               "read density map", "other frames' union",
                               "scoreFrame",       "density from fixations"};
  int k = 0;
  for (auto _ : state) {
    cv::Mat map;
    std::vector<cv::Point> points;
    cv::Size size;
    switch (part) {
      case 0:
        readGreyMap(v.pred[k], &map, nullptr);
        break;
      case 1:
        readFixationMap(v.fix[k], false, &points, &size, nullptr);
        break;
      case 2:
        readGreyMap(v.density[k], &map, nullptr);
        break;
      case 3:
        map = fixations.otherFixationUnion(k, 0);
        break;
      case 4:
        benchmark::DoNotOptimize(
            scoreFrame(v.S[k], fix[k], density[k], fixations.otherFixationUnion(k, 0), 0, k, true));
        break;
      case 5:
        map = densityMap(fix[k], defaultGtSigma(kSize.width));
        break;
    }
    benchmark::DoNotOptimize(map.data);
    k = (k + 1) % kFrames;
  }
  state.SetLabel(names[part]);
}

// The whole video through scoreVideo: range(0) threads, range(1) as above.
void BM_video(benchmark::State& state) {
  const BenchVideo& v = benchVideo();
  GroundTruthSource gt;
  gt.path = v.dir + "/fixation";
  if (state.range(1) == 1) gt.density = v.dir + "/maps";
  ScoringOptions options;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VideoScores scores;
    std::string err;
    if (!scoreVideo(v.dir + "/pred", gt, options, &scores, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(scores.table.framesAdded());
  }
  state.SetLabel(std::to_string(kFrames) + " frames, " + std::to_string(state.range(0)) +
                 " thread(s), density " + (state.range(1) == 1 ? "read" : "made"));
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// AUC-Judd alone over the video's frames, already in memory: range(0) 1 the
// plain F x N loop, 0 the tool's.
void BM_aucJuddOverTheVideo(benchmark::State& state) {
  const BenchVideo& v = benchVideo();
  const bool plain = state.range(0) == 1;
  std::vector<cv::Mat> fix;
  for (const auto& points : v.points) fix.push_back(fixationMap(points, kSize));
  int k = 0;
  for (auto _ : state) {
    FrameRng rng(0, k, FrameRng::kJudd);
    benchmark::DoNotOptimize(plain ? aucJuddLiteral(v.S[k], fix[k], true, rng)
                                   : aucJudd(v.S[k], fix[k], true, rng));
    k = (k + 1) % kFrames;
  }
  state.SetLabel(plain ? "F x N loop" : "tool's");
  state.SetItemsProcessed(state.iterations());
}

// scoreFrame over the video's frames, in memory, density made beforehand:
// range(0) 0 the tool's (the seven metrics together), 1 metric by metric.
void BM_scoreFrameForms(benchmark::State& state) {
  const BenchVideo& v = benchVideo();
  const bool plain = state.range(0) == 1;
  const VideoFixations fixations(v.points, kSize);
  std::vector<cv::Mat> fix, density, others;
  for (int k = 0; k < kFrames; ++k) {
    fix.push_back(fixationMap(v.points[k], kSize));
    density.push_back(densityMap(fix.back(), defaultGtSigma(kSize.width)));
    others.push_back(fixations.otherFixationUnion(k, 0));
  }
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plain ? scoreFrameMetricByMetric(v.S[k], fix[k], density[k], others[k], 0, k, true)
              : scoreFrame(v.S[k], fix[k], density[k], others[k], 0, k, true));
    k = (k + 1) % kFrames;
  }
  state.SetLabel(plain ? "metric by metric" : "tool's");
}

}  // namespace
}  // namespace vistrel

BENCHMARK(vistrel::BM_frameWithReads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(vistrel::BM_framePart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(vistrel::BM_video)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(vistrel::BM_scoreFrameForms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(vistrel::BM_aucJuddOverTheVideo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As in vistrel-eval: frames run side by side, the library's own threads off.
int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
