#include "run/model.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "run/cli.h"

namespace vistrel {

std::unique_ptr<Model> Model::create(const std::array<float, 4>& weights,
                                     const std::vector<std::string>& cascadeDirs,
                                     std::string* err) {
  std::unique_ptr<Model> model(new Model());
  Settings& s = model->settings_;
  s.w_globalContrast = weights[0];
  s.w_gaussianDist = weights[1];
  s.w_face = weights[2];
  s.w_movement = weights[3];
  for (float w : weights)
    if (!std::isfinite(w)) {
      if (err) *err = "The weights must be finite numbers, not " + std::to_string(w);
      return nullptr;
    }
  correctWeights(s);
  if (s.w_face != 0 && !loadFaceCascades(&model->cascades_, cascadeDirs, err)) return nullptr;
  return model;
}

bool Model::predict(const cv::Mat& frame, cv::Mat* SM, CueMaps* cues, std::string* err) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (frame.type() != CV_8UC3 || frame.empty()) {
    if (err) *err = "A frame must be 8-bit BGR (three channels)";
    return false;
  }
  if (next_ > 0 && frame.size() != size_) {
    if (err)
      *err = "Frame " + std::to_string(next_) + " is " + std::to_string(frame.cols) + "x" +
             std::to_string(frame.rows) + ", not " + std::to_string(size_.width) + "x" +
             std::to_string(size_.height) + " like the first frame";
    return false;
  }
  // As the frame reader hands frames on: the grey frame weighs the channels as
  // if the frame were RGB.
  FrameInput f;
  f.index = next_;
  f.im = frame;
  cv::cvtColor(frame, f.imBW, cv::COLOR_RGB2GRAY);
  f.prevImBW = prevImBW_;
  const RunContext ctx(settings_, VideoGeometry{25, frame.size(), next_ + 1}, {},
                       settings_.w_face != 0 ? &cascades_ : nullptr, false);
  CueMaps c = computeCues(f, ctx, colour_);
  *SM = fuseAndSmooth(c, settings_);
  if (cues) *cues = std::move(c);
  prevImBW_ = f.imBW;
  size_ = frame.size();
  ++next_;
  return true;
}

void Model::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  prevImBW_.release();
  next_ = 0;
}

}  // namespace vistrel
