// Times the standard saliency metrics of one frame: Megamind.avi's frame 41
// (720 x 528), a saliency-like map (the grey frame equalised and blurred) and
// 20 fixations; shuffled AUC draws from 200 fixations of ten other frames.
#include <benchmark/benchmark.h>

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"

namespace vistrel {
namespace {

// Measures what scoring one frame costs: the whole step, the density map alone, and each metric by
// itself. The three benchmarks share one MetricsFrame, which the first call to metricsFrame()
// builds and later calls return by const reference, so decoding and preparation stay outside the
// timed loops. Both point lists are turned into maps of the frame's size, and the density map is
// derived from the fixation map.
struct MetricsFrame {
  cv::Mat S, fix, density, others;
  std::vector<cv::Point> points;
};

const MetricsFrame& metricsFrame() {
  static MetricsFrame f;
  if (f.S.empty()) {
    cv::VideoCapture cap(std::string(VISTREL_DATA_DIR) + "/Megamind.avi");
    cv::Mat im;
    // A failed read empties im, so the check below catches a clip that cannot be opened as well as
    // one with fewer than 42 frames.
    for (int i = 0; i <= 41 && cap.read(im); ++i) {
    }
    if (im.empty()) {
      std::cerr << "missing Megamind.avi: run scripts/setup.sh\n";
      std::exit(1);
    }
    cv::cvtColor(im, f.S, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(f.S, f.S);
    cv::GaussianBlur(f.S, f.S, cv::Size(21, 21), 0);
    // The fixed seed gives the same points on every run. The 20 fixations are drawn before the 200
    // others, so changing the first count also changes the second set.
    cv::RNG rng(41);
    for (int i = 0; i < 20; ++i)
      f.points.push_back({rng.uniform(0, im.cols), rng.uniform(0, im.rows)});
    f.fix = fixationMap(f.points, im.size());
    f.density = densityMap(f.fix, defaultGtSigma(im.cols));
    std::vector<cv::Point> others;
    for (int i = 0; i < 200; ++i)
      others.push_back({rng.uniform(0, im.cols), rng.uniform(0, im.rows)});
    f.others = fixationMap(others, im.size());
  }
  return f;
}

// All seven metrics of a frame from its fixation points, density map included.
void BM_scoreFrame(benchmark::State& state) {
  const MetricsFrame& f = metricsFrame();
  for (auto _ : state) {
    const cv::Mat fix = fixationMap(f.points, f.S.size());
    const cv::Mat density = densityMap(fix, defaultGtSigma(f.S.cols));
    benchmark::DoNotOptimize(scoreFrame(f.S, fix, density, f.others, 0, 41, true));
  }
  state.SetLabel("720 x 528, 20 fixations, jitter on");
}

void BM_densityMap(benchmark::State& state) {
  const MetricsFrame& f = metricsFrame();
  for (auto _ : state) benchmark::DoNotOptimize(densityMap(f.fix, defaultGtSigma(f.S.cols)));
}

// range(0): the metric, in CSV order.
void BM_metric(benchmark::State& state) {
  const MetricsFrame& f = metricsFrame();
  const int metric = state.range(0);
  for (auto _ : state) {
    // Built anew on each pass from the same arguments, not carried over from the last one. Their
    // construction counts in every metric's time, even for those that take no generator.
    FrameRng judd(0, 41, FrameRng::kJudd), borji(0, 41, FrameRng::kBorji),
        shuffled(0, 41, FrameRng::kShuffled);
    switch (metric) {
      case 0:
        benchmark::DoNotOptimize(aucJudd(f.S, f.fix, true, judd));
        break;
      case 1:
        benchmark::DoNotOptimize(aucBorji(f.S, f.fix, borji));
        break;
      case 2:
        benchmark::DoNotOptimize(aucShuffled(f.S, f.fix, f.others, shuffled));
        break;
      case 3:
        benchmark::DoNotOptimize(nss(f.S, f.fix));
        break;
      case 4:
        benchmark::DoNotOptimize(cc(f.S, f.density));
        break;
      case 5:
        benchmark::DoNotOptimize(sim(f.S, f.density));
        break;
      case 6:
        benchmark::DoNotOptimize(kld(f.S, f.density));
        break;
    }
  }
  // The switch and kMetricNames share this index, so the cases must keep the array's order.
  state.SetLabel(kMetricNames[metric]);
}

}  // namespace

BENCHMARK(BM_scoreFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_densityMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_metric)->DenseRange(0, kMetricCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace vistrel
