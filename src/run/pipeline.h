#pragma once

#include <functional>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run/frame_recorder.h"
#include "run/frame_steps.h"
#include "run/run_context.h"
#include "run/video_io.h"

namespace vistrel {

// What the frame loop reports of a run.
struct RunStats {
  int imagesCounter = 0;
  // Processor seconds of the whole process (every thread) spent on the
  // processed frames, from the first frame's read to the last frame's write.
  float totalTime = 0;
  double wallSeconds = 0;  // wall-clock seconds over the same span
  bool failed = false;     // a frame could not be processed
  // The stream ended before framesToProcess although the input announced a
  // count ("Missed frame: k").
  bool endedEarly = false;
};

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

// The frame loop: reads and processes up to framesToProcess frames of cap,
// writes each composed frame to outputVideo, records it, and prints a progress
// line on the base of announcedFrames (0: no known total), all in frame order,
// with the frames spread over the threads of plan. One thread reads ahead,
// plan.workers threads process frames with workspaces and face cascades of
// their own (copies of ctx's engine models when ctx has cascades; worker 0
// uses ctx's), and the calling thread writes, records and reports every frame.
// One worker and one frame in flight is the plain loop: each frame is read,
// processed and written before the next is read. The console lines, video,
// map files and scores are the same for every plan.
// Stops with "Missed frame: k" (no line break) at the first frame it cannot
// read (quietly when no total is known), and with one line naming the frame
// and the library's error at the first frame it cannot process; the frames
// before it stay written and recorded, nothing after it. Sets the library's
// thread count to plan.libraryThreads for the run and restores it afterwards.
RunStats runPipeline(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                     int announcedFrames, const RunContext& ctx, FrameRecorder& recorder,
                     const ThreadPlan& plan, std::ostream& out);

// For tests: the frame loop over any per-frame work. work(frame, w) runs on
// worker w (0 <= w < workers) and throws cv::Exception when the frame cannot
// be processed; it must depend on nothing but the frame and w's own state.
using FrameWork = std::function<FrameMaps(const FrameInput& frame, int w)>;
RunStats runFramesInFlight(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                           int announcedFrames, int workers, int framesInFlight,
                           const FrameWork& work, FrameRecorder& recorder, std::ostream& out);

}  // namespace vistrel
