/*
 * Answers what a run would take of a video by opening it and reading header values, with no frame
 * decoded. probeVideo goes through openInput and planThreads, then memoryEstimateMb turns the plan
 * into megabytes, and probeLine prints the filled VideoProbe.
 */
#include "run/probe.h"

#include <filesystem>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <thread>

#include "run/video_io.h"

namespace vistrel {

std::string resultName(const std::string& path) {
  return outputStem(std::filesystem::path(path).filename().string());
}

// The 64-bit constant comes first, which keeps the product 64-bit. One worker at 1920 x 1080 takes
// 311,040,000 bytes, rounded up to 297 MB, so the result is 597.
int memoryEstimateMb(const cv::Size& frameSize, const ThreadPlan& plan) {
  const long long bytes = kBytesPerPixelInWork * frameSize.area() * plan.workers;
  const long long mb = 1 << 20;
  return static_cast<int>(kFixedMemoryMb + (bytes + mb - 1) / mb);
}

bool probeVideo(const std::string& path, const Settings& s, VideoProbe* p, std::string* err) {
  cv::VideoCapture cap;
  InputVideo info;
  if (!openInput(path, s.maxFrames, &cap, &info, err)) return false;
  // A known count is already capped by maxFrames in openInput.
  p->frames = info.announced.known ? info.announced.count : s.maxFrames > 0 ? s.maxFrames : 0;
  p->frameSize = info.frameSize;
  p->fps = info.fps;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell.
  p->threads = s.threads > 0 ? s.threads : cores > 0 ? static_cast<int>(cores) : 1;
  p->plan = planThreads(p->threads, info.frameSize);
  p->memoryMb = memoryEstimateMb(info.frameSize, p->plan);
  return true;
}

std::string probeLine(const std::string& path, const VideoProbe& p) {
  std::ostringstream line;
  line << "frames=" << p.frames << " width=" << p.frameSize.width
       << " height=" << p.frameSize.height << " fps=" << p.fps << " threads=" << p.threads
       << " workers=" << p.plan.workers << " library_threads=" << p.plan.libraryThreads
       << " frames_in_flight=" << p.plan.framesInFlight << " memory_mb=" << p.memoryMb
       << " video=" << path;
  return line.str();
}

}  // namespace vistrel
