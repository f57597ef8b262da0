#pragma once

// --probe and --output-name: what a run with given settings would take of a
// video and what it names its results, without running it, for batch scripts
// that size their requests and lay out their folders. --probe opens the
// video and reads nothing but its header.

#include <opencv2/core.hpp>
#include <string>

#include "run/pipeline.h"
#include "settings.h"

namespace vistrel {

// What a run with the given settings would take of one video.
struct VideoProbe {
  int frames = 0;  // the frames the run would process at most: the count the
                   // file announces, or --frames; 0 when neither says
  cv::Size frameSize;
  float fps = 0;     // the rate the run would use (kFallbackFps when the file's is implausible)
  int threads = 1;   // the run's threads: --threads, or every core
  ThreadPlan plan;   // planThreads(threads, frameSize)
  int memoryMb = 0;  // memoryEstimateMb(frameSize, plan)
};

// The memory in MB a batch task asks for a run over frames of frameSize:
// kFixedMemoryMb plus kBytesPerPixelInWork for each pixel of each frame the
// plan processes at once, rounded up. Measured, one frame at a time: about
// 235 MB at 720 x 528, 400 MB at 1920 x 1080, 1.3 GB at 3840 x 2160 (the
// library, the six cascades, their searches' buffers and the frame-sized
// images); two frames at once 345 MB and 640 MB at the first two sizes. The
// two constants hold that with room to spare, the buffers the colour cues and
// the blur keep from frame to frame (about 7 bytes a pixel per worker) included.
inline constexpr long long kFixedMemoryMb = 300;
inline constexpr long long kBytesPerPixelInWork = 150;
int memoryEstimateMb(const cv::Size& frameSize, const ThreadPlan& plan);

// Probes the video at path as a run with settings s would open it (its
// --frames and --threads count; dataPath does not). False with err, the
// line the run would print, when it cannot be opened.
bool probeVideo(const std::string& path, const Settings& s, VideoProbe* p, std::string* err);

// The name a video's results go by: its file name up to the last "." (the
// output video under --out DIR is DIR/NAME_output.avi). Opens nothing.
std::string resultName(const std::string& path);

// One line, the fields in this order, the path last and as it is (it may
// hold blanks):
//   frames=N width=W height=H fps=F threads=T workers=K library_threads=L
//   frames_in_flight=I memory_mb=M video=PATH
std::string probeLine(const std::string& path, const VideoProbe& p);

}  // namespace vistrel
