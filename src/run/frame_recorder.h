#pragma once

#include <string>
#include <vector>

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
  // its map files, each under a temporary name renamed into place. Before the
  // first map it removes an earlier run's manifest from the folder. After the
  // first map that cannot be written (or a manifest that cannot be removed)
  // no more are tried. Returns false (err: the line to print) then.
  bool record(int k, const FrameMaps& f, std::string* err);
  bool mapsFailed() const { return mapsFailed_; }
  // Writes the maps folder's manifest (results/maps_manifest.h) naming the
  // maps of every frame recorded; for a run that completed with every map
  // written. True without a maps folder.
  bool finishMaps(const std::string& video, bool endedEarly, std::string* err);
  // The scores of the frames recorded so far.
  const ScoreTable& scores() const { return scores_; }

 private:
  bool writeMap(const cv::Mat& map, const std::string& prefix, int k, std::string* err);

  const std::string mapsDir_;
  const bool withGaze_;
  Metric& metric_;
  bool mapsFailed_ = false;
  bool manifestRemoved_ = false;
  std::vector<std::string> prefixes_;  // written so far, in the order of a frame's maps
  ScoreTable scores_;
};

}  // namespace vistrel
