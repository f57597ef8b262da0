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

// What dataset mode read: the two roots, and the videos present under one of
// them only (left out).
struct DatasetSources {
  std::string predictionRoot, groundTruthRoot;
  std::vector<std::string> withoutGroundTruth;  // only under the prediction root
  std::vector<std::string> withoutPrediction;   // only under the ground-truth root
};

// The summary of a dataset, as dataset.json holds it.
struct DatasetSummary {
  std::vector<std::string> summaries;  // the merged summaries' names, in natural order
  int64_t framesProcessed = 0;
  int64_t framesScored = 0;
  int64_t framesFlatPrediction = 0;  // sums of the summaries' counts
  int64_t framesEmptyDensity = 0;
  int64_t framesLeftOut = 0;
  std::optional<DatasetSources> sources;  // dataset mode only
  SharedSettings settings;                // the settings every summary was made with (the first's)
  std::vector<std::string> differing;     // settings that differ (merged with force): written null
  // Where shuffled AUC's negatives came from (the summaries' sauc_negatives;
  // none: the video's own other frames), and the weights of the summaries
  // that record them (Vistrel's): the model scored. Written only when set.
  std::optional<std::string> saucNegatives;
  // How the fixations of gaze files were taken, and their lift ("per-viewer
  // samples in the frame interval, lift 0.1"), when the summaries say.
  std::optional<std::string> fixations;
  std::optional<Weights> weights;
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

// What a summary scored, as merge tells videos apart: Vistrel's input video,
// or "ground truth " and the ground truth vistrel-eval read (two models scored
// on one video share it); empty when the summary names neither.
std::string videoOf(const RunSummary& summary);

// Merges run summaries, of Vistrel or vistrel-eval alike, in natural order of
// their names (so the result does not depend on the order they are given in),
// sums in that order. The pooled global AUC is recomputed from the summed
// histograms of the summaries that carry them: over all of them it equals that
// of one run over every video's frames.
// Returns false with err naming the first two summaries of the same video
// (videoOf, or the same file under two spellings or through a link: "Summaries
// a.json and b.json are of the same video (ground truth gt/A); merge takes one
// summary per video"), even with force; or naming the
// first two summaries that differ in
// version, gt_sigma, density, seed, jitter, fixations, sauc_negatives or
// (among those that record them) weights ("Summaries a.json and b.json
// differ in seed (0 and 7); --force merges them anyway"), unless force; or
// err when no summary is given, or naming the first summary of a run that did
// not complete ("Summary a.json is of a run that did not complete
// (\"completed\": false)"), with force or not.
bool mergeSummaries(std::vector<NamedSummary> summaries, bool force, DatasetSummary* dataset,
                    std::string* err);

// The JSON text of a dataset summary, two-space indented, with a final line
// break; no time or path outside the names, so equal inputs give equal bytes.
std::string formatDatasetSummary(const DatasetSummary& dataset);

// The name a summary file is listed under in the dataset summary at
// outputPath: its path relative to the folder of outputPath.
std::string summaryName(const std::string& path, const std::string& outputPath);

// Checks the paths of a merge before anything is read or written. Returns
// false with err, the line to print, when outputPath cannot name the result
// file ("Cannot write new.json/: ..." for a path that ends in "/", ".", ".."
// or names a folder, a device, a FIFO or a link: mayReplace), when a summary
// is given twice ("Summary B is given twice", or "Summary B is the same file
// as A" for another spelling of it), or when the output is among the summaries
// ("A is both a summary to merge and the output"). Files are compared by what
// they are (device and inode) as well as by spelling, so a symbolic link, a
// hard link or a path through a linked folder is the same file. Paths that do
// not exist are left to the reading.
bool checkMergePaths(const std::vector<std::string>& paths, const std::string& outputPath,
                     std::string* err);

// Reads the summary files, merges them (mergeSummaries) and writes the result
// to outputPath (through a temporary file; its folder is created when missing,
// "Output folder cannot be created: ..." when it cannot be, and removed again
// when the result cannot be written). checkMergePaths first. notes gets the
// lines to print: the settings merged although they differ, a pooled AUC over
// only some of the summaries, how many summaries are of videos that ended early.
// Returns false with err, the line to print, when a file cannot be read or written or the summaries
// cannot be merged.
// merged, when given, gets the dataset summary written; sources, when given,
// is recorded in it (dataset mode).
bool mergeSummaryFiles(const std::vector<std::string>& paths, const std::string& outputPath,
                       bool force, std::vector<std::string>* notes, std::string* err,
                       DatasetSummary* merged = nullptr,
                       const std::optional<DatasetSources>& sources = std::nullopt);

// The result files in a folder (not hidden, names ending in .json or .csv),
// each list in byte order of the names: ours, those a vistrel-eval run
// wrote (a dataset summary of vistrel-eval, a run summary of vistrel-eval that
// reads as one, a CSV whose first line is metricsCsvHeader()), and others,
// the rest. A folder that does not exist holds none. Returns false with err
// when the folder cannot be listed.
struct EarlierResults {
  std::vector<std::string> ours, others;
};
bool findEarlierResults(const std::string& folder, EarlierResults* found, std::string* err);

}  // namespace vistrel
