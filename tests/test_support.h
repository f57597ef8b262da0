#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simd/simd.h"

namespace vistrel {

namespace testing_support {

// Calls f() with every kernel's plain form forced (plain) or with the forms
// this processor runs (simd::forcePlain), and lifts the force after.
template <class F>
void withForms(bool plain, F&& f) {
  simd::forcePlain(plain);
  f();
  simd::forcePlain(false);
}

inline std::string dataFile(const std::string& name) {
  return std::string(VISTREL_DATA_DIR) + "/" + name;
}

// The bytes (channel values) in which two images differ, or -1 when their
// sizes or types differ: 0 is byte for byte the same image.
inline int differingPixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  cv::Mat diff;
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

// Reads frame `index` of a clip the set-up provides; fails the test when the
// clip is missing (run scripts/setup.sh).
inline cv::Mat sampleFrame(const std::string& clip, int index) {
  cv::VideoCapture cap(dataFile(clip));
  EXPECT_TRUE(cap.isOpened()) << "missing " << dataFile(clip) << ": run scripts/setup.sh";
  cv::Mat frame;
  for (int i = 0; i <= index; ++i) cap >> frame;
  return frame.clone();
}

// A fresh folder under /tmp, removed with everything in it when this goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vistrel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs a shell command line (stdout and stderr captured together) in dir.
inline CommandResult runIn(const std::string& dir, const std::string& commandLine) {
  CommandResult r;
  const std::string full = "cd '" + dir + "' && " + commandLine + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Starts commandLine in the background in dir, its output going to
// dir/log.txt; once that log holds mark (waiting at most 30 s) calls
// whileRunning, then kills the command and waits for its end. Returns the log
// as the command left it.
inline std::string runUntilKilled(const std::string& dir, const std::string& commandLine,
                                  const std::string& mark,
                                  const std::function<void()>& whileRunning = {}) {
  const auto log = [&] {
    std::ifstream in(dir + "/log.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const CommandResult started =
      runIn(dir, "(" + commandLine + " > log.txt 2>&1 < /dev/null & echo $! > pid.txt)");
  EXPECT_EQ(started.exitCode, 0) << started.output;
  for (int i = 0; i < 600 && log().find(mark) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (whileRunning) whileRunning();
  std::ifstream pidFile(dir + "/pid.txt");
  pid_t pid = 0;
  pidFile >> pid;
  EXPECT_GT(pid, 0);
  if (pid > 0 && kill(pid, SIGKILL) == 0)
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return log();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every frame a video reads back with, in order.
inline std::vector<cv::Mat> decodedFrames(const std::string& path) {
  std::vector<cv::Mat> frames;
  cv::VideoCapture cap(path);
  cv::Mat frame;
  while (cap.read(frame)) frames.push_back(frame.clone());
  return frames;
}

struct VideoFacts {
  int frames = 0;
  cv::Size size;
};

// Counts the frames a video really holds.
inline VideoFacts readVideo(const std::string& path) {
  VideoFacts f;
  cv::VideoCapture cap(path);
  cv::Mat frame;
  while (cap.read(frame)) {
    f.size = frame.size();
    ++f.frames;
  }
  return f;
}

// A small synthetic video: a textured background with a bright square moving
// right by 4 pixels a frame. MJPG in an AVI container, 25 fps.
inline void writeTestVideo(const std::string& path, int frames, int cols = 96, int rows = 64) {
  cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(cols, rows));
  ASSERT_TRUE(w.isOpened()) << path;
  cv::RNG rng(7);
  cv::Mat background(rows, cols, CV_8UC3);
  rng.fill(background, cv::RNG::UNIFORM, 40, 120);
  for (int f = 0; f < frames; ++f) {
    cv::Mat frame = background.clone();
    cv::rectangle(frame, cv::Rect(8 + 4 * f % (cols - 24), rows / 3, 16, 16),
                  cv::Scalar(30, 200, 240), -1);
    w << frame;
  }
}

}  // namespace testing_support

}  // namespace vistrel
