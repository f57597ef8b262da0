#pragma once

#include <cstdint>
#include <string>

#include "weights.h"

namespace vistrel {

// The text in csvPath that means "no gaze data".
inline constexpr const char* kNoCsvData = "no_csv_data";

// Everything the command line decides for one run: the weights and the rest.
// Filled by the parser, then passed by const reference to whoever reads it (a
// reader of the weights alone takes it as Weights).
struct Settings : Weights {
  std::string dataPath = "./input.avi";
  std::string csvPath = kNoCsvData;
  std::string outputType = "0";

  // Research options (long options).
  std::string mapsDir;        // empty: no map files are written
  int maxFrames = -1;         // -1: every announced frame
  std::string outDir;         // empty: results beside the input and in ./AUC/
  std::string metricsPrefix;  // empty: no metric files (unless outDir is set)
  uint64_t seed = 0;          // seeds every random draw of the metrics
  double gtSigma = 0;         // density blur in pixels; 0: 2 % of the frame width
  bool jitter = true;         // AUC-Judd breaks ties with tiny random values
  double gazeLift = 0.1;      // gaze positions move up by this fraction of the height
                              // (kDefaultGazeLift of evaluation/gaze_sample.h)
  int threads = 0;            // 0: every core
};

inline bool hasGazeData(const Settings& s) { return s.csvPath != kNoCsvData; }

}  // namespace vistrel
