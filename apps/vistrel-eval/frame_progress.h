#pragma once

// vistrel-eval's progress inside a video, for a person at a terminal: one
// line redrawn in place on standard error, and nothing at all when standard
// error is not a terminal (a log file, a pipe, a batch job).

#include <chrono>
#include <functional>
#include <string>

namespace vistrel {

// "NAME: 120 of 400 frames, 85.3 frames/s" after seconds of scoring (the
// rate left out while no time has passed).
std::string frameProgressText(const std::string& name, int done, int total, double seconds);

// A copy of standard error when it is a terminal, else -1. REQUIRES: called
// before standard error goes through the decoders' filter (a pipe).
int progressTerminal();

// Draws the progress of one video at a time on fd (-1: draws nothing).
class FrameProgress {
 public:
  explicit FrameProgress(int fd) : fd_(fd) {}
  ~FrameProgress() { clear(); }
  FrameProgress(const FrameProgress&) = delete;
  FrameProgress& operator=(const FrameProgress&) = delete;

  // The callback ScoringOptions::frameDone takes for the video NAME, its
  // clock started now: redraws the line at most five times a second, and at
  // the last frame. Empty when fd is -1.
  std::function<void(int done, int total)> forVideo(const std::string& name);

  // Wipes the line, if one is shown, before the program prints its own.
  void clear();

 private:
  void draw(const std::string& text);

  int fd_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
};

}  // namespace vistrel
