#include "cue_blur.h"

#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/imgproc.hpp>

#include "cues/faces.h"
#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::differingPixels;
using testing_support::sampleFrame;

cv::Mat libraryBlur(const cv::Mat& src, int n) {
  cv::Mat dst;
  cv::GaussianBlur(src, dst, cv::Size(n, n), 0, 0, cv::BORDER_DEFAULT);
  return dst;
}

// The maps the tool blurs, from frames of the three sample clips: grey
// frames, the hard-edged maps of ellipses the face cue draws, and noise.
std::vector<cv::Mat> sampleMaps() {
  std::vector<cv::Mat> maps;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 90}, {"vtest.avi", 30}, {"tree.avi", 10}}) {
    cv::Mat grey;
    cv::cvtColor(sampleFrame(clip, index), grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    maps.push_back(grey);
  }
  cv::Mat ellipses = cv::Mat::zeros(maps[0].size(), CV_8UC1);
  drawFaceEllipse(ellipses, cv::Rect(250, 150, 110, 120));
  drawFeatureEllipse(ellipses, cv::Rect(250, 150, 110, 120), cv::Rect(20, 30, 25, 15));
  drawFaceEllipse(ellipses, cv::Rect(-20, 400, 80, 90));  // over the frame's edge
  maps.push_back(ellipses);
  cv::Mat noise(71, 97, CV_8UC1);  // just above the larger kernel
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
  maps.push_back(noise);
  maps.push_back(cv::Mat(60, 80, CV_8UC1, cv::Scalar(255)));
  return maps;
}

// Both the AVX2 passes (where the processor has them) and the plain loops.
TEST(CueBlur, SameAsTheLibraryOnRealMaps) {
  if (cueBlurChoice().runs != simd::Form::avx2)
    std::cout << "no AVX2 here: only the plain loops are checked\n";
  for (const int n : {51, 71}) {
    EXPECT_TRUE(exactBlurAvailable(n)) << n << ": the library's taps are not what this expects";
    int index = 0;
    for (const cv::Mat& map : sampleMaps()) {
      const cv::Mat expected = libraryBlur(map, n);
      for (const bool plain : {false, true}) {
        cv::Mat own;
        testing_support::withForms(plain, [&] { blurCue(map, own, n); });
        EXPECT_EQ(differingPixels(own, expected), 0)
            << "map " << index << ", n " << n << (plain ? ", plain" : ", AVX2");
      }
      ++index;
    }
  }
}

TEST(CueBlur, InPlaceViewsAndSmallMapsAsTheLibrary) {
  const cv::Mat frame = sampleMaps()[0];
  cv::Mat inPlace = frame.clone();
  blurCue(inPlace, inPlace, 51);
  EXPECT_EQ(differingPixels(inPlace, libraryBlur(frame, 51)), 0);
  // A view reads the pixels around it, as the library's blur does.
  const cv::Mat view = frame(cv::Rect(100, 80, 200, 150));
  cv::Mat own;
  blurCue(view, own, 51);
  EXPECT_EQ(differingPixels(own, libraryBlur(view, 51)), 0);
  for (const cv::Size size : {cv::Size(20, 30), cv::Size(51, 51), cv::Size(50, 400)}) {
    cv::Mat small = frame(cv::Rect(0, 0, size.width, size.height)).clone();
    blurCue(small, own, 51);
    EXPECT_EQ(differingPixels(own, libraryBlur(small, 51)), 0) << size;
  }
  cv::Mat colour = cv::Mat(60, 60, CV_8UC3, cv::Scalar(10, 200, 30));
  blurCue(colour, own, 51);
  EXPECT_EQ(differingPixels(own, libraryBlur(colour, 51)), 0);
}

}  // namespace

}  // namespace vistrel
