#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "run/cue_maps.h"
#include "status.h"
#include "weights.h"

namespace vistrel {

// Vistrel as a model for callers that hand in frames one by one (the Python
// module, programs that link the library): every frame's cue maps and final
// saliency map, exactly as a run of Vistrel with the same weights makes them
// (its --maps files). It keeps what the motion cue needs of the frame before.
// Its workspace stays inside the library: this header is all a user sees.
class Model {
 public:
  // A model with the fusion weights of contrast, distribution, faces and
  // motion, corrected as -w corrects them. The cascades are loaded from the
  // first folder of cascadeDirs that holds each file, when the face weight is
  // not 0. Returns null with err (the line to print) when a weight is not
  // finite (bad input) or a cascade cannot be loaded (I/O).
  static std::unique_ptr<Model> create(const std::array<float, 4>& weights,
                                       const std::vector<std::string>& cascadeDirs, ErrorOut err);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The maps of the next frame, in the order of the video: final map in SM,
  // the four cue maps in cues (8-bit, the frame's size; may be null). Returns
  // false with err (bad input) when the frame is not 8-bit BGR or its size
  // differs from the first frame's ("Frame 5 has shape (H, W) = (60, 80), not
  // (120, 160) like the first frame", see shapeText); the model is then unchanged. Calls from
  // several threads take their turns (the model's workspace and previous frame are one).
  bool predict(const cv::Mat& frame, cv::Mat* SM, CueMaps* cues, ErrorOut err);

  // Starts again as for a new video.
  void reset();

  // The weights after correction, as the fusion uses them.
  Weights weights() const;
  // The frames predicted since the model was made or reset.
  int framesSeen() const;

 private:
  struct State;
  explicit Model(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A frame's or map's shape as NumPy writes it, height first: "(60, 80)" for
// 80 x 60 pixels. The messages of Model and of the Python module name shapes
// so, after "(H, W) = ".
std::string shapeText(cv::Size size);

}  // namespace vistrel
