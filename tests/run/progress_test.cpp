/*
 * Replays the frame loop of a run, collects the progress lines it would print and compares them
 * with the expected text.
 */
#include "run/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel {
namespace {

// The total n and the number of frames stepped through are separate, so that a run whose total is
// unknown, n = 0, can be replayed too.
std::vector<std::string> progressLines(int n, int frames) {
  std::vector<std::string> out;
  for (int k = 0; k < frames; ++k)
    if (isProgressFrame(k, n)) out.push_back(progressLine(k, n));
  return out;
}
std::vector<std::string> progressLines(int n) { return progressLines(n, n); }

TEST(Progress, EveryTenthOfTheRun) {
  EXPECT_EQ(progressLines(250), (std::vector<std::string>{"0%", "10%", "20%", "30%", "40%", "50%",
                                                          "60%", "70%", "80%", "90%"}));
  const auto lines1234 = progressLines(1234);
  ASSERT_GE(lines1234.size(), 2u);
  // A tenth of 1234 is cut down to 123 frames, and 100 * 123 / 1234 = 9.96759, so the line gives
  // the true share, not a round 10%.
  EXPECT_EQ(lines1234[1], "9.96759%");
  EXPECT_TRUE(isProgressFrame(123, 1234));
  EXPECT_FALSE(isProgressFrame(124, 1234));
  // Fewer than ten frames: a line for every frame.
  EXPECT_EQ(progressLines(4), (std::vector<std::string>{"0%", "25%", "50%", "75%"}));
  // No known total: a count that needs none.
  EXPECT_EQ(progressLines(0, 250), (std::vector<std::string>{"Frame 0", "Frame 100", "Frame 200"}));
}

}  // namespace
}  // namespace vistrel
