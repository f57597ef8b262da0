#pragma once

#include <string>

namespace vistrel {

// The text in csvPath that means "no gaze data".
inline constexpr const char* kNoCsvData = "no_csv_data";

// Everything the command line decides for one run. Filled by the parser, then
// passed by const reference to whoever reads it.
struct Settings {
  std::string dataPath = "./input.avi";
  std::string csvPath = kNoCsvData;
  std::string outputType = "0";
  float w_globalContrast = 0.25f;
  float w_gaussianDist = 0.25f;
  float w_face = 0.25f;
  float w_movement = 0.25f;

  // Research options (long options).
  std::string mapsDir;  // empty: no map files are written
  int maxFrames = -1;   // -1: every announced frame
};

inline bool hasGazeData(const Settings& s) { return s.csvPath != kNoCsvData; }

}  // namespace vistrel
