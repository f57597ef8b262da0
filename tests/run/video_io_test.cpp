/*
 * Pins down, with tables of cases, how the output video's name, announced length, frame rate check
 * and frame size follow from what the input reports.
 */
#include "run/video_io.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vistrel {

namespace {

TEST(OutputName, OnlyTheLastComponentsDotCounts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./input.avi", "./input_output.avi"},
      {"clip.mp4", "clip_output.avi"},
      {"a.b.c.avi", "a.b.c_output.avi"},
      {"video", "video_output.avi"},
      {"/data/set.2/clip", "/data/set.2/clip_output.avi"},
      {"./videos/clip", "./videos/clip_output.avi"},
      {"/data/set.2/clip.avi", "/data/set.2/clip_output.avi"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(outputName(input), output) << input;
}

TEST(AnnouncedFrameCount, TakesCountUpwardHonoursLimitAndDistrustsAbsurdCounts) {
  struct Case {
    double reported;
    int maxFrames;
    bool known;
    int announced;
  };
  // A still image reports about -9.2e18 frames; a missing count reads as 0.
  const std::vector<Case> cases = {
      {250, -1, true, 250}, {10.2, -1, true, 11},   {250, 30, true, 30},
      {20, 30, true, 20},   {1, -1, true, 1},       {1e9, -1, true, 1000000000},
      {0, -1, false, 0},    {-1, -1, false, 0},     {0.5, -1, false, 0},
      {1e12, -1, false, 0}, {-9.2e18, 5, false, 0}, {std::nan(""), -1, false, 0},
  };
  for (const Case& c : cases) {
    // A fractional count rounds up, 10.2 to 11, and a limit can only lower a count: 250 with limit
    // 30 gives 30, while 20 stays 20. Counts below 1, NaN and 1e12, too large for an int, come
    // back as unknown with count 0, even when a limit is given.
    const AnnouncedFrames a = announcedFrameCount(c.reported, c.maxFrames);
    EXPECT_EQ(a.known, c.known) << c.reported;
    EXPECT_EQ(a.count, c.announced) << c.reported;
  }
}

TEST(FrameRate, OnlyPlausibleRatesAreKept) {
  for (double fps : {25.0, 29.97, 1000.0, 0.5}) EXPECT_TRUE(isPlausibleFps(fps)) << fps;
  // NaN needs its own case because every ordered comparison with it is false.
  for (double fps : {0.0, -1.0, 90000.0, 1200000.0, std::nan("")})
    EXPECT_FALSE(isPlausibleFps(fps)) << fps;
}

TEST(OutputFrameSize, OddSidesGrowToEven) {
  // Each side is treated by itself: 641 x 480 gains one column and no row.
  EXPECT_EQ(outputFrameSize({720, 528}), cv::Size(720, 528));
  EXPECT_EQ(outputFrameSize({15, 15}), cv::Size(16, 16));
  EXPECT_EQ(outputFrameSize({1, 1}), cv::Size(2, 2));
  EXPECT_EQ(outputFrameSize({641, 480}), cv::Size(642, 480));
}

}  // namespace

}  // namespace vistrel
