#include "colour/lab.h"

#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::differingPixels;

cv::Mat libraryLab(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  return lab;
}

// The forms a frame can take: the AVX2 one (where the processor has it),
// the plain one, and convertToLab as the colour statistics call it.
struct Form {
  const char* name;
  void (*convert)(const cv::Mat&, cv::Mat&);
};
const Form kForms[] = {
    {"AVX2", [](const cv::Mat& in, cv::Mat& out) { convertToLabOwn(in, out); }},
    {"plain",
     [](const cv::Mat& in, cv::Mat& out) {
       testing_support::withForms(true, [&] { convertToLabOwn(in, out); });
     }},
    {"convertToLab", convertToLab},
};

TEST(ConvertToLab, OwnFormIsTakenWithThisLibrary) {
  if (labChoice().runs != simd::Form::avx2)
    std::cout << "no AVX2 here: the AVX2 form runs as the plain one\n";
  EXPECT_TRUE(ownLabAvailable()) << "the library's 8-bit Lab differs from the own form";
}

// Every one of the 2^24 BGR colours, as one 4096 x 4096 frame.
TEST(ConvertToLab, EveryColourAsTheLibrary) {
  cv::Mat all(4096, 4096, CV_8UC3);
  cv::Vec3b* p = all.ptr<cv::Vec3b>();
  for (int i = 0; i < (1 << 24); ++i)
    p[i] =
        cv::Vec3b(static_cast<uchar>(i), static_cast<uchar>(i >> 8), static_cast<uchar>(i >> 16));
  const cv::Mat expected = libraryLab(all);
  for (const Form& form : kForms) {
    cv::Mat own;
    form.convert(all, own);
    EXPECT_EQ(differingPixels(own, expected), 0) << form.name;
  }
}

// Real frames of the three clips, a view into one (rows apart in memory, an
// odd width: the plain tail of every row), a frame too small for one AVX2
// step, and a converted buffer of another size being replaced.
TEST(ConvertToLab, RealFramesViewsAndSmallFramesAsTheLibrary) {
  std::vector<std::pair<std::string, cv::Mat>> frames;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 0}, {"Megamind.avi", 150}, {"vtest.avi", 40}, {"tree.avi", 20}}) {
    frames.emplace_back(std::string(clip) + " " + std::to_string(index),
                        testing_support::sampleFrame(clip, index));
  }
  frames.emplace_back("view", frames[1].second(cv::Rect(13, 7, 301, 200)));
  frames.emplace_back("7 pixels", frames[2].second(cv::Rect(0, 0, 7, 1)).clone());
  for (const Form& form : kForms) {
    cv::Mat own(3, 3, CV_8UC3);
    for (const auto& [name, frame] : frames) {
      ASSERT_FALSE(frame.empty()) << name;
      form.convert(frame, own);
      EXPECT_EQ(differingPixels(own, libraryLab(frame)), 0) << name << ", " << form.name;
    }
  }
}

}  // namespace

}  // namespace vistrel
