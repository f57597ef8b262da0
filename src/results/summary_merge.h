#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "results/run_summary.h"

namespace vistrel {

// One metric over the videos of a dataset. NaN means none (written null).
struct DatasetMetric {
  // Over the videos with at least one score: the mean of their means and the
  // sample standard deviation of those means.
  double videoMean = std::numeric_limits<double>::quiet_NaN();
  double videoStd = std::numeric_limits<double>::quiet_NaN();
  int64_t videos = 0;
  // Over every scored frame of every video: the sum of the videos' sums over
  // the sum of their counts, and the sample standard deviation of all those
  // frames' scores (from each video's count, mean and standard deviation).
  double frameMean = std::numeric_limits<double>::quiet_NaN();
  double frameStd = std::numeric_limits<double>::quiet_NaN();
  int64_t frames = 0;
};

// The summary of a dataset, as dataset.json holds it.
struct DatasetSummary {
  std::vector<std::string> summaries;  // the merged summaries' names, in natural order
  int64_t framesProcessed = 0;
  int64_t framesScored = 0;
  SharedSettings settings;             // the settings every summary was made with (the first's)
  std::vector<std::string> differing;  // settings that differ (merged with force): written null
  std::array<DatasetMetric, kMetricCount> metrics;  // CSV order
  // The pooled evaluation over the summaries that carry one, and their number.
  std::optional<PooledSummary> pooled;
  int64_t pooledSummaries = 0;
};

// A run summary and the name dataset.json lists it under.
struct NamedSummary {
  std::string name;
  RunSummary summary;
};

// Merges run summaries, of Vistrel or vistrel-eval alike, in natural order of
// their names (so the result does not depend on the order they are given in),
// sums in that order. The pooled global AUC is recomputed from the summed
// histograms of the summaries that carry them: over all of them it equals that
// of one run over every video's frames.
// Returns false with err naming the first two summaries that differ in
// version, gt_sigma, density, seed or jitter ("Summaries a.json and b.json
// differ in seed (0 and 7); --force merges them anyway"), unless force; or
// err when no summary is given.
bool mergeSummaries(std::vector<NamedSummary> summaries, bool force, DatasetSummary* dataset,
                    std::string* err);

// The JSON text of a dataset summary, two-space indented, with a final line
// break; no time or path outside the names, so equal inputs give equal bytes.
std::string formatDatasetSummary(const DatasetSummary& dataset);

// The name a summary file is listed under in the dataset summary at
// outputPath: its path relative to the folder of outputPath.
std::string summaryName(const std::string& path, const std::string& outputPath);

// Reads the summary files, merges them (mergeSummaries) and writes the result
// to outputPath (through a temporary file; its folder is created when
// missing: "Output folder cannot be created: ..." when it cannot be). notes gets the lines to
// print: the settings merged although they differ, a pooled AUC over only some of the summaries.
// Returns false with err, the line to print, when a file cannot be read or written or the summaries
// cannot be merged.
bool mergeSummaryFiles(const std::vector<std::string>& paths, const std::string& outputPath,
                       bool force, std::vector<std::string>* notes, std::string* err);

}  // namespace vistrel
