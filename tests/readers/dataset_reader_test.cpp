#include "readers/dataset_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::TempDir;

void touch(const std::string& path, const std::string& content = "") {
  std::ofstream(path) << content;
}

TEST(NaturalOrder, NumbersByValueOtherBytesByValueTiesByteWise) {
  // In the order the tool must give them.
  const std::vector<std::string> ordered = {
      "",
      " 1.png",  // a blank sorts before digits
      "01.png",  // 01 and 1 are one number: byte-wise, "0" first
      "1.png",
      "2.png",
      "9.png",
      "010.png",
      "10.png",
      "10a.png",
      "10b.png",
      "11.png",
      "99999999999999999999999.png",  // longer than any integer type
      "100000000000000000000000.png",
      "A.png",
      "_1.png",
      "frame.png",
      "frame2.png",
      "frame2x9.png",
      "frame2x10.png",
      "frame10.png",
      "\xC3\xA9.png",  // bytes above 127 last
  };
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(naturalLess(ordered[i], ordered[j]), i < j)
          << "\"" << ordered[i] << "\" vs \"" << ordered[j] << "\"";
  std::vector<std::string> shuffled = ordered;
  std::mt19937 rng(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    sortNatural(&shuffled);
    EXPECT_EQ(shuffled, ordered);
  }
}

TEST(MapFolders, ArgumentIsAFolderOrAFolderAndPrefix) {
  TempDir dir;
  mkdir((dir / "maps").c_str(), 0755);
  struct Case {
    std::string argument, folder, prefix;
  };
  const std::vector<Case> cases = {
      {dir / "maps", dir / "maps", ""},
      {dir / "maps/", dir / "maps/", ""},
      {dir / "maps/sm_", dir / "maps", "sm_"},
      {dir / "nothing", dir.path(), "nothing"},
      {"sm_", ".", "sm_"},
      {"/sm_", "/", "sm_"},
  };
  for (const Case& c : cases) {
    const MapFolder f = parseMapFolder(c.argument);
    EXPECT_EQ(f.dir, c.folder) << c.argument;
    EXPECT_EQ(f.prefix, c.prefix) << c.argument;
  }
}

TEST(MapFolders, ListsImagesWithThePrefixInNaturalOrder) {
  TempDir dir;
  for (const char* name : {"10.png", "2.png", "1.JPG", "3.jpeg", "4.tif", "notes.txt", ".5.png",
                           "sm_00010.png", "sm_00002.png", "fixations_00002.png", "png"})
    touch(dir / name);
  mkdir((dir / "6.png").c_str(), 0755);  // a folder is not a map
  struct Case {
    std::string prefix;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"",
       {"1.JPG", "2.png", "3.jpeg", "4.tif", "10.png", "fixations_00002.png", "sm_00002.png",
        "sm_00010.png"}},
      {"sm_", {"sm_00002.png", "sm_00010.png"}},
      {"fixations_", {"fixations_00002.png"}},
      {"x", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    std::string err;
    ASSERT_TRUE(listMapFiles({dir.path(), c.prefix}, &paths, &err)) << err;
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(dir / name);
    EXPECT_EQ(paths, expected) << "prefix " << c.prefix;
  }
  std::vector<std::string> paths;
  std::string err;
  EXPECT_FALSE(listMapFiles({dir / "missing", ""}, &paths, &err));
  EXPECT_EQ(err, "Cannot read folder " + (dir / "missing") + ": No such file or directory");
}

TEST(MapFolders, FrameKeyDropsPrefixAndExtension) {
  EXPECT_EQ(frameKey("out/maps/sm_00012.png", "sm_"), "00012");
  EXPECT_EQ(frameKey("fixation/0001.png", ""), "0001");
  EXPECT_EQ(frameKey("a.b/frame", ""), "frame");
}

