#include "results/summary_merge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "evaluation/metric.h"
#include "readers/dataset_reader.h"
#include "results/atomic_file.h"
#include "version.h"

namespace vistrel {

namespace {

using Json = nlohmann::ordered_json;

Json numberOrNull(double v) { return std::isnan(v) ? Json(nullptr) : Json(v); }

// Whether every count the merge adds up (frames, scores per metric, histogram
// bins and their totals) fits in its 64-bit type over all the summaries.
bool countsAddUp(const std::vector<NamedSummary>& summaries) {
  int64_t frames = 0, scored = 0;
  std::array<int64_t, kMetricCount> scores{};
  PooledSummary bins;
  uint64_t gazePixels = 0, nonGazePixels = 0;
  bool overflow = false;
  for (const NamedSummary& n : summaries) {
    const RunSummary& s = n.summary;
    overflow |= __builtin_add_overflow(frames, s.framesProcessed, &frames);
    overflow |= __builtin_add_overflow(scored, s.framesScored, &scored);
    for (int m = 0; m < kMetricCount; ++m)
      overflow |= __builtin_add_overflow(scores[m], s.metrics[m].count, &scores[m]);
    if (!s.pooled) continue;
    for (int v = 0; v < 256; ++v) {
      const uint64_t gaze = s.pooled->gazeHistogram[v], nonGaze = s.pooled->nonGazeHistogram[v];
      overflow |= __builtin_add_overflow(bins.gazeHistogram[v], gaze, &bins.gazeHistogram[v]);
      overflow |=
          __builtin_add_overflow(bins.nonGazeHistogram[v], nonGaze, &bins.nonGazeHistogram[v]);
      overflow |= __builtin_add_overflow(gazePixels, gaze, &gazePixels);
      overflow |= __builtin_add_overflow(nonGazePixels, nonGaze, &nonGazePixels);
    }
  }
  return !overflow;
}

DatasetMetric mergeMetric(const std::vector<NamedSummary>& summaries, int m) {
  DatasetMetric d;
  std::vector<double> means;
  double sum = 0;
  for (const NamedSummary& n : summaries) {
    const MetricSummary& s = n.summary.metrics[m];
    if (s.count == 0) continue;
    means.push_back(s.mean);
    d.frames += s.count;
    sum += s.sum;
  }
  const MetricSummary overVideos = summarize(means);
  d.videos = overVideos.count;
  if (d.videos == 0) return d;
  d.videoMean = overVideos.mean;
  d.videoStd = overVideos.std;
  d.frameMean = sum / d.frames;
  if (d.frames > 1) {
    // Each video's squared deviations about its own mean, plus its frames'
    // shift from the mean of all frames.
    double squares = 0;
    for (const NamedSummary& n : summaries) {
      const MetricSummary& s = n.summary.metrics[m];
      if (s.count == 0) continue;
      if (s.count > 1) squares += (s.count - 1) * s.std * s.std;
      squares += s.count * (s.mean - d.frameMean) * (s.mean - d.frameMean);
    }
    d.frameStd = std::sqrt(squares / (d.frames - 1));
  }
  return d;
}

}  // namespace

bool mergeSummaries(std::vector<NamedSummary> summaries, bool force, DatasetSummary* dataset,
                    std::string* err) {
  if (summaries.empty()) {
    if (err) *err = "No summary to merge";
    return false;
  }
  std::stable_sort(
      summaries.begin(), summaries.end(),
      [](const NamedSummary& a, const NamedSummary& b) { return naturalLess(a.name, b.name); });
  DatasetSummary d;
  const NamedSummary& first = summaries.front();
  const auto expected = sharedSettingTexts(first.summary.settings);
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, text] = expected[i];
    for (const NamedSummary& n : summaries) {
      const std::string value = sharedSettingTexts(n.summary.settings)[i].second;
      if (value == text) continue;
      if (!force) {
        if (err)
          *err = "Summaries " + first.name + " and " + n.name + " differ in " + name + " (" +
                 shownInMessage(text) + " and " + shownInMessage(value) +
                 "); --force merges them anyway";
        return false;
      }
      d.differing.push_back(name);
      break;
    }
  }
  if (!countsAddUp(summaries)) {
    if (err) *err = "The counts of these summaries add up to more than a 64-bit count holds";
    return false;
  }
  d.settings = first.summary.settings;
  Metric pooled;
  for (const NamedSummary& n : summaries) {
    d.summaries.push_back(n.name);
    d.framesProcessed += n.summary.framesProcessed;
    d.framesScored += n.summary.framesScored;
    if (n.summary.pooled) {
      pooled.add(Metric(n.summary.pooled->gazeHistogram, n.summary.pooled->nonGazeHistogram));
      ++d.pooledSummaries;
    }
  }
  for (int m = 0; m < kMetricCount; ++m) d.metrics[m] = mergeMetric(summaries, m);
  if (d.pooledSummaries > 0) d.pooled = pooledSummary(pooled);
  *dataset = std::move(d);
  return true;
}

