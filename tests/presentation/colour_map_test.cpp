#include "presentation/colour_map.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::differingPixels;

cv::Mat libraryColourMap(const cv::Mat& grey, int colormap) {
  cv::Mat grey3, coloured;
  cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
  cv::applyColorMap(grey3, coloured, colormap);
  return coloured;
}

// Saliency-like maps from frames of the three clips (grey, equalised and
// blurred as the tool's final map is), every level once, a view into a map
// (rows apart in memory) and maps one pixel wide or high: for the maps the
// tool uses and two others.
TEST(ApplyColourMapToGrey, SameBytesAsTheLibrary) {
  std::vector<std::pair<std::string, cv::Mat>> maps;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 100}, {"vtest.avi", 30}, {"tree.avi", 10}}) {
    cv::Mat grey;
    cv::cvtColor(testing_support::sampleFrame(clip, index), grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    cv::GaussianBlur(grey, grey, cv::Size(51, 51), 0);
    maps.emplace_back(clip, grey);
  }
  cv::Mat ramp(16, 16, CV_8UC1);
  for (int v = 0; v < 256; ++v) ramp.at<uchar>(v / 16, v % 16) = static_cast<uchar>(v);
  maps.emplace_back("every level", ramp);
  maps.emplace_back("view", maps[0].second(cv::Rect(31, 17, 203, 150)));
  maps.emplace_back("one column", maps[1].second.col(5).clone());
  maps.emplace_back("one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)));
  for (const int colormap :
       {cv::COLORMAP_JET, cv::COLORMAP_HOT, cv::COLORMAP_BONE, cv::COLORMAP_TURBO}) {
    cv::Mat own(2, 2, CV_8UC3);
    for (const auto& [name, map] : maps) {
      ASSERT_FALSE(map.empty()) << name;
      applyColourMapToGrey(map, colormap, own);
      EXPECT_EQ(differingPixels(own, libraryColourMap(map, colormap)), 0)
          << name << ", colour map " << colormap;
    }
  }
}

// Three-channel images: real frames (channels apart), a gaze-like map of
// three equal channels, and a view.
TEST(ApplyColourMapToBgr, SameBytesAsTheLibrary) {
  std::vector<std::pair<std::string, cv::Mat>> images;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 100}, {"vtest.avi", 30}, {"tree.avi", 10}}) {
    images.emplace_back(clip, testing_support::sampleFrame(clip, index));
  }
  cv::Mat grey, equal;
  cv::cvtColor(images[0].second, grey, cv::COLOR_BGR2GRAY);
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, equal);
  images.emplace_back("three equal channels", equal);
  images.emplace_back("view", images[1].second(cv::Rect(5, 9, 333, 121)));
  for (const int colormap : {cv::COLORMAP_HOT, cv::COLORMAP_JET}) {
    cv::Mat own;
    for (const auto& [name, image] : images) {
      ASSERT_FALSE(image.empty()) << name;
      applyColourMapToBgr(image, colormap, own);
      cv::Mat library;
      cv::applyColorMap(image, library, colormap);
      EXPECT_EQ(differingPixels(own, library), 0) << name << ", colour map " << colormap;
    }
  }
}

}  // namespace

}  // namespace vistrel
