#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "cues/faces.h"
#include "evaluation/gaze_sample.h"
#include "evaluation/ground_truth.h"
#include "settings.h"

namespace vistrel {

// The input as the frames see it.
struct VideoGeometry {
  float fps = 0;
  cv::Size frameSize;
  int frameCount = 0;  // frames the run may process (fixations are laid out for these)
};

// What every frame of a run reads and nobody writes while frames are processed.
// The cascades are the exception: a search changes its classifier, so each
// thread that processes frames needs a context with cascades of its own.
struct RunContext {
  // Borrows settings; keeps the run's gaze samples, and lays out their
  // fixations per frame when the metrics or the map files need them.
  // cascades is needed when the face weight is not 0 and may be null otherwise.
  RunContext(const Settings& settings, const VideoGeometry& video, std::vector<POI> ellipseList,
             FaceCascades* cascades, bool scoreMetrics);
  // The same run with other cascades; the gaze data are shared, not copied.
  RunContext(const RunContext& run, FaceCascades* cascades);

 private:
  struct GazeData {
    std::vector<POI> ellipseList;
    std::optional<VideoFixations> fixations;
  };
  static std::shared_ptr<const GazeData> layOutGaze(const Settings& s, const VideoGeometry& video,
                                                    std::vector<POI> ellipseList,
                                                    bool scoreMetrics);
  // Declared before the references into it.
  std::shared_ptr<const GazeData> gaze_;

 public:
  const Settings& settings;
  const float fps;
  const std::vector<POI>& ellipseList;
  FaceCascades* const cascades;
  const bool scoreMetrics;  // the standard metrics are computed for every frame
  const double gtSigmaPixels;
  // Every frame's fixations; present when gaze data is used and the metrics
  // or the map files need them.
  const std::optional<VideoFixations>& fixations;
};

}  // namespace vistrel
