#pragma once

// Comparing models on one dataset: every model's maps scored against the same
// ground truth, video by video as dataset mode scores them, the baselines
// scored beside them, and from the per-video means the files of a paper:
// scores.csv, summary.csv, tests.csv, table.md, table.tex and report.html.
// Also the report of one model's dataset-mode folder.
//
// Includes evaluation/, readers/, results/, the rest of scoring/ and the
// report of presentation/; prints nothing (lines go to the caller's `say`).

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "presentation/report.h"
#include "scoring/video_scoring.h"

namespace vistrel {

// One --model argument: NAME=ROOT or NAME=ROOT:PREFIX, the maps of video V
// being ROOT/V/PREFIX* (or ROOT/V/maps/PREFIX* when ROOT/V holds no map but
// that folder), and the model's own numbering.
struct ModelSource {
  std::string name;
  std::string root;
  std::string prefix;
  // The map numbered n is the ground truth's frame n + offset; none: the
  // comparison's --pred-offset.
  std::optional<int64_t> offset;
};

// Parses NAME=ROOT[:PREFIX][,offset=N]. NAME is any text without '/', '='
// or control characters, not starting with '.' or '-' (spaces and other
// characters are kept as they are and escaped wherever a file writes them).
// The last ':' splits off the prefix when what follows it holds no '/' and
// ROOT before it is not empty. N is a whole number from -1e6 to 1e6. Returns
// false with err, the line to print, when the argument has no NAME=, the
// name is not allowed or N is not such a number.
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
  // GT/<video>/ itself), per-video fixation tables GT/<video>.csv, or gaze
  // folders GT/<video>/*csv (each file one viewer, as Vistrel -c reads them).
  std::string groundTruthRoot;
  int firstFrame = 0;  // fixation tables: the number of their first frame
  // Fixation tables: each video's frame size, from the first of these that
  // names it: a CSV video,width,height (readFrameSizes); the video file
  // videosRoot's (below); one size for every video. A table whose video has
  // none is refused.
  std::string frameSizesFile;
  cv::Size frameSize;
  // Gaze folders (GT/<video>/ holding one gaze file per viewer): the frame
  // rate of every video (0: each video's own, from videosRoot) and the lift
  // (needed: none refuses gaze folders).
  float fps = 0;
  std::optional<double> gazeLift;
  bool denseFixations = false;  // fixation maps: take dense ones as they are
  // Videos or frames some model lacks are expected: status 0 (still listed).
  bool allowMissing = false;
  std::vector<ModelSource> models;
  std::vector<Baseline> baselines;  // in the order given, each once
  std::string reference;            // a model's or baseline's name; empty: the first model
  TestPairs tests = TestPairs::kAgainstReference;
  HolmFamily holm = HolmFamily::kPerMetric;
  // The videos, for the strips' frames (and the tables' frame sizes): video V
  // is the file of this folder whose name up to its last '.' is V; empty: no
  // frames under the maps.
  std::string videosRoot;
  ShuffledNegatives negatives = ShuffledNegatives::kSameVideo;
  ScoringOptions scoring;  // shuffledNegatives is set here, per video
  std::string out;         // the output folder
  // An earlier comparison in out (compare's files, or sub-folders holding a
  // dataset.json): refused, or with replace its files removed first (only
  // those compare writes; a folder holding anything else is refused).
  bool replace = false;
};

// The number of frames of a video's strip in the report.
inline constexpr int kStripFrames = 4;

// Whether the command line's rows can make a table: at least one model,
// names distinct (a model named like a baseline or one of the files below
// too), the reference one of the models. False with err, the line to print.
// runComparison checks it first.
bool checkCompareNames(const CompareOptions& options, std::string* err);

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

// The report of a comparison's folder made again (summary.csv, tests.csv,
// table.md, table.tex, report.html and the files under report/) from its
// scores.csv, the record compare keeps in report/comparison.json and the
// strips' images: the same files compare wrote. Returns false with err when
// the record or scores.csv is not a comparison's, or a file cannot be written.
inline constexpr const char* kComparisonRecord = "report/comparison.json";
bool writeComparisonReportAgain(const std::string& dir,
                                const std::function<void(const std::string&)>& say,
                                std::string* err);

// Reads a CSV of frame sizes: the header video,width,height, then one line a
// video (its name as the ground truth names it, width and height from 1 to
// kMaxMapSide). Returns false with err, one line naming the file and line,
// when it cannot be read, a line is not such a row, or a video is named twice.
bool readFrameSizes(const std::string& path, std::map<std::string, cv::Size>* sizes,
                    std::string* err);

// Declarations for tests.

// The frame numbers a per-video CSV may hold: below kMaxCsvFrame, as a run's
// frames are numbered (its rows are kept by frame number, so that memory
// follows the rows, not their numbers).
inline constexpr long kMaxCsvFrame = INT_MAX;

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
