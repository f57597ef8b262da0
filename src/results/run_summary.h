#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/metric.h"
#include "evaluation/saliency_metrics.h"
#include "results/score_table.h"
#include "status.h"
#include "weights.h"

namespace vistrel {

// The settings every score of a run depends on besides its maps and ground
// truth: summaries merge only when they agree in all five.
struct SharedSettings {
  std::string version;
  std::optional<double> gtSigma;      // the setting as given; none = "auto"
  std::string density = "fixations";  // "fixations" or "dataset": how density maps were made
  uint64_t seed = 0;
  bool jitter = true;
};

// The shared settings by their names in the JSON, each with its value as text
// ("auto" or formatNumber for gt_sigma, "on" or "off" for jitter), in the
// order the summaries write them.
std::vector<std::pair<const char*, std::string>> sharedSettingTexts(const SharedSettings& s);

// The four weights by their names in the JSON (contrast, distribution, faces,
// motion), each as the double the summaries write.
std::vector<std::pair<const char*, double>> weightValues(const Weights& w);

// The pooled evaluation of a run: the global AUC and the two 256-bin
// histograms of saliency values at gaze and non-gaze pixels.
struct PooledSummary {
  double globalAuc = 0;
  std::array<uint64_t, 256> gazeHistogram{};
  std::array<uint64_t, 256> nonGazeHistogram{};
};

// The pooled evaluation of M: its global AUC and its two histograms.
PooledSummary pooledSummary(const Metric& M);

// How the fixations of gaze files are taken (ground_truth.h), as summaries
// record it.
constexpr const char* kGazeFixationsDefinition = "per-viewer samples in the frame interval";

// The line both programs print when they score fixations of gaze files:
// "Fixations for the metrics: per-viewer samples in the frame interval,
// lifted by 0.1 of the frame height".
std::string gazeFixationsLine(double lift);

constexpr const char* kProgramVistrel = "Vistrel";
constexpr const char* kProgramEval = "vistrel-eval";

// A run's summary, as its JSON file holds it. Fields that only one program
// writes are optional: video and weights (Vistrel), prediction and
// groundTruth (vistrel-eval); pooled only when gaze data was used; gazeLift and
// fixations only when the ground truth came from gaze files.
struct RunSummary {
  std::string program;  // kProgramVistrel or kProgramEval
  SharedSettings settings;
  std::optional<std::string> video;       // the input video
  std::optional<std::string> gaze;        // Vistrel: the gaze folder read, if any
  std::optional<std::string> prediction;  // the prediction maps as given (folder or folder/prefix)
  // What was read, as vistrel-eval records it: the prediction's folder and
  // file-name prefix, the kind of ground truth ("fixation maps", "fixation
  // table", "gaze") and its path (groundTruth), the density maps read (none:
  // made from the fixations), how frames were paired ("position").
  std::optional<std::string> predictionFolder, predictionPrefix;
  std::optional<std::string> groundTruth;
  std::optional<std::string> groundTruthKind;
  std::optional<std::string> densityMaps;
  std::optional<std::string> pairing;
  int64_t framesProcessed = 0;
  int64_t framesScored = 0;
  // Frames present on one side only (prediction or ground truth), not scored.
  int64_t framesLeftOut = 0;
  // Among the frames scored: a prediction with no spread (scored as the
  // uniform map), a density with no mass (no CC, SIM or KLD). Absent from a
  // file: 0.
  int64_t framesFlatPrediction = 0;
  int64_t framesEmptyDensity = 0;
  // Vistrel: the frame count the input's header announces (none when it
  // announces no plausible count), and whether the stream ended before the
  // frames the run was to take (that count, or fewer with --frames). Such a
  // run completes: its frames are all the file holds. Summaries from before
  // these fields are read as none and false.
  std::optional<int64_t> framesAnnounced;
  bool endedEarly = false;
  std::optional<Weights> weights;
  double gtSigmaPixels = 0;  // the sigma used, in pixels; NaN (null): none, the dataset's density
  // With gaze files as ground truth: the lift (a fraction of the frame height)
  // and how fixations were taken (kGazeFixationsDefinition). Summaries written
  // before these were recorded have neither.
  std::optional<double> gazeLift;
  std::optional<std::string> fixations;
  // Where shuffled AUC's negatives came from when not the video's own other
  // frames ("other_videos"); written only then, so the usual summary is unchanged.
  std::optional<std::string> saucNegatives;
  std::array<MetricSummary, kMetricCount> metrics;  // CSV order
  std::optional<PooledSummary> pooled;
  double wallSeconds = 0;
  // The run went through every frame it was given and wrote every result
  // before this summary. False when it stopped on a failure or a result could
  // not be written: its scores are not those of the whole video. Summaries
  // from before this field are read as completed.
  bool completed = true;
};

// The frame counts and metric summaries of a run's score table, into s.
void setScores(const ScoreTable& table, RunSummary* s);

// A text read from a summary as one line of a message shows it: control
// characters escaped as JSON escapes them, and cut after 60 bytes with "...".
std::string shownInMessage(const std::string& value);

// The JSON text of a summary (two-space indented; keys program, version,
// video, prediction, ground_truth, frames_processed, frames_scored, weights,
// gt_sigma, gt_sigma_pixels, density, seed, jitter, metrics, pooled,
// wall_seconds, frames_announced and ended_early (Vistrel's only;
// frames_announced null for no count), completed, then gaze_lift, fixations and the fields
// of vistrel-eval's inputs and frame counts; NaN as null, doubles with enough digits to read
// back exactly), with a final line break.
std::string formatRunSummary(const RunSummary& summary);

// Reads a summary from JSON text; source names it in messages. Returns false
// and fills err with one line ("SOURCE: missing field \"metrics.cc.sum\"", ...)
// when the text is not JSON or a field is missing, of the wrong type or out of
// range (a weight beyond a 32-bit float's range). Weights are kept as 32-bit
// floats, as Vistrel uses them. A summary without "completed" is completed;
// without "frames_announced" and "ended_early", none and false.
bool parseRunSummary(const std::string& text, const std::string& source, RunSummary* summary,
                     std::string* err);

// formatRunSummary written with writeFileAtomically. Returns false and fills
// err ("Cannot write PATH: reason") when it cannot be written.
bool writeRunSummary(const std::string& path, const RunSummary& summary, std::string* err);

// The largest summary file read: a summary is a few kilobytes.
inline constexpr int64_t kMaxSummaryBytes = int64_t{16} << 20;

// Reads the summary file at path (parseRunSummary). Returns false and fills err
// with one line naming the file and what is wrong: "Cannot read PATH: ..."
// (I/O) when it cannot be read, parseRunSummary's line (bad input) when what
// it holds is not a summary. A file that is not a regular file ("Cannot read
// /dev/zero: a device, not a summary"; a FIFO is never waited on) or is larger
// than kMaxSummaryBytes is not read.
bool readRunSummary(const std::string& path, RunSummary* summary, ErrorOut err);

// The metric files of a run: PREFIX.csv (the table's rows) and then
// PREFIX.json (the summary), each through a temporary file, creating the
// folder of PREFIX when missing. The summary is the last file written, so its
// presence means the rows are complete. Returns false with err naming the
// folder ("Metrics folder cannot be created: ...") or file that failed.
bool writeMetricFiles(const std::string& prefix, const ScoreTable& table, const RunSummary& summary,
                      std::string* err);

}  // namespace vistrel
