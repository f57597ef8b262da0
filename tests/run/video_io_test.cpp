#include "run/video_io.h"

#include <gtest/gtest.h>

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

TEST(AnnouncedFrameCount, TakesCountUpwardAndHonoursLimit) {
  struct Case {
    double reported;
    int maxFrames;
    int announced;
  };
  const std::vector<Case> cases = {
      {250, -1, 250},         {0, -1, 0}, {-1, -1, 0}, {10.2, -1, 11}, {250, 30, 30}, {20, 30, 20},
      {1e12, -1, 2147483647},
  };
  for (const Case& c : cases)
    EXPECT_EQ(announcedFrameCount(c.reported, c.maxFrames), c.announced) << c.reported;
}

}  // namespace

}  // namespace vistrel
