#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

namespace vistrel {

// The input path up to the last "." of its last path component (the whole
// path when that component has none).
std::string outputStem(const std::string& dataPath);
// The output video's name: outputStem, then "_output.avi".
std::string outputName(const std::string& dataPath);

// The frame count an input announces, and whether it can be believed: a
// count below 1 or above a billion (what a still image or a raw stream
// reports) is unknown, and the run then reads until the stream ends.
struct AnnouncedFrames {
  bool known = false;
  int count = 0;  // when known: the count taken upward, at most maxFrames (unless -1)
};
AnnouncedFrames announcedFrameCount(double frameCount, int maxFrames);

// The frame rate the output is written at and the gaze samples are timed by:
// the input's own when it lies in (0, 1000], else kFallbackFps.
inline constexpr float kFallbackFps = 25;
bool isPlausibleFps(double fps);

// What the run learns from the input when it opens.
struct InputVideo {
  double reportedFps = 0;  // as the input reports it
  float fps = 0;           // the rate used: reportedFps, or kFallbackFps
  cv::Size frameSize;
  AnnouncedFrames announced;
  AnnouncedFrames header;  // the count as the file announces it, without --frames
};

// Opens a video file (through FFmpeg only: no camera or other back-end is
// probed). On failure returns false and err holds "Video cannot be opened!".
// Why a path that openInput cannot open is no video: the system's reason when
// it cannot be read ("No such file or directory", "Permission denied"), "a
// folder", or "not a video the decoder reads".
std::string whyNotAVideo(const std::string& path);

bool openInput(const std::string& path, int maxFrames, cv::VideoCapture* cap, InputVideo* info,
               std::string* err);

// The size the output video is written at: the frame's, each side taken up
// to the next even number (the codec needs even sides).
cv::Size outputFrameSize(const cv::Size& frameSize);

// The output video: XVID in AVI, written under a temporary name beside its
// final one and moved there only once it is complete and reads back whole.
class OutputVideo {
 public:
  // On failure returns false and err holds "Output video cannot be opened!".
  bool open(const std::string& path, float fps, const cv::Size& frameSize, std::string* err);
  // Writes one 8-bit BGR frame of the frame size, padded with black to the
  // output size.
  void write(const cv::Mat& frame);
  // Closes the file and checks that it reads back with every frame written;
  // then renames it into place. Otherwise removes it, returns false and fills
  // err with the line to print.
  bool finish(std::string* err);
  bool isOpen() const { return writer_.isOpened(); }
  ~OutputVideo();

 private:
  cv::VideoWriter writer_;
  std::string path_, temporary_;
  cv::Size outputSize_;
  int written_ = 0;
};

// The number of frames a video file reads back with (0 when it cannot be opened).
int countReadableFrames(const std::string& path);

}  // namespace vistrel
