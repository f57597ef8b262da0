#pragma once

namespace vistrel {

// One gaze sample: time in ms from the video's start, position in millionths
// of the frame's width and height, and ten times its file's position in the
// file list.
struct POI {
  double ms = 0;
  double x = 0;
  double y = 0;
  int color = 0;
};

}  // namespace vistrel
