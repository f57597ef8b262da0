/*
 * Checks the progress line at three levels: the text built from given counts, the bytes a
 * FrameProgress writes into a pipe, and the output of the built vistrel-eval run as a child
 * process. The child reads three small image pairs from a temporary directory, once under script
 * and once without it. The same command serves both runs, so any difference in output comes from
 * where it is written.
 */
#include "vistrel-eval/frame_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {
namespace {

TEST(FrameProgress, Text) {
  struct Case {
    int done, total;
    double seconds;
    const char* expected;
  };
  // The rate is done / seconds to one decimal: 120 / 1.5 gives 80.0 and 400 / 3 gives 133.3. At
  // zero frames and zero seconds it is left out.
  const std::vector<Case> cases = {
      {0, 400, 0, "clip: 0 of 400 frames"},
      {120, 400, 1.5, "clip: 120 of 400 frames, 80.0 frames/s"},
      {400, 400, 3, "clip: 400 of 400 frames, 133.3 frames/s"},
      {1, 1, 0.004, "clip: 1 of 1 frames, 250.0 frames/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameProgressText("clip", c.done, c.total, c.seconds), c.expected) << c.done;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// The line is redrawn in place, at least at the last frame (early frames
// within a fifth of a second are skipped), and wiped before the program's
// own next line.
TEST(FrameProgress, RedrawsInPlaceAndWipes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    FrameProgress progress(fds[1]);
    const auto frameDone = progress.forVideo("v1");
    ASSERT_TRUE(frameDone);
    for (int done = 1; done <= 3; ++done) frameDone(done, 3);
    progress.clear();
    progress.clear();  // nothing shown: nothing written
  }
  // The pipe must have no writer left, or drain would block in read instead of seeing end of file.
  close(fds[1]);
  const std::string written = drain(fds[0]);
  close(fds[0]);
  const std::string end = "\033[K\r\033[K";
  ASSERT_GE(written.size(), end.size());
  EXPECT_NE(written.find("\rv1: 3 of 3 frames"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - end.size()), end) << written;
  EXPECT_EQ(written.find("\n"), std::string::npos);
  // With descriptor -1 the callback is empty, so callers must test it before calling it.
  EXPECT_FALSE(FrameProgress(-1).forVideo("v1"));
}

// vistrel-eval on a pseudo-terminal (script) shows the progress; with
// standard error in a pipe its output is only its own lines.
TEST(FrameProgress, OnATerminalOnly) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script here";
  testing_support::TempDir dir;
  std::system(("mkdir -p '" + (dir / "pred") + "' '" + (dir / "fix") + "'").c_str());
  for (int k = 1; k <= 3; ++k) {
    cv::Mat pred(36, 64, CV_8UC1, cv::Scalar(10 * k)), fix = cv::Mat::zeros(36, 64, CV_8UC1);
    // The bright pixel sits on the only fixated one, row 18 and column 30.
    pred.at<uchar>(18, 30) = 200;
    fix.at<uchar>(18, 30) = 255;
    const std::string name = "/000" + std::to_string(k) + ".png";
    ASSERT_TRUE(cv::imwrite(dir / ("pred" + name), pred));
    ASSERT_TRUE(cv::imwrite(dir / ("fix" + name), fix));
  }
  const std::string command =
      std::string(VISTREL_EVAL_BINARY) + " --pred pred --fixations fix --out scores";
  // The option -e passes on the command's exit code, which is checked next. The quoting holds only
  // while the command has no single quote in it.
  const auto terminal =
      testing_support::runIn(dir.path(), "script -qec '" + command + "' /dev/null");
  EXPECT_EQ(terminal.exitCode, 0) << terminal.output;
  EXPECT_NE(terminal.output.find("\rpred: 3 of 3 frames"), std::string::npos) << terminal.output;
  const auto piped = testing_support::runIn(dir.path(), command);
  EXPECT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(piped.output.find(" of 3 frames"), std::string::npos) << piped.output;
  EXPECT_EQ(piped.output.find('\r'), std::string::npos) << piped.output;
}

}  // namespace
}  // namespace vistrel