TEST(GreyMaps, EveryDepthAndChannelCountBecomesEightBitGrey) {
  TempDir dir;
  cv::Mat grey16(1, 6, CV_16UC1);
  const uint16_t values16[] = {0, 128, 129, 257 * 100, 65535, 257 * 7 + 128};
  for (int i = 0; i < 6; ++i) grey16.at<uint16_t>(0, i) = values16[i];
  cv::Mat colour(1, 3, CV_8UC3);
  colour.at<cv::Vec3b>(0, 0) = {0, 0, 255};    // red
  colour.at<cv::Vec3b>(0, 1) = {255, 0, 0};    // blue
  colour.at<cv::Vec3b>(0, 2) = {10, 200, 30};  // mixed
  cv::Mat colourAlpha(1, 1, CV_8UC4, cv::Scalar(0, 255, 0, 7));
  struct Case {
    std::string name;
    cv::Mat stored;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"grey8.png", (cv::Mat_<uchar>(1, 3) << 0, 17, 255), {0, 17, 255}},
      // v / 257 rounded: 128 -> 0.498 -> 0, 129 -> 0.502 -> 1.
      {"grey16.png", grey16, {0, 0, 1, 100, 255, 7}},
      // 0.299 R + 0.587 G + 0.114 B, rounded.
      {"colour.png", colour, {76, 29, 128}},
      {"alpha.png", colourAlpha, {150}},
      {"grey.bmp", (cv::Mat_<uchar>(1, 2) << 3, 250), {3, 250}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cv::imwrite(dir / c.name, c.stored)) << c.name;
    cv::Mat map;
    std::string err;
    ASSERT_TRUE(readGreyMap(dir / c.name, &map, &err)) << err;
    ASSERT_EQ(map.type(), CV_8UC1) << c.name;
    ASSERT_EQ(map.total(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(map.at<uchar>(0, static_cast<int>(i)), c.expected[i]) << c.name << " pixel " << i;
  }
}

TEST(GreyMaps, UnreadableFilesAreNamed) {
  TempDir dir;
  touch(dir / "text.png", "not an image");
  ASSERT_TRUE(cv::imwrite(dir / "float.tiff", cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5))));
  struct Case {
    std::string name, err;
  };
  const std::vector<Case> cases = {
      {"missing.png", "Map file cannot be read: " + (dir / "missing.png")},
      {"text.png", "Map file cannot be read: " + (dir / "text.png")},
      {"float.tiff",
       "Map file " + (dir / "float.tiff") + " has 32-bit float pixels; maps are 8- or 16-bit"},
  };
  for (const Case& c : cases) {
    cv::Mat map;
    std::string err;
    EXPECT_FALSE(readGreyMap(dir / c.name, &map, &err)) << c.name;
    EXPECT_EQ(err, c.err);
    std::vector<cv::Point> points;
    cv::Size size;
    err.clear();
    EXPECT_FALSE(readFixationMap(dir / c.name, &points, &size, &err)) << c.name;
    EXPECT_EQ(err, c.err);
  }
}

TEST(FixationMaps, NonZeroInAnyChannelAtTheFilesOwnDepth) {
  TempDir dir;
  const std::vector<cv::Point> expected = {{4, 0}, {1, 2}, {3, 2}};  // row-major order
  cv::Mat grey8 = cv::Mat::zeros(3, 5, CV_8UC1), grey16 = cv::Mat::zeros(3, 5, CV_16UC1),
          colour = cv::Mat::zeros(3, 5, CV_8UC3);
  for (const cv::Point& p : expected) {
    grey8.at<uchar>(p) = 255;
    grey16.at<uint16_t>(p) = 1;  // would be 0 at eight bits
    colour.at<cv::Vec3b>(p)[1] = 1;
  }
  for (const auto& [name, stored] : {std::pair{"grey8.png", grey8}, std::pair{"grey16.png", grey16},
                                     std::pair{"colour.png", colour}}) {
    ASSERT_TRUE(cv::imwrite(dir / name, stored));
    std::vector<cv::Point> points;
    cv::Size size;
    std::string err;
    ASSERT_TRUE(readFixationMap(dir / name, &points, &size, &err)) << err;
    EXPECT_EQ(points, expected) << name;
    EXPECT_EQ(size, cv::Size(5, 3)) << name;
  }
}

TEST(Datasets, VideosOfBothLayoutsAndThoseOnOneSide) {
  TempDir dir;
  for (const char* folder : {"pred", "pred/v10", "pred/v2", "pred/v3", "pred/v3/maps",
                             "pred/only_pred", "pred/.hidden", "gt", "gt/v10", "gt/v10/fixation",
                             "gt/v10/maps", "gt/v2", "gt/v3", "gt/v3/fixation", "gt/only_gt"})
    mkdir((dir / folder).c_str(), 0755);
  touch(dir / "pred/v10/0001.png");
  touch(dir / "pred/not_a_video.png");
  DatasetVideos videos;
  std::string err;
  ASSERT_TRUE(listDatasetVideos(dir / "pred", dir / "gt", &videos, &err)) << err;
  ASSERT_EQ(videos.videos.size(), 3u);
  struct Expected {
    std::string name, prediction, fixations, density;
  };
  const std::vector<Expected> expected = {
      {"v2", dir / "pred/v2", dir / "gt/v2", ""},
      {"v3", dir / "pred/v3/maps", dir / "gt/v3/fixation", ""},
      {"v10", dir / "pred/v10", dir / "gt/v10/fixation", dir / "gt/v10/maps"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const DatasetVideo& v = videos.videos[i];
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.prediction, expected[i].prediction);
    EXPECT_EQ(v.fixations, expected[i].fixations);
    EXPECT_EQ(v.density, expected[i].density);
  }
  EXPECT_EQ(videos.predictionOnly, std::vector<std::string>{"only_pred"});
  EXPECT_EQ(videos.groundTruthOnly, std::vector<std::string>{"only_gt"});
  EXPECT_FALSE(listDatasetVideos(dir / "pred", dir / "nowhere", &videos, &err));
  EXPECT_EQ(err, "Cannot read folder " + (dir / "nowhere") + ": No such file or directory");
}

}  // namespace
}  // namespace vistrel
