#include "run/video_io.h"

#include <climits>
#include <cmath>

namespace vistrel {

std::string outputName(const std::string& dataPath) {
  const size_t slash = dataPath.rfind('/');
  const size_t pAt = dataPath.rfind('.');
  const bool inLastComponent =
      pAt != std::string::npos && (slash == std::string::npos || pAt > slash);
  const std::string stem = inLastComponent ? dataPath.substr(0, pAt) : dataPath;
  return stem + "_output" + ".avi";
}

int announcedFrameCount(double frameCount, int maxFrames) {
  // Counting i = 0, 1, ... while i < frameCount takes a fractional count upward.
  double n = frameCount > 0 ? std::ceil(frameCount) : 0;
  if (!(n < INT_MAX)) n = INT_MAX;  // also catches a count that is not a number
  int announced = frameCount > 0 ? static_cast<int>(n) : 0;
  if (maxFrames >= 0 && maxFrames < announced) announced = maxFrames;
  return announced;
}

OpenedVideos readFiles(const Settings& s, cv::VideoCapture& cap, cv::VideoWriter& outputVideo,
                       std::ostream& out) {
  OpenedVideos v;
  cap.open(s.dataPath);
  if (!cap.isOpened()) {
    out << "Video cannot be opened!" << std::endl;
    return v;
  }
  v.inputOpened = true;
  const std::string NAME = outputName(s.dataPath);
  v.fps = static_cast<float>(cap.get(cv::CAP_PROP_FPS));
  const int fourcc = cv::VideoWriter::fourcc('X', 'V', 'I', 'D');
  const cv::Size S(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)),
                   static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
  v.announcedFrames = announcedFrameCount(cap.get(cv::CAP_PROP_FRAME_COUNT), s.maxFrames);
  out << "Opening video: " << NAME << std::endl;
  outputVideo.open(NAME, fourcc, v.fps, S, true);
  if (!outputVideo.isOpened()) {
    out << "Output video cannot be opened!" << std::endl;
    return v;
  }
  v.outputOpened = true;
  v.framesToProcess = v.announcedFrames;
  return v;
}

}  // namespace vistrel
