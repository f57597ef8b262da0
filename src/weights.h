#pragma once

// The four cue weights of the fusion, on their own: the public headers (the
// run summary, the model) need them without the command line's Settings.
// Includes nothing.

namespace vistrel {

// The four cue weights of the fusion, in the order -w gives them. The one
// form of the weights: the settings hold them, the composition captions them
// and the run summary records them.
struct Weights {
  float w_globalContrast = 0.25f;
  float w_gaussianDist = 0.25f;
  float w_face = 0.25f;
  float w_movement = 0.25f;
};

}  // namespace vistrel
