/*
 * Checks what a FrameRecorder does with finished frames: it adds up their scores, writes their
 * maps as PNG files and looks after the folder's manifest. The frames are made up by levels, so
 * each file can be told by its grey level and the sums are known beforehand. Calls follow the
 * order of a run, record for frame 0, 1 and so on, then finishMaps. The failure tests make the
 * folder or the manifest unusable and check that map writing stops.
 */
#include "run/frame_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "results/atomic_file.h"
#include "results/maps_manifest.h"
#include "test_support.h"

namespace vistrel {
namespace {

// Five digits are a minimum width: 123456 keeps all six, so frames above 99999 still get names of
// their own.
TEST(MapFileName, ZeroPaddedToFiveDigits) {
  EXPECT_EQ(mapFileName("sm_", 0), "sm_00000.png");
  EXPECT_EQ(mapFileName("contrast_", 270), "contrast_00270.png");
  EXPECT_EQ(mapFileName("sm_", 123456), "sm_123456.png");
}

// A frame's maps, each a distinct level, with a scored frame's ground truth.
FrameMaps levels(int k) {
  FrameMaps f;
  const cv::Size size(12, 8);
  const auto map = [&](int v) { return cv::Mat(size, CV_8UC1, cv::Scalar(v)); };
  // The only map whose level depends on the frame, so frame 1's file must hold 11 and cannot be
  // mistaken for frame 0's.
  f.SM = map(10 + k);
  f.cues = {map(20), map(30), map(40), map(50)};
  f.gaze.nGT = map(0);
  f.gaze.nGT.at<uchar>(3, 4) = 255;
  // Shares its pixels with SM, as assigning a cv::Mat copies no data.
  f.gaze.bwSM = f.SM;
  f.fixationMap = map(0);
  f.fixationMap.at<uchar>(3, 4) = 1;
  f.density = map(60);
  f.scores.fixations = 1;
  f.scores.nss = 0.5 + k;
  return f;
}

TEST(FrameRecorder, ScoresRowsAndMapFilesOfEveryFrame) {
  testing_support::TempDir dir;
  Metric M;
  FrameRecorder recorder(dir.path(), true, M);
  std::string err;
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(recorder.record(k, levels(k), &err)) << err;
  EXPECT_FALSE(recorder.mapsFailed());
  EXPECT_EQ(recorder.scores().framesAdded(), 2);
  EXPECT_EQ(recorder.scores().summaries()[3].sum, 0.5 + 1.5);  // nss
  // Each frame marks one pixel in its gaze mask, so two frames must put two pixels into the
  // histogram.
  uint64_t gazePixels = 0;
  for (uint64_t n : M.gazeHistogram()) gazePixels += n;
  EXPECT_EQ(gazePixels, 2u);
  const struct {
    const char* prefix;
    int level;
  } kFiles[] = {{"sm_", 11},     {"contrast_", 20}, {"distribution_", 30}, {"faces_", 40},
                {"motion_", 50}, {"gazemask_", 0},  {"fixations_", 0},     {"density_", 60}};
  for (const auto& file : kFiles) {
    // Read unchanged, the file keeps its single 8-bit channel, which at<uchar> relies on.
    const cv::Mat map = cv::imread(dir / mapFileName(file.prefix, 1), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(map.empty()) << file.prefix;
    // Pixel (0, 0) lies away from the marked pixel in row 3, column 4, so the gaze mask and the
    // fixations show 0 here.
    EXPECT_EQ(map.at<uchar>(0, 0), file.level) << file.prefix;
  }
  // Fixations are written as 255 so that they show.
  EXPECT_EQ(cv::imread(dir / mapFileName("fixations_", 1), cv::IMREAD_UNCHANGED).at<uchar>(3, 4),
            255);
}

TEST(FrameRecorder, AfterAMapThatCannotBeWrittenScoresGoOnAndNoMoreMapsAreTried) {
  testing_support::TempDir dir;
  const std::string maps = dir / "maps";
  std::filesystem::create_directory(maps);
  Metric M;
  FrameRecorder recorder(maps, false, M);
  std::string err;
  ASSERT_TRUE(recorder.record(0, levels(0), &err)) << err;
  // Without its folder the next map cannot be created. The error names frame 1's saliency map, the
  // first file tried.
  std::filesystem::remove_all(maps);
  EXPECT_FALSE(recorder.record(1, levels(1), &err));
  EXPECT_EQ(err, "Map file cannot be written: " + maps + "/sm_00001.png");
  EXPECT_TRUE(recorder.mapsFailed());
  // With the folder back a write would succeed, so its staying empty proves that none was tried.
  std::filesystem::create_directory(maps);
  err.clear();
  EXPECT_TRUE(recorder.record(2, levels(2), &err));
  EXPECT_TRUE(err.empty());
  EXPECT_TRUE(std::filesystem::is_empty(maps));
  // The frame whose map failed is counted too.
  EXPECT_EQ(recorder.scores().framesAdded(), 3);
}

// An earlier run's manifest goes before the first map is replaced; the
// manifest written at the end names this run's frames and map prefixes; no
// temporary file stays behind.
TEST(FrameRecorder, MapsFolderClaimsCompletionOnlyAfterFinishMaps) {
  testing_support::TempDir dir;
  const std::string manifest = dir / kMapsManifestName;
  // Stands in for an earlier run; its count of 99 differs from this run's 2.
  ASSERT_TRUE(writeFileAtomically(manifest, "{\"frames\": 99}\n", nullptr));
  Metric M;
  FrameRecorder recorder(dir.path(), true, M);
  std::string err;
  ASSERT_TRUE(recorder.record(0, levels(0), &err)) << err;
  EXPECT_FALSE(std::filesystem::exists(manifest)) << "an earlier run's manifest outlived a map";
  ASSERT_TRUE(recorder.record(1, levels(1), &err)) << err;
  EXPECT_FALSE(std::filesystem::exists(manifest));
  ASSERT_TRUE(recorder.finishMaps("clip.avi", true, &err)) << err;
  const nlohmann::json j = nlohmann::json::parse(testing_support::readFile(manifest));
  EXPECT_EQ(j["program"], "Vistrel");
  EXPECT_EQ(j["video"], "clip.avi");
  EXPECT_EQ(j["frames"], 2);
  EXPECT_EQ(j["ended_early"], true);
  // JSON arrays compare in order, so the prefixes must be listed in this sequence.
  EXPECT_EQ(j["maps"], nlohmann::json::parse(R"(["sm_", "contrast_", "distribution_", "faces_",
      "motion_", "gazemask_", "fixations_", "density_"])"));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    ++files;
  }
  // Two frames of eight maps each and the manifest make 17 files.
  EXPECT_EQ(files, 2 * 8 + 1);
}

TEST(FrameRecorder, ManifestThatCannotBeRemovedStopsTheMaps) {
  testing_support::TempDir dir;
  // A folder under the manifest's name cannot be removed as a file.
  std::filesystem::create_directories(dir / (std::string(kMapsManifestName) + "/x"));
  Metric M;
  FrameRecorder recorder(dir.path(), false, M);
  std::string err;
  EXPECT_FALSE(recorder.record(0, levels(0), &err));
  // Only the start is compared, as the reason after the colon depends on the system.
  EXPECT_EQ(err.rfind("Cannot remove " + (dir / kMapsManifestName) + ": ", 0), 0u) << err;
  EXPECT_TRUE(recorder.mapsFailed());
  // The removal comes before the first map, so its failure must leave no map behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "sm_00000.png"));
}

}  // namespace
}  // namespace vistrel
