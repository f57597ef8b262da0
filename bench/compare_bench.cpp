// Times what a comparison of models adds to the scoring: the statistics of
// summary.csv and tests.csv, and the report, on a comparison of 50 videos of
// 100 frames of 640 x 360 maps, 3 models and the 3 baselines (6 rows, the
// first the reference). Beside them, the scoring of one frame of that size
// (scoreFrame, the maps already in memory): the run scores 50 x 100 x 5 frames
// (the humans' scores cost more), so the share of statistics and report is at
// most (statistics + report) / (25,000 x one frame).
//   compare_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "presentation/report.h"
#include "scoring/statistics.h"

namespace vistrel {
namespace {

constexpr int kVideos = 50, kFrames = 100, kRows = 6;
const cv::Size kSize(640, 360);

// Per row, metric and video a score; per row, video, metric and frame too.
struct Scores {
  std::vector<std::vector<std::vector<double>>> videoMeans;           // [row][metric][video]
  std::vector<std::vector<std::vector<std::vector<double>>>> frames;  // [row][video][metric][frame]
};

const Scores& scores() {
  static Scores s = [] {
    Scores out;
    cv::RNG rng(1);
    out.videoMeans.assign(kRows, std::vector<std::vector<double>>(kMetricCount));
    out.frames.assign(kRows, std::vector<std::vector<std::vector<double>>>(
                                 kVideos, std::vector<std::vector<double>>(kMetricCount)));
    for (int r = 0; r < kRows; ++r)
      for (int v = 0; v < kVideos; ++v)
        for (int m = 0; m < kMetricCount; ++m) {
          double sum = 0;
          for (int f = 0; f < kFrames; ++f) {
            const double x = 0.5 + 0.05 * r + rng.gaussian(0.1);
            out.frames[r][v][m].push_back(x);
            sum += x;
          }
          out.videoMeans[r][m].push_back(sum / kFrames);
        }
    return out;
  }();
  return s;
}

// summary.csv (spread over videos and frames) and tests.csv (every other row
// against the first, Holm over all) of the comparison.
void BM_Statistics(benchmark::State& state) {
  const Scores& s = scores();
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r)
      for (int m = 0; m < kMetricCount; ++m)
        benchmark::DoNotOptimize(spreadOverVideos(s.videoMeans[r][m]));
    std::vector<PairedComparison> rows;
    for (int r = 1; r < kRows; ++r)
      for (int m = 0; m < kMetricCount; ++m)
        rows.push_back(comparePaired(s.videoMeans[r][m], s.videoMeans[0][m], 0));
    adjustComparisons(&rows);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

// The report: per-video intervals over frames, four thumbnails a video and
// row made from 640 x 360 maps over frame 100 of the sample clip, the ROC
// curves, and the HTML text.
void BM_Report(benchmark::State& state) {
  const Scores& s = scores();
  // A real frame (PNG compresses it as it would a dataset's), and a smooth map.
  cv::Mat frame, map(kSize, CV_8UC1);
  cv::VideoCapture clip(std::string(VISTREL_DATA_DIR) + "/Megamind.avi");
  for (int i = 0; i < 100 && clip.read(frame); ++i) {
  }
  if (frame.empty()) {
    state.SkipWithError("missing Megamind.avi: run scripts/setup.sh");
    return;
  }
  cv::resize(frame, frame, kSize);
  cv::randu(map, 0, 256);
  cv::GaussianBlur(map, map, cv::Size(0, 0), 8);
  const std::vector<cv::Point> fixations = {{100, 100}, {320, 180}, {500, 60}};
  std::array<uint64_t, 256> fixated{}, other{};
  for (int v = 0; v < 256; ++v) fixated[v] = v, other[v] = 256 - v;
  for (auto _ : state) {
    ReportData d;
    d.title = "bench";
    for (int m = 0; m < kMetricCount; ++m)
      d.metrics.push_back({kMetricNames[m], kMetricNames[m], m == 6});
    for (int r = 0; r < kRows; ++r) d.models.push_back("model " + std::to_string(r));
    for (int v = 0; v < kVideos; ++v) d.videos.push_back("video " + std::to_string(v));
    d.summary.assign(kRows, std::vector<ReportEstimate>(kMetricCount));
    d.perVideo.assign(kRows, std::vector<std::vector<ReportEstimate>>(kMetricCount));
    for (int r = 0; r < kRows; ++r)
      for (int m = 0; m < kMetricCount; ++m) {
        const VideoSpread over = spreadOverVideos(s.videoMeans[r][m]);
        d.summary[r][m] = {over.mean, over.interval.low, over.interval.high};
        for (int v = 0; v < kVideos; ++v) {
          const VideoSpread f = spreadOverVideos(s.frames[r][v][m]);
          d.perVideo[r][m].push_back({f.mean, f.interval.low, f.interval.high});
        }
      }
    d.perFrame = s.frames;
    for (int r = 0; r < kRows; ++r) d.roc.push_back(rocFromCounts(fixated, other));
    d.strips.resize(kVideos);
    for (ReportStrip& strip : d.strips) {
      strip.frames = evenlyChosenFrames({0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
      strip.thumbnails.assign(kRows, {});
      for (int r = 0; r < kRows; ++r)
        for (size_t i = 0; i < strip.frames.size(); ++i)
          strip.thumbnails[r].push_back(reportThumbnail(frame, map, fixations, 150));
    }
    const std::string html = formatReportHtml(d);
    state.counters["html_MB"] = html.size() / 1e6;
    benchmark::DoNotOptimize(html.data());
  }
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

// One frame's seven metrics at 640 x 360, 30 fixations: the unit of the
// scoring the comparison adds to.
void BM_ScoreFrame(benchmark::State& state) {
  cv::Mat S(kSize, CV_8UC1);
  cv::randu(S, 0, 256);
  cv::GaussianBlur(S, S, cv::Size(0, 0), 8);
  std::vector<cv::Point> points;
  cv::RNG rng(2);
  for (int i = 0; i < 30; ++i)
    points.push_back({rng.uniform(0, kSize.width), rng.uniform(0, kSize.height)});
  const cv::Mat fix = fixationMap(points, kSize);
  const cv::Mat density = densityMap(fix, defaultGtSigma(kSize.width));
  cv::Mat others = cv::Mat::zeros(kSize, CV_8UC1);
  for (int i = 0; i < 300; ++i)
    others.at<uchar>(rng.uniform(0, kSize.height), rng.uniform(0, kSize.width)) = 1;
  int k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scoreFrame(S, fix, density, others, 0, k++, true));
}
BENCHMARK(BM_ScoreFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vistrel

BENCHMARK_MAIN();
