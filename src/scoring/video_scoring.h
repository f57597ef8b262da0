#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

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
};

// The settings of a scoring run; the scores depend on the first three only.
struct ScoringOptions {
  std::optional<double> gtSigma;  // density blur in pixels; none: defaultGtSigma of the width
  uint64_t seed = 0;
  bool jitter = true;
  int threads = 1;  // frames scored at once
  // Shuffled AUC's negatives for frame k of a video at the ground truth's
  // frame size (an 8-bit map, non-zero = negative), for drawing them from
  // other videos; empty: the union of the video's own other frames
  // (VideoFixations::otherFixationUnion). Called from several threads at once.
  std::function<cv::Mat(int k, cv::Size frame)> shuffledNegatives;
};

// What scoring a video gives: the score table (a row per frame that has both
// a readable prediction and readable ground truth), the run summary, and the
// lines to print about it, in a fixed order: the ground truth's messages,
// frames left out, resized maps, then every file that could not be read, in
// frame order.
struct VideoScores {
  ScoreTable table;
  RunSummary summary;
  std::vector<std::string> notes;
  int skippedFrames = 0;  // frames with a map file that could not be read
};

// Scores the maps of one video (prediction: parseMapFolder's form) against its
// ground truth. Frame k is the k-th map in natural name order; the two sides
// are paired by that position, and the frames both have are scored. The
// prediction S is read as readGreyMap says and resized (bilinear) to the
// ground truth's size where it differs: the fixation maps' size, or with a
// table or gaze folder the size of the first prediction map that can be read.
// Density maps are read the same way, or made from the fixations with sigma.
// Shuffled AUC's other frames are the video's own. Every draw depends on the
// seed and the frame index alone, so the result does not depend on threads.
// A frame whose map file cannot be read is left out (a note names it).
// Returns false with err, the whole line to print, when the video cannot be
// scored at all: a folder or file that cannot be read, a folder without maps,
// a malformed table, no readable prediction map.
bool scoreVideo(const std::string& prediction, const GroundTruthSource& groundTruth,
                const ScoringOptions& options, VideoScores* scores, std::string* err);

// Runs fn(0) .. fn(count - 1) on up to `threads` threads (the calling one
// included), each index once, taking indices in increasing order.
// REQUIRES: fn does not throw.
void parallelFor(int count, int threads, const std::function<void(int)>& fn);

}  // namespace vistrel
