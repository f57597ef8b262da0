#pragma once

#include <functional>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run/frame_loop.h"
#include "run/video_io.h"

namespace vistrel {

// How a run spreads over the threads it may use.
struct ThreadPlan {
  int workers = 1;         // frames processed at once, each on a thread of its own
  int framesInFlight = 1;  // frames read but not yet written, at most
  int libraryThreads = 1;  // threads the library may use inside one call
};

// The plan for a run of `threads` threads (0: every core the machine reports)
// over frames of frameSize. One thread: one frame at a time, the library on
// one thread. More: as many frames at once as threads, each frame's library
// calls on its own thread, unless the frames are so large that their working
// memory (about kWorkerBytesPerPixel a pixel, sized with the library's
// cascade buffers of 2 x 46 bytes a pixel; the cascade engine's 13, where it
// runs instead, fit well within) would pass kWorkersMemory; then
// fewer frames at once and the threads left to the library. At most
// 2 x threads frames in flight.
inline constexpr double kWorkerBytesPerPixel = 160;
inline constexpr double kWorkersMemory = 1 << 30;
ThreadPlan planThreads(int threads, const cv::Size& frameSize);

// Runs the frames of cap as runFrameLoop does, with the same console lines,
// video, map files and scores, spread over the threads of plan. With one
// frame in flight it is runFrameLoop itself. Otherwise one thread reads ahead, the
// workers process frames with workspaces and face cascades of their own
// (loaded from cascadeDirs when ctx has cascades), and the calling thread
// writes, records and reports every frame in frame order. A frame that cannot
// be read or processed ends the run as in runFrameLoop: every frame before it
// is written and recorded, nothing after it. Sets the library's thread count
// to plan.libraryThreads for the run and restores it afterwards.
RunStats runPipeline(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                     int announcedFrames, const RunContext& ctx,
                     const std::vector<std::string>& cascadeDirs, FrameRecorder& recorder,
                     const ThreadPlan& plan, std::ostream& out);

// For tests: the pipeline over any per-frame work. work(frame, w) runs on
// worker w (0 <= w < workers) and throws cv::Exception when the frame cannot
// be processed; it must depend on nothing but the frame and w's own state.
using FrameWork = std::function<FrameMaps(const FrameInput& frame, int w)>;
RunStats runFramesInFlight(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                           int announcedFrames, int workers, int framesInFlight,
                           const FrameWork& work, FrameRecorder& recorder, std::ostream& out);

}  // namespace vistrel
