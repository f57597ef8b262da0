#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/gaze_sample.h"
#include "evaluation/ground_truth.h"
#include "results/run_summary.h"
#include "results/score_table.h"

namespace vistrel {

// Where the ground truth of one video comes from.
struct GroundTruthSource {
  enum class Kind {
    kFixationMaps,   // a folder of fixation maps (non-zero = fixation), one per frame
    kFixationTable,  // a CSV of frame, x, y (readFixationTable)
    kGaze,           // a gaze folder in the tool's own format, at fps frames per second
  };
  Kind kind = Kind::kFixationMaps;
  std::string path;     // folder (parseMapFolder), table file or gaze folder
  std::string density;  // kFixationMaps: density maps (parseMapFolder); empty: made from fixations
  int firstFrame = 0;   // kFixationTable: the number of the first frame, 0 or 1
  float fps = 0;        // kGaze
  double gazeLift = kDefaultGazeLift;  // kGaze: the lift, a fraction of the frame height
  // kFixationTable (required), kGaze (optional; else the first prediction's
  // size): the frame size of the video the ground truth was recorded on.
  cv::Size frameSize;
  // kFixationMaps: take fixation maps in which more than kMaxFixationShare of
  // the pixels are fixations, as they are.
  bool denseFixations = false;
};

// How the prediction maps meet the ground truth's frames.
enum class Pairing {
  kNumber,    // by the frame number of the file names (frameNumber)
  kPosition,  // the k-th map in natural name order with the k-th frame
};

// The settings of a scoring run; the scores depend on the first three only.
struct ScoringOptions {
  std::optional<double> gtSigma;  // density blur in pixels; none: defaultGtSigma of the width
  uint64_t seed = 0;
  bool jitter = true;
  int threads = 1;  // frames scored at once, at most (planScoringThreads)
  // Maps of a folder whose maps.json does not vouch for them (checkMapsFolder:
  // a run that did not finish, maps of another run) are scored as they are,
  // with a note, rather than refused.
  bool allowIncompleteMaps = false;
  Pairing pairing = Pairing::kNumber;
  // kNumber: the prediction map numbered n is the ground truth's frame
  // n + predOffset. None: 0, but a prediction numbered from 0 against ground
  // truth numbered from 1 (or the other way round) is refused as ambiguous.
  std::optional<int64_t> predOffset;
  // Shuffled AUC's negatives for frame k of a video at the ground truth's
  // frame size (an 8-bit map, non-zero = negative), for drawing them from
  // other videos; empty: the union of the video's own other frames
  // (VideoFixations::otherFixationUnion). Called from several threads at once.
  std::function<cv::Mat(int k, cv::Size frame)> shuffledNegatives;
  // Called after each frame of a video is scored, with the frames scored so
  // far and the video's frame count; one call at a time, from the scoring
  // threads. Empty: no calls.
  std::function<void(int done, int total)> frameDone;
};

// What scoring a video gives: the score table (a row per frame that has both
// a readable prediction and readable ground truth, each with the file name of
// its prediction, written as the CSV's last column "file"), the run summary,
// and the lines to print about it, in a fixed order: the ground truth's
// messages, frames left out, resized maps, then every file that could not be
// read, in frame order.
struct VideoScores {
  ScoreTable table;
  RunSummary summary;
  std::vector<std::string> notes;
  int skippedFrames = 0;    // frames with a map file that could not be read
  int unreadGazeFiles = 0;  // gaze files skipped or read only in part
  // Frames present on one side only (a prediction map, a fixation or density
  // map, or a table's fixations, without the other side), also in the
  // summary's frames_left_out.
  int64_t framesLeftOut = 0;
};

// Scores the maps of one video (prediction: parseMapFolder's form) against its
// ground truth. The prediction maps (listMapFrames) meet the ground truth's
// frames by the frame number in their names (Pairing::kNumber): a prediction
// map numbered n (plus predOffset) with the fixation map and density map of
// that number, or with the table's frame of that number (the table's first
// frame being firstFrame), or the gaze's frame n counted from 0. Ground truth
// whose lowest number is 0 where the predictions' is 1, or 1 where theirs is
// 0, is refused unless predOffset is given: the two may be numbered from 0
// and from 1. When some name carries no number (or the maps are the
// frames of a 3-D array), and with Pairing::kPosition, the k-th map in natural
// name order meets the k-th frame instead; a note says so unless position was
// asked for. Each CSV row's "frame" is the number of the ground-truth frame it
// was scored against: a table's frame number (counted from firstFrame), a gaze
// frame counted from 0, a fixation map's groundTruthFrameNumbers. Draws of the
// k-th pair (jitter, shuffled AUC's other frames) use k. A folder
// argument without a prefix whose maps are of several kinds (listMapKinds) is
// refused, as are two maps of one frame number, and a folder of maps (of
// either side) that checkMapsFolder refuses: still being written, or maps
// its run's maps.json does not claim (unless allowIncompleteMaps).
// The prediction S is read as readGreyMap says and resized (bilinear) to the
// ground truth's size where it differs: the fixation maps' size, or the
// frameSize of a table (which needs one) or gaze folder (else the size of the
// first prediction map that can be read).
// Density maps are read the same way, or made from the fixations with sigma.
// Shuffled AUC's other frames are the video's own. Every draw depends on the
// seed and the frame index alone, so the result does not depend on threads.
// A frame whose map file cannot be read is left out (a note names it).
// Returns false with err, the whole line to print, when the video cannot be
// scored at all: a folder or file that cannot be read, a folder without maps,
// a malformed table, no readable prediction map, a fixation map denser than
// kMaxFixationShare (unless denseFixations).
bool scoreVideo(const std::string& prediction, const GroundTruthSource& groundTruth,
                const ScoringOptions& options, VideoScores* scores, std::string* err);

// The frames scored at once for ground truth of frameSize: at most threads,
// and no more than keep their working memory (about kScoringBytesPerPixel a
// pixel: the maps as read and as doubles, the fixation and density maps;
// measured about 7.5 at 1920 x 1080 against fixation maps; plus the fused
// scoring's tables, kScoringBytesPerThread) within kScoringMemory; at least one.
inline constexpr double kScoringBytesPerPixel = 32;
inline constexpr double kScoringBytesPerThread = 1 << 20;
inline constexpr double kScoringMemory = 1 << 30;
int planScoringThreads(int threads, const cv::Size& frameSize);

// A video's maps held in memory, scored as scoreVideo scores map files.
struct MapScores {
  std::vector<FrameScores> frames;  // frame k's scores; fixations 0 and NaN without fixations
  RunSummary summary;               // as scoreVideo's, without prediction and groundTruth
  std::string csv;                  // the CSV text scoreVideo would write for these frames
};

// Scores predictions[k] against frame k of fixations for every k, with frame
// k's density map densities[k] when densities is not empty, else one made
// from its fixations with options.gtSigma (defaultGtSigma of the width when
// none). Shuffled AUC's other frames are those of fixations. The same frames
// give the same scores as scoreVideo, on any number of threads.
// REQUIRES: predictions.size() == fixations.frameCount(); every prediction of
// a type the metrics take (scoreFrame) and of fixations.frameSize(); densities
// empty or one CV_8UC1 map of that size per frame.
void scoreMaps(const std::vector<cv::Mat>& predictions, const VideoFixations& fixations,
               const std::vector<cv::Mat>& densities, const ScoringOptions& options,
               MapScores* scores);
// Whether PREFIX.csv and PREFIX.json can be written: false with err, the line
// to print, when the prefix names a folder ("out/", "out/.", an existing
// folder "out"), which would hide the results in "out/.csv", or when either
// file's name holds something other than a regular file (mayReplace).
bool checkVideoPrefix(const std::string& prefix, std::string* err);

// The line that ends a run with frames or videos present on one side only:
//   Not scored, present on one side only: 2 videos and 3 frames (listed
//   above); --allow-missing accepts that with status 0
std::string leftOutLine(int64_t frames, size_t videos);

// The frame numbers a CSV row may carry: from 0 to below kMaxFrameNumber
// (rows of a table kept in memory by frame).
inline constexpr int64_t kMaxFrameNumber = 10'000'000;

// The ground truth's own number of each of its map files: the frame number in
// its name (frameNumber) when every name carries one below kMaxFrameNumber and
// they increase in the order given (natural order), else each file's position
// from 0. What the CSVs' "frame" column carries for fixation maps.
std::vector<int64_t> groundTruthFrameNumbers(const std::vector<std::string>& paths);

// Runs fn(0) .. fn(count - 1) on up to `threads` threads (the calling one
// included), each index once, taking indices in increasing order.
// REQUIRES: fn does not throw.
void parallelFor(int count, int threads, const std::function<void(int)>& fn);

}  // namespace vistrel
