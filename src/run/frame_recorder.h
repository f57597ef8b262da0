#pragma once

#include <string>

#include "evaluation/metric.h"
#include "results/score_table.h"
#include "run/frame_steps.h"

namespace vistrel {

// The name of a map file: prefix, the frame index zero-padded to 5 digits, ".png".
std::string mapFileName(const std::string& prefix, int frameIndex);

// What the run keeps and writes of every frame besides the output video, in
// frame order: the pooled evaluation, the score table and the map files.
class FrameRecorder {
 public:
  // mapsDir empty: no map files. withGaze: also gaze masks, fixation and
  // density maps.
  FrameRecorder(const std::string& mapsDir, bool withGaze, Metric& metric);
  // Scores frame k into the metric, adds its scores to the table and writes
  // its map files. After the first map that cannot be written no more are
  // tried. Returns false (err: the line to print) when a map could not be
  // written.
  bool record(int k, const FrameMaps& f, std::string* err);
  bool mapsFailed() const { return mapsFailed_; }
  // The scores of the frames recorded so far.
  const ScoreTable& scores() const { return scores_; }

 private:
  bool writeMap(const cv::Mat& map, const std::string& prefix, int k, std::string* err);

  const std::string mapsDir_;
  const bool withGaze_;
  Metric& metric_;
  bool mapsFailed_ = false;
  ScoreTable scores_;
};

}  // namespace vistrel
