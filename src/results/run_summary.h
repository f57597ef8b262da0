#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "evaluation/metric.h"
#include "evaluation/saliency_metrics.h"

namespace vistrel {

// The CSV header of the per-frame scores:
// "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld".
std::string metricsCsvHeader();

// One CSV line (without line break) of a frame's scores: numbers with 12
// significant digits ("%.12g"), an empty field for a score that is NaN.
std::string metricsCsvRow(int frame, const FrameScores& scores);

// One metric over the scored frames of a run. NaN means none (written null).
struct MetricSummary {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double std = std::numeric_limits<double>::quiet_NaN();  // sample standard deviation
  int64_t count = 0;                                      // frames with a score
  double sum = 0;
};

// Gathers the frames' scores of a run, in any order, and reduces them in frame
// order, so the summary is the same whatever order (or thread) scored the frames.
class MetricAccumulator {
 public:
  // Adds the scores of a frame; a frame added again replaces its earlier scores.
  void add(int frame, const FrameScores& scores);
  // Frames added, and among them those with at least one fixation.
  int framesAdded() const { return static_cast<int>(frames_.size()); }
  int framesScored() const;
  // Per metric, in CSV order, over the scores that are not NaN: the sum (in
  // frame order), the mean (sum / count; NaN for count 0) and the sample
  // standard deviation (n - 1 in the denominator; NaN for count < 2).
  std::array<MetricSummary, kMetricCount> summaries() const;

 private:
  std::map<int, FrameScores> frames_;
};

// The fusion weights of a Vistrel run.
struct FusionWeights {
  double contrast = 0, distribution = 0, faces = 0, motion = 0;
};

// The pooled evaluation of a run: the global AUC and the two 256-bin
// histograms of saliency values at gaze and non-gaze pixels.
struct PooledSummary {
  double globalAuc = 0;
  std::array<uint64_t, 256> gazeHistogram{};
  std::array<uint64_t, 256> nonGazeHistogram{};
};

// The pooled evaluation of M: its global AUC and its two histograms.
PooledSummary pooledSummary(const Metric& M);

constexpr const char* kProgramVistrel = "Vistrel";
constexpr const char* kProgramEval = "vistrel-eval";

// A run's summary, as its JSON file holds it. Fields that only one program
// writes are optional: video and weights (Vistrel), prediction and
// groundTruth (vistrel-eval); pooled only when gaze data was used.
struct RunSummary {
  std::string program;  // kProgramVistrel or kProgramEval
  std::string version;
  std::optional<std::string> video;        // the input video
  std::optional<std::string> prediction;   // folder of predicted maps
  std::optional<std::string> groundTruth;  // folder of ground truth
  int64_t framesProcessed = 0;
  int64_t framesScored = 0;
  std::optional<FusionWeights> weights;
  std::optional<double> gtSigma;      // the setting as given; none = "auto"
  double gtSigmaPixels = 0;           // the sigma used, in pixels
  std::string density = "fixations";  // "fixations" or "dataset": how density maps were made
  uint64_t seed = 0;
  bool jitter = true;
  // Where shuffled AUC's negatives came from when not the video's own other
  // frames ("other_videos"); written only then, so the usual summary is unchanged.
  std::optional<std::string> saucNegatives;
  std::array<MetricSummary, kMetricCount> metrics;  // CSV order
  std::optional<PooledSummary> pooled;
  double wallSeconds = 0;
};

// A text read from a summary as one line of a message shows it: control
// characters escaped as JSON escapes them, and cut after 60 bytes with "...".
std::string shownInMessage(const std::string& value);

// The JSON text of a summary (two-space indented, keys in the order above,
// NaN as null, doubles with enough digits to read back exactly), with a final
// line break.
std::string formatRunSummary(const RunSummary& summary);

// Reads a summary from JSON text; source names it in messages. Returns false
// and fills err with one line ("SOURCE: missing field \"metrics.cc.sum\"", ...)
// when the text is not JSON or a field is missing, of the wrong type or out of
// range.
bool parseRunSummary(const std::string& text, const std::string& source, RunSummary* summary,
                     std::string* err);

// formatRunSummary written with writeFileAtomically. Returns false and fills
// err ("Cannot write PATH: reason") when it cannot be written.
bool writeRunSummary(const std::string& path, const RunSummary& summary, std::string* err);

// Reads the summary file at path (parseRunSummary). Returns false and fills err
// with one line naming the file and what is wrong.
bool readRunSummary(const std::string& path, RunSummary* summary, std::string* err);

}  // namespace vistrel
