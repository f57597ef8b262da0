#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "colour/pipeline.h"
#include "cues/faces.h"
#include "run/frame_steps.h"
#include "run/run_context.h"
#include "settings.h"

namespace vistrel {

// Vistrel as a model for callers that hand in frames one by one (the Python
// module, programs that link the library): every frame's cue maps and final
// saliency map, exactly as a run of Vistrel with the same weights makes them
// (its --maps files). It keeps what the motion cue needs of the frame before.
class Model {
 public:
  // A model with the fusion weights of contrast, distribution, faces and
  // motion, corrected as -w corrects them. The cascades are loaded from the
  // first folder of cascadeDirs that holds each file, when the face weight is
  // not 0. Returns null with err (the line to print) when a cascade cannot be
  // loaded.
  static std::unique_ptr<Model> create(const std::array<float, 4>& weights,
                                       const std::vector<std::string>& cascadeDirs,
                                       std::string* err);

  // The maps of the next frame, in the order of the video: final map in SM,
  // the four cue maps in cues (8-bit, the frame's size). Returns false with
  // err when the frame is not 8-bit BGR or its size differs from the first
  // frame's; the model is then unchanged. Calls from several threads take
  // their turns (the model's workspace and previous frame are one).
  bool predict(const cv::Mat& frame, cv::Mat* SM, CueMaps* cues, std::string* err);

  // Starts again as for a new video.
  void reset();

  const Settings& settings() const { return settings_; }
  int framesSeen() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return next_;
  }

 private:
  Model() = default;

  mutable std::mutex mutex_;  // one predict or reset at a time
  Settings settings_;
  FaceCascades cascades_;
  ColourWorkspace colour_;
  cv::Mat prevImBW_;
  cv::Size size_;
  int next_ = 0;
};

}  // namespace vistrel
