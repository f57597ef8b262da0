#pragma once

// Scoring one model on one dataset: every video's maps scored against its
// ground truth (scoreVideo), its CSV and summary written, and the videos'
// summaries merged into dataset.json. Dataset mode and compare both score
// through here, so a model's folder is the same whichever wrote it.
//
// Includes readers/, results/ and the rest of scoring/; prints nothing (lines
// go to the caller's `say`).

#include <cstdint>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "readers/dataset_reader.h"
#include "results/summary_merge.h"
#include "scoring/video_scoring.h"

namespace vistrel {

// One video of the dataset: OUT/<name>.csv and .json are its files.
struct VideoToScore {
  std::string name;
  std::string prediction;  // the maps, parseMapFolder's form (a prefix included)
  GroundTruthSource groundTruth;
  // Shuffled AUC's negatives for this video (ScoringOptions::shuffledNegatives);
  // empty: the video's own other frames.
  std::function<cv::Mat(int k, cv::Size frame)> shuffledNegatives;
};

struct DatasetScoring {
  ScoringOptions options;
  std::string out;         // the model's folder
  DatasetSources sources;  // recorded in dataset.json
  // Written into every video's summary as sauc_negatives when not empty.
  std::string saucNegatives;
  // Prefix of the lines said: "" gives "clip1: ...", "model" gives
  // "model/clip1: ..." and "model: " before the merge's notes.
  std::string label;
  // Progress inside a video: frameDone(video) gives ScoringOptions::frameDone
  // for the video, videoDone is called after it; either may be empty.
  std::function<std::function<void(int done, int total)>(const std::string& video)> frameDone;
  std::function<void()> videoDone;
};

// What scoring a model on a dataset gave.
struct DatasetScores {
  std::map<std::string, VideoScores> videos;  // the videos scored, by name
  int64_t framesLeftOut = 0;                  // frames present on one side only, summed
  // A video, a map or a gaze file could not be read: the run ends with status 1.
  bool unread = false;
  DatasetSummary merged;  // dataset.json as written (none when no video was scored)
};

// "NAME: 20 frames, 18 scored, 0.05 s" (and the frames left out, if any).
std::string progressLine(const std::string& name, const VideoScores& v);

// Scores the videos in the order given, says for each its notes (a video that
// cannot be scored, in one line, and the run goes on) and its progressLine,
// writes OUT/<video>.csv and .json, then OUT/dataset.json merged from the
// summaries written, and says the merge's notes. Returns false with err when
// a file cannot be written (what was written stays); true with no video in
// scores->videos (and no dataset.json) when none could be scored.
bool scoreDataset(const std::vector<VideoToScore>& videos, const DatasetScoring& how,
                  const std::function<void(const std::string&)>& say, DatasetScores* scores,
                  std::string* err);

}  // namespace vistrel
