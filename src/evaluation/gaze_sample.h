#pragma once

namespace vistrel {

// How far gaze positions are moved up before they are drawn or scored, as a
// fraction of the frame height: by default a tenth, as the gaze map has
// always drawn them. A position y (millionths of the height) lands at
// y - lift * 1 000 000; for the default that is exactly y - 100 000.
inline constexpr double kDefaultGazeLift = 0.1;

// What a score of other maps must be told about the lift, said after "needs
// --gaze-lift F: " where gaze is given without it.
inline constexpr const char* kGazeLiftChoice =
    "Vistrel's 0.1 moves calibrated gaze up by a tenth of the frame height (--gaze-lift 0.1 "
    "scores as Vistrel does), 0 takes the positions as recorded";

// One gaze sample: time in ms from the video's start, position in millionths
// of the frame's width and height, and ten times its file's position in the
// file list. A file holds one viewer's recording, so color / 10 is the
// sample's viewer.
struct POI {
  double ms = 0;
  double x = 0;
  double y = 0;
  int color = 0;
};

}  // namespace vistrel
