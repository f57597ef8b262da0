#include "run/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "run/progress.h"

namespace vistrel {

ThreadPlan planThreads(int threads, const cv::Size& frameSize) {
  if (threads < 1) threads = static_cast<int>(std::thread::hardware_concurrency());
  ThreadPlan plan;
  if (threads <= 1) return plan;
  const double perWorker = kWorkerBytesPerPixel * std::max(1, frameSize.area());
  plan.workers = std::clamp(static_cast<int>(kWorkersMemory / perWorker), 1, threads);
  // The library runs one parallel call at a time in the whole process, so
  // whole frames side by side keep more cores busy than threads inside one
  // frame's calls; the library gets the threads no frame can use.
  plan.libraryThreads = threads / plan.workers;
  // Room for one frame read ahead and one waiting to be written besides those
  // being processed, and for a slow frame (one with faces) to be overtaken.
  plan.framesInFlight = std::min(2 * threads, 2 * plan.workers + 1);
  return plan;
}

namespace {

void warmUpLibraryTables() {
  cv::Mat lab;
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), lab, cv::COLOR_BGR2Lab);
}

// A frame as it comes out of a worker.
struct Processed {
  FrameMaps maps;
  std::exception_ptr error;  // set when the frame could not be processed
};

// What the reader, the workers and the writer share, under one lock.
class Stages {
 public:
  explicit Stages(int framesInFlight) : framesInFlight_(framesInFlight) {}

  // Reader: waits for room for one more frame; false when the run has stopped.
  bool waitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || inFlight_ < framesInFlight_; });
    if (stopped_) return false;
    ++inFlight_;
    return true;
  }
  // Reader: a frame for the workers.
  void pushRead(FrameInput frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    toProcess_.push_back(std::move(frame));
    work_.notify_one();
  }
  // Reader: no frame from index on; error is set when reading threw.
  void endOfInput(int index, bool missed, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputEnded_ = true;
    if (missed) missedAt_ = index;
    readError_ = error;
    work_.notify_all();
    done_.notify_all();
  }

  // Worker: the next frame to process; false when there is none left.
  bool takeWork(FrameInput* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [&] { return stopped_ || !toProcess_.empty() || inputEnded_; });
    if (stopped_ || toProcess_.empty()) return false;
    *frame = std::move(toProcess_.front());
    toProcess_.pop_front();
    return true;
  }
  // Worker: frame index is processed.
  void pushDone(int index, Processed p) {
    std::lock_guard<std::mutex> lock(mutex_);
    processed_.emplace(index, std::move(p));
    done_.notify_all();
  }

  // Writer: frame index once it is processed; false when it was never read
  // (then *readError holds what reading threw, if anything).
  bool takeDone(int index, Processed* p, std::exception_ptr* readError) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return processed_.count(index) > 0 || missedAt_ == index; });
    auto it = processed_.find(index);
    if (it == processed_.end()) {
      *readError = readError_;
      return false;
    }
    *p = std::move(it->second);
    processed_.erase(it);
    return true;
  }
  // Writer: one frame is written, which makes room for another.
  void written() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    room_.notify_one();
  }
  // Writer: nothing more is wanted; readers and workers leave at once.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    toProcess_.clear();
    room_.notify_all();
    work_.notify_all();
  }

 private:
  const int framesInFlight_;
  std::mutex mutex_;
  std::condition_variable room_, work_, done_;
  int inFlight_ = 0;  // read and not yet written
  std::deque<FrameInput> toProcess_;
  std::map<int, Processed> processed_;
  bool inputEnded_ = false;
  int missedAt_ = -1;  // the frame that could not be read
  std::exception_ptr readError_;
  bool stopped_ = false;
};

// The reader and worker threads of one run; stops and joins them when it
// goes, also when the writer leaves through an exception.
class Crew {
 public:
  explicit Crew(Stages& stages) : stages_(stages) {}
  ~Crew() {
    stages_.stop();
    for (std::thread& t : threads_) t.join();
  }
  template <typename F>
  void start(F f) {
    threads_.emplace_back(std::move(f));
  }

 private:
  Stages& stages_;
  std::vector<std::thread> threads_;
};

