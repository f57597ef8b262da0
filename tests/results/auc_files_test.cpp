/*
 * Checks the files written for a pooled AUC: the plot's size and channels, the value's text,
 * overwriting, a Metric without data, and the errors when the folder does not exist.
 */
#include "results/auc_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::readFile;
using testing_support::TempDir;

TEST(AucFiles, FilesAndTheirFormats) {
  TempDir dir;
  // Half the gaze pixels at 255, everything else at 0: AUC 0.75.
  Metric::Histogram gaze{}, other{};
  // A gaze pixel at 255 ranks above all the others, while one at 0 ties with them and counts half:
  // 0.5 * 1 + 0.5 * 0.5 = 0.75.
  gaze[255] = 50;
  gaze[0] = 50;
  other[0] = 100;
  const Metric M(gaze, other);
  ASSERT_TRUE(drawGlobalAUCplot(M, dir / "globalAUC.jpg", nullptr));
  ASSERT_TRUE(saveAUC(M, dir / "globalAUCvalue.txt", nullptr));
  EXPECT_EQ(readFile(dir / "globalAUCvalue.txt"), "0.750000\n");
  // Read unchanged, since imread's default would turn a grey JPEG into three channels and hide
  // what was written.
  const cv::Mat plot = cv::imread(dir / "globalAUC.jpg", cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(plot.empty());
  EXPECT_EQ(plot.size(), cv::Size(500, 500));
  EXPECT_EQ(plot.channels(), 1);
  // A second call gives the same value; a second save overwrites.
  drawGlobalAUCplot(M, dir / "globalAUC.jpg", nullptr);
  saveAUC(M, dir / "globalAUCvalue.txt", nullptr);
  EXPECT_EQ(readFile(dir / "globalAUCvalue.txt"), "0.750000\n");

  Metric empty;
  // Shows in the count at the end: four files, two for M and two for the empty Metric.
  drawGlobalAUCplot(empty, dir / "empty.jpg", nullptr);
  ASSERT_TRUE(saveAUC(empty, dir / "empty.txt", nullptr));
  EXPECT_EQ(readFile(dir / "empty.txt"), "0.000000\n");

  std::string err;
  EXPECT_FALSE(saveAUC(M, dir / "missing/globalAUCvalue.txt", &err));
  // Only the start of the line is compared; the reason that follows is left open.
  EXPECT_EQ(err.rfind("Cannot write " + dir / "missing/globalAUCvalue.txt: ", 0), 0u) << err;
  EXPECT_FALSE(drawGlobalAUCplot(M, dir / "missing/globalAUC.jpg", &err));
  EXPECT_EQ(err.rfind("Cannot write " + dir / "missing/globalAUC.jpg: ", 0), 0u) << err;
  // A failed write leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            4);
}

}  // namespace

}  // namespace vistrel
