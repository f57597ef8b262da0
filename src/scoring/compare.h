#pragma once

// Comparing models on one dataset: every model's maps scored against the same
// ground truth, video by video as dataset mode scores them, the baselines
// scored beside them, and from the per-video means the files of a paper:
// scores.csv, summary.csv, tests.csv, table.md, table.tex and report.html.
// Also the report of one model's dataset-mode folder.
//
// Includes evaluation/, readers/, results/, the rest of scoring/ and the
// report of presentation/; prints nothing (lines go to the caller's `say`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "presentation/report.h"
#include "scoring/video_scoring.h"

namespace vistrel {

// One --model argument: NAME=ROOT or NAME=ROOT:PREFIX, the maps of video V
// being ROOT/V/PREFIX* (or ROOT/V/maps/PREFIX* when ROOT/V holds no map but
// that folder).
struct ModelSource {
  std::string name;
  std::string root;
  std::string prefix;
};

// Parses NAME=ROOT[:PREFIX]. NAME is any text without '/', '=' or a control
// character, not starting with '.' (it names the model's folder in the
// output; spaces and the specials of LaTeX, HTML and Markdown are escaped
// where the tables print it). The last ':' splits off the prefix when what follows it
// holds no '/' and ROOT before it is not empty. Returns false with err, the
// line to print, when the argument has no NAME= or the name is not allowed.
bool parseModelArgument(const std::string& argument, ModelSource* model, std::string* err);

enum class Baseline { kCentre, kPrior, kHumans };

// "centre", "prior", "humans": the baseline's row and folder name.
const char* baselineName(Baseline baseline);

// Shuffled AUC's negatives: the fixations of other frames of the same video
// (as every other mode), or of frames of other videos of the dataset.
enum class ShuffledNegatives { kSameVideo, kOtherVideos };

// What the runs summary says: "other_videos" (kOtherVideos only).
inline constexpr const char* kOtherVideosNegatives = "other_videos";

// Which pairs of rows tests.csv compares: every row with the reference, or
// every pair of rows (row i - row j for i < j in the table's order, models
// then baselines).
enum class TestPairs { kAgainstReference, kAllPairs };

// The family of tests Holm's adjustment runs over: the tests of one metric
// (each metric a question of its own), or every test of tests.csv at once.
enum class HolmFamily { kPerMetric, kAll };

struct CompareOptions {
  // Ground truth: the dataset layout (GT/<video>/fixation/ [+ maps/], or
  // GT/<video>/ itself), or per-video fixation tables GT/<video>.csv.
  std::string groundTruthRoot;
  int firstFrame = 0;           // fixation tables: the number of their first frame
  cv::Size frameSize;           // fixation tables (needed): the frame size of their videos
  bool denseFixations = false;  // fixation maps: take dense ones as they are
  // Videos or frames some model lacks are expected: status 0 (still listed).
  bool allowMissing = false;
  std::vector<ModelSource> models;
  std::vector<Baseline> baselines;  // in the order given, each once
  std::string reference;            // a model's or baseline's name; empty: the first model
  TestPairs tests = TestPairs::kAgainstReference;
  HolmFamily holm = HolmFamily::kPerMetric;
  // The videos, for the strips' frames: video V is the file of this folder
  // whose name up to its last '.' is V; empty: no frames under the maps.
  std::string videosRoot;
  ShuffledNegatives negatives = ShuffledNegatives::kSameVideo;
  ScoringOptions scoring;  // shuffledNegatives is set here, per video
  std::string out;         // the output folder
};

// The number of frames of a video's strip in the report.
inline constexpr int kStripFrames = 4;

// Runs the comparison and writes into options.out:
// - OUT/<model>/<video>.csv, .json and OUT/<model>/dataset.json, as dataset
//   mode writes them, for every video of the model that has ground truth;
//   the same for every baseline, over the videos every model has;
// - scores.csv (model,video,frame,file,metric,value: every frame's score as
//   the per-video CSV holds it, file being the map's name), summary.csv,
//   tests.csv, table.md, table.tex and report.html, over the videos every
//   model has. A video's score is the mean of its frames' scores as the CSV
//   files hold them (12 significant digits), so that scores.csv alone gives
//   the same statistics.
// Lines to print are passed to say in order, the table.md text last.
// Returns false with err when nothing sensible can be written: no model, a
// ground-truth root or model root that cannot be read, no video common to all
// models, the humans baseline without each fixation's viewer, the reference
// neither a model nor a baseline of the comparison. *status is 0, or 1 when a video, frame or file
// was left out or could not be written (everything else is still written).
bool runComparison(const CompareOptions& options,
                   const std::function<void(const std::string&)>& say, int* status,
                   std::string* err);

// The report of one model's dataset-mode folder (DIR/<video>.csv beside
// DIR/dataset.json): report.html, table.md and table.tex written into DIR,
// the model named after the folder. Returns false with err when the folder
// holds no dataset.json or a CSV cannot be read.
bool writeDatasetReport(const std::string& dir, const std::function<void(const std::string&)>& say,
                        std::string* err);

// Declarations for tests.

// The largest frame number a per-video CSV may hold (frames are rows of a
// table kept in memory by frame).
inline constexpr long kMaxCsvFrame = 10'000'000;

// A per-video CSV text (metricsCsvHeader, with or without the last column
// "file", and its rows): each row's frame and its metric values in CSV order,
// NaN for an empty field, and with files each row's file name (empty when the
// CSV has none). Returns false when the text is not such a CSV (a field that
// is not a finite number, another number of fields, a frame number from
// kMaxCsvFrame on).
bool parseMetricsCsv(const std::string& text, std::vector<int>* frames,
                     std::vector<std::array<double, kMetricCount>>* values,
                     std::vector<std::string>* files = nullptr);

}  // namespace vistrel