// Restores the library's thread count when it goes.
class LibraryThreads {
 public:
  explicit LibraryThreads(int n) : previous_(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~LibraryThreads() { cv::setNumThreads(previous_); }

 private:
  const int previous_;
};

void readFrames(cv::VideoCapture& cap, int framesToProcess, Stages& stages) {
  FrameReader reader(cap);
  int k = 0;
  try {
    for (; k < framesToProcess; ++k) {
      if (!stages.waitForRoom()) return;
      FrameInput frame;
      if (!reader.read(&frame)) {
        stages.endOfInput(k, true, nullptr);
        return;
      }
      stages.pushRead(std::move(frame));
    }
  } catch (...) {
    stages.endOfInput(k, true, std::current_exception());
    return;
  }
  stages.endOfInput(k, false, nullptr);
}

void processFrames(const FrameWork& work, int w, Stages& stages) {
  FrameInput frame;
  while (stages.takeWork(&frame)) {
    Processed p;
    try {
      p.maps = work(frame, w);
    } catch (...) {
      p.error = std::current_exception();
    }
    const int index = frame.index;
    // The frame's pixels go now, not when the next frame comes.
    frame = FrameInput();
    stages.pushDone(index, std::move(p));
  }
}

}  // namespace

RunStats runFramesInFlight(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                           int announcedFrames, int workers, int framesInFlight,
                           const FrameWork& work, FrameRecorder& recorder, std::ostream& out) {
  RunStats stats;
  if (framesToProcess <= 0) return stats;
  const clock_t st = clock();
  const auto wallStart = std::chrono::steady_clock::now();
  Stages stages(std::max(1, framesInFlight));
  Crew crew(stages);
  crew.start([&] { readFrames(cap, framesToProcess, stages); });
  for (int w = 0; w < workers; ++w) crew.start([&, w] { processFrames(work, w, stages); });

  for (int totalImages = 0; totalImages < framesToProcess; ++totalImages) {
    Processed p;
    std::exception_ptr readError;
    if (!stages.takeDone(totalImages, &p, &readError)) {
      if (readError) std::rethrow_exception(readError);
      // Without a known length, the end of the stream is the end of the run.
      if (announcedFrames > 0) {
        out << "Missed frame: " << totalImages << std::flush;
        stats.endedEarly = true;
      }
      break;
    }
    if (p.error) {
      try {
        std::rethrow_exception(p.error);
      } catch (const cv::Exception& e) {
        out << "Frame " << totalImages << " cannot be processed: " << e.err << std::endl;
        stats.failed = true;
        break;
      }
    }
    std::string err;
    if (!recorder.record(totalImages, p.maps, &err)) out << err << std::endl;
    outputVideo.write(p.maps.chosenVideo);
    p = Processed();
    stages.written();
    stats.totalTime = static_cast<float>(static_cast<double>(clock() - st) / CLOCKS_PER_SEC);
    stats.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    stats.imagesCounter = totalImages + 1;
    if (isProgressFrame(totalImages, announcedFrames)) {
      out << progressLine(totalImages, announcedFrames) << std::endl;
    }
  }
  return stats;
}

RunStats runPipeline(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                     int announcedFrames, const RunContext& ctx, FrameRecorder& recorder,
                     const ThreadPlan& plan, std::ostream& out) {
  const LibraryThreads libraryThreads(plan.libraryThreads);
  // The library fills its colour conversion tables on first use, and two
  // workers doing so at once would race (and lose one copy); they are filled
  // here, before any worker starts.
  warmUpLibraryTables();

  // Worker 0 searches with the run's own cascades; the others take copies of
  // its engine models as they start (a library cascade is not shared
  // between threads: each loads its own when it needs one).
  const int workers = std::max(1, plan.workers);
  std::vector<std::unique_ptr<FaceCascades>> cascades(workers);
  std::vector<std::unique_ptr<RunContext>> contexts(workers);
  std::vector<ColourWorkspace> colour(workers);
  CentreMasks centreMasks;
  for (ColourWorkspace& ws : colour) ws.centreMasks = &centreMasks;
  const FrameWork work = [&](const FrameInput& frame, int w) {
    if (!contexts[w]) {
      FaceCascades* own = ctx.cascades;
      if (own != nullptr && w > 0) {
        cascades[w] = copyFaceCascades(*own);
        own = cascades[w].get();
      }
      contexts[w] = std::make_unique<RunContext>(ctx, own);
    }
    FrameMaps maps = processFrame(frame, *contexts[w], colour[w]);
    // While it waits for its turn, a frame keeps only what is written and
    // scored: the overlays are in the output frame already, and the ground
    // truth is in the scores unless it goes to map files.
    maps.gaze.SMasHeatmap.release();
    maps.gaze.heatmapOnImage.release();
    maps.gaze.groundTruth.release();
    maps.gaze.groundTruthGreen.release();
    if (ctx.settings.mapsDir.empty()) {
      maps.fixationMap.release();
      maps.density.release();
    }
    return maps;
  };
  return runFramesInFlight(cap, outputVideo, framesToProcess, announcedFrames, workers,
                           plan.framesInFlight, work, recorder, out);
}

}  // namespace vistrel
