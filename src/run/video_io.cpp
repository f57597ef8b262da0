#include "run/video_io.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "results/atomic_file.h"

namespace vistrel {

namespace {

// Beyond this a reported frame count is taken as unknown.
const double kMostFrames = 1e9;
const double kHighestFps = 1000;

}  // namespace

std::string outputStem(const std::string& dataPath) {
  const size_t slash = dataPath.rfind('/');
  const size_t pAt = dataPath.rfind('.');
  const bool inLastComponent =
      pAt != std::string::npos && (slash == std::string::npos || pAt > slash);
  return inLastComponent ? dataPath.substr(0, pAt) : dataPath;
}

std::string outputName(const std::string& dataPath) {
  return outputStem(dataPath) + "_output" + ".avi";
}

AnnouncedFrames announcedFrameCount(double frameCount, int maxFrames) {
  AnnouncedFrames a;
  // Also catches a count that is not a number.
  if (!(frameCount >= 1 && frameCount <= kMostFrames)) return a;
  a.known = true;
  // Counting i = 0, 1, ... while i < frameCount takes a fractional count upward.
  a.count = static_cast<int>(std::ceil(frameCount));
  if (maxFrames >= 0 && maxFrames < a.count) a.count = maxFrames;
  return a;
}

bool isPlausibleFps(double fps) { return fps > 0 && fps <= kHighestFps; }

std::string whyNotAVideo(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return std::strerror(ec.value());
  if (std::filesystem::is_directory(status)) return "a folder";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "not a video the decoder reads";
}

bool openInput(const std::string& path, int maxFrames, cv::VideoCapture* cap, InputVideo* info,
               std::string* err) {
  if (!cap->open(path, cv::CAP_FFMPEG) || !cap->isOpened()) {
    if (err) *err = "Video cannot be opened!";
    return false;
  }
  info->reportedFps = cap->get(cv::CAP_PROP_FPS);
  info->fps =
      isPlausibleFps(info->reportedFps) ? static_cast<float>(info->reportedFps) : kFallbackFps;
  info->frameSize = cv::Size(static_cast<int>(cap->get(cv::CAP_PROP_FRAME_WIDTH)),
                             static_cast<int>(cap->get(cv::CAP_PROP_FRAME_HEIGHT)));
  const double frameCount = cap->get(cv::CAP_PROP_FRAME_COUNT);
  info->announced = announcedFrameCount(frameCount, maxFrames);
  info->header = announcedFrameCount(frameCount, -1);
  return true;
}

cv::Size outputFrameSize(const cv::Size& frameSize) {
  return cv::Size(frameSize.width + frameSize.width % 2, frameSize.height + frameSize.height % 2);
}

bool OutputVideo::open(const std::string& path, float fps, const cv::Size& frameSize,
                       std::string* err) {
  path_ = path;
  temporary_ = temporaryNameFor(path);
  outputSize_ = outputFrameSize(frameSize);
  written_ = 0;
  const int fourcc = cv::VideoWriter::fourcc('X', 'V', 'I', 'D');
  // The video is written beside its final name; something there that is not
  // a file would only refuse it at the end, after the whole run.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    if (err) *err = "Output video cannot be opened!";
    return false;
  }
  bool opened = false;
  try {
    opened = writer_.open(temporary_, cv::CAP_FFMPEG, fourcc, fps, outputSize_, true);
  } catch (const cv::Exception&) {
    opened = false;
  }
  if (!opened) {
    std::remove(temporary_.c_str());
    if (err) *err = "Output video cannot be opened!";
    return false;
  }
  return true;
}

void OutputVideo::write(const cv::Mat& frame) {
  if (frame.size() == outputSize_) {
    writer_ << frame;
  } else {
    cv::Mat padded;
    cv::copyMakeBorder(frame, padded, 0, outputSize_.height - frame.rows, 0,
                       outputSize_.width - frame.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    writer_ << padded;
  }
  ++written_;
}

bool OutputVideo::finish(std::string* err) {
  if (!writer_.isOpened()) return true;
  writer_.release();
  // The writer reports no error per frame (a full disk goes unnoticed), so
  // the closed file must read back whole before it takes its name.
  const int readable = countReadableFrames(temporary_);
  if (readable != written_) {
    std::remove(temporary_.c_str());
    if (err)
      *err = "Output video cannot be written: " + path_ + " (" + std::to_string(written_) +
             " frames written, " + std::to_string(readable) + " read back)";
    return false;
  }
  return commitTemporary(temporary_, path_, err);
}

OutputVideo::~OutputVideo() {
  // A video that was never finished does not take the final name.
  if (writer_.isOpened()) {
    writer_.release();
    std::remove(temporary_.c_str());
  }
}

int countReadableFrames(const std::string& path) {
  cv::VideoCapture cap;
  if (!cap.open(path, cv::CAP_FFMPEG)) return 0;
  int n = 0;
  while (cap.grab()) ++n;
  return n;
}

}  // namespace vistrel
