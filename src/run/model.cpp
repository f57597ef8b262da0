/*
 * Runs the cue and fusion steps on frames that a caller hands in one at a time. create checks and
 * corrects the weights and loads the cascades before a Model exists, so a failed setup yields no
 * object. predict takes the place of FrameReader: it keeps the previous grey image and the frame
 * count in State, then calls computeCues and fuseAndSmooth. One mutex guards that history together
 * with the workspace and cascades; reset clears the history but keeps the weights and cascades.
 */
#include "run/model.h"

#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "colour/pipeline.h"
#include "cues/faces.h"
#include "run/cli.h"
#include "run/frame_steps.h"
#include "run/run_context.h"
#include "settings.h"

namespace vistrel {

struct Model::State {
  mutable std::mutex mutex;  // one predict or reset at a time
  Settings settings;
  FaceCascades cascades;
  ColourWorkspace colour;
  cv::Mat prevImBW;
  // Size of the last accepted frame. It is checked only while next is above 0, so reset can leave
  // it alone.
  cv::Size size;
  int next = 0;
};

Model::Model(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it.
Model::~Model() = default;

std::unique_ptr<Model> Model::create(const std::array<float, 4>& weights,
                                     const std::vector<std::string>& cascadeDirs, ErrorOut err) {
  auto state = std::make_unique<State>();
  Settings& s = state->settings;
  s.w_globalContrast = weights[0];
  s.w_gaussianDist = weights[1];
  s.w_face = weights[2];
  s.w_movement = weights[3];
  for (float w : weights)
    if (!std::isfinite(w)) {
      err.fail(ErrorKind::kBadInput,
               "The weights must be finite numbers, not " + std::to_string(w));
      return nullptr;
    }
  correctWeights(s);
  std::string line;
  // Tests the face weight after correctWeights, so the decision to load rests on the value the
  // fusion uses.
  if (s.w_face != 0 && !loadFaceCascades(&state->cascades, cascadeDirs, &line)) {
    err.fail(ErrorKind::kIo, line);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Model>(new Model(std::move(state)));
}

std::string shapeText(cv::Size size) {
  return "(" + std::to_string(size.height) + ", " + std::to_string(size.width) + ")";
}

bool Model::predict(const cv::Mat& frame, cv::Mat* SM, CueMaps* cues, ErrorOut err) {
  State& m = *state_;
  std::lock_guard<std::mutex> hold(m.mutex);
  if (frame.type() != CV_8UC3 || frame.empty())
    return err.fail(ErrorKind::kBadInput, "A frame must be 8-bit BGR (three channels)");
  if (m.next > 0 && frame.size() != m.size)
    return err.fail(ErrorKind::kBadInput, "Frame " + std::to_string(m.next) +
                                              " has shape (H, W) = " + shapeText(frame.size()) +
                                              ", not " + shapeText(m.size) +
                                              " like the first frame");
  // As the frame reader hands frames on: the grey frame weighs the channels as
  // if the frame were RGB.
  FrameInput f;
  f.index = m.next;
  f.im = frame;
  // f is new on each call, so the grey image gets its own buffer and does not overwrite the one
  // m.prevImBW still holds. It is also separate from the caller's pixels, which may change between
  // calls.
  cv::cvtColor(frame, f.imBW, cv::COLOR_RGB2GRAY);
  f.prevImBW = m.prevImBW;
  // On the third call next is 2, so the geometry counts 3 frames and motion is computed for the
  // first time, if its weight is not 0.
  const RunContext ctx(m.settings, VideoGeometry{25, frame.size(), m.next + 1}, {},
                       m.settings.w_face != 0 ? &m.cascades : nullptr, false);
  CueMaps c = computeCues(f, ctx, m.colour);
  *SM = fuseAndSmooth(c, m.settings);
  if (cues) *cues = std::move(c);
  // The history moves on only after the steps have succeeded; if one throws, the index and
  // previous grey image stay as they were.
  m.prevImBW = f.imBW;
  m.size = frame.size();
  ++m.next;
  return true;
}

void Model::reset() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->prevImBW.release();
  // With next at 0 the following frame may have a new size, and motion stays black for two frames
  // again.
  state_->next = 0;
}

Weights Model::weights() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->settings;
}

int Model::framesSeen() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->next;
}

}  // namespace vistrel