std::string formatDatasetSummary(const DatasetSummary& d) {
  const auto differs = [&](const char* name) {
    return std::find(d.differing.begin(), d.differing.end(), name) != d.differing.end();
  };
  const auto shared = [&](const char* name, Json value) {
    return differs(name) ? Json(nullptr) : value;
  };
  Json root;
  root["program"] = kProgramEval;
  root["version"] = kVersionDate;
  root["summaries"] = d.summaries;
  root["videos"] = d.summaries.size();
  root["frames_processed"] = d.framesProcessed;
  root["frames_scored"] = d.framesScored;
  const SharedSettings& s = d.settings;
  root["settings"] = Json{
      {"version", shared("version", s.version)},
      {"gt_sigma", shared("gt_sigma", s.gtSigma ? Json(*s.gtSigma) : Json("auto"))},
      {"density", shared("density", s.density)},
      {"seed", shared("seed", s.seed)},
      {"jitter", shared("jitter", s.jitter)},
  };
  Json metrics;
  for (int m = 0; m < kMetricCount; ++m) {
    const DatasetMetric& one = d.metrics[m];
    metrics[kMetricNames[m]] = Json{{"video_mean", numberOrNull(one.videoMean)},
                                    {"video_std", numberOrNull(one.videoStd)},
                                    {"videos", one.videos},
                                    {"frame_mean", numberOrNull(one.frameMean)},
                                    {"frame_std", numberOrNull(one.frameStd)},
                                    {"frames", one.frames}};
  }
  root["metrics"] = metrics;
  if (d.pooled) {
    root["pooled"] = Json{{"summaries", d.pooledSummaries},
                          {"global_auc", d.pooled->globalAuc},
                          {"gaze_histogram", d.pooled->gazeHistogram},
                          {"non_gaze_histogram", d.pooled->nonGazeHistogram}};
  }
  return root.dump(2) + "\n";
}

std::string summaryName(const std::string& path, const std::string& outputPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = fs::absolute(path, ec).lexically_normal();
  const fs::path folder = fs::absolute(outputPath, ec).lexically_normal().parent_path();
  const fs::path relative = file.lexically_relative(folder);
  return relative.empty() ? file.string() : relative.string();
}

bool mergeSummaryFiles(const std::vector<std::string>& paths, const std::string& outputPath,
                       bool force, std::vector<std::string>* notes, std::string* err) {
  std::vector<NamedSummary> summaries;
  for (const std::string& path : paths) {
    NamedSummary n;
    n.name = summaryName(path, outputPath);
    if (!readRunSummary(path, &n.summary, err)) return false;
    summaries.push_back(std::move(n));
  }
  DatasetSummary dataset;
  if (!mergeSummaries(std::move(summaries), force, &dataset, err)) return false;
  if (!dataset.differing.empty()) {
    std::string names;
    for (const std::string& name : dataset.differing) names += (names.empty() ? "" : ", ") + name;
    notes->push_back("Merged although the summaries differ in " + names + " (written as null in " +
                     outputPath + ")");
  }
  if (dataset.pooled && dataset.pooledSummaries < static_cast<int64_t>(paths.size()))
    notes->push_back("Pooled global AUC over the " + std::to_string(dataset.pooledSummaries) +
                     " of " + std::to_string(paths.size()) +
                     " summaries that carry pooled histograms");
  const std::string folder = std::filesystem::path(outputPath).parent_path().string();
  if (!folder.empty() && !ensureFolder(folder, "Output folder", err)) return false;
  return writeFileAtomically(outputPath, formatDatasetSummary(dataset), err);
}

}  // namespace vistrel
