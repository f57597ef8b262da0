#include "run/probe.h"

#include <gtest/gtest.h>

#include <vector>

#include "run/video_io.h"

namespace vistrel {

namespace {

// The name batch folders are made of is the one the output video carries.
TEST(Probe, ResultNameIsTheOutputVideosName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/clip.avi", "clip"},
      {"clip", "clip"},
      {"dir.d/file", "file"},
      {"a.b.c", "a.b"},
      {"x/.hidden.mp4", ".hidden"},
      {".avi", ""},
      {"it's a clip.mp4", "it's a clip"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(resultName(path), name) << path;
    const std::string file =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    EXPECT_EQ(outputName(file), name + "_output.avi") << path;
  }
}

// The memory a batch task asks for follows the frames processed at once.
TEST(Probe, MemoryEstimateFollowsThePlan) {
  struct Case {
    cv::Size size;
    int threads, megabytes;
  };
  const std::vector<Case> cases = {
      {{768, 576}, 1, 364},  // 300 MB + 150 bytes x 768 x 576, one frame at a time
      {{768, 576}, 3, 490},  // three frames at once
      {{720, 528}, 3, 464},
      {{3840, 2160}, 8, 1487},  // 1 GiB holds only one 4K frame's work at 160 bytes a pixel
  };
  for (const Case& c : cases) {
    const ThreadPlan plan = planThreads(c.threads, c.size);
    EXPECT_EQ(memoryEstimateMb(c.size, plan), c.megabytes) << c.size << " " << c.threads;
  }
}

}  // namespace

}  // namespace vistrel
