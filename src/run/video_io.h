#pragma once

#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>

#include "settings.h"

namespace vistrel {

// The output video's name: the input path up to the last "." of its last path
// component (the whole path when that component has none), then "_output.avi".
std::string outputName(const std::string& dataPath);

// How many frames an input that reports frameCount announces: the count taken
// upward, 0 when it is 0 or below, and at most maxFrames when that is not -1.
int announcedFrameCount(double frameCount, int maxFrames);

struct OpenedVideos {
  bool inputOpened = false;
  bool outputOpened = false;
  float fps = 0;            // input frame rate; 0 when the input did not open
  int announcedFrames = 0;  // the base of the progress report
  int framesToProcess = 0;  // the loop bound: 0 unless both videos are open
};

// Opens the input named by s.dataPath and an XVID writer beside it at the
// input's rate and size, printing "Opening video: ..." or the failure lines.
OpenedVideos readFiles(const Settings& s, cv::VideoCapture& cap, cv::VideoWriter& outputVideo,
                       std::ostream& out);

}  // namespace vistrel
