#include "colour/cue_rendering.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "colour/pipeline.h"
#include "cue_blur.h"
#include "test_support.h"

namespace vistrel {

namespace {

TEST(Smoothing, LaterColoursSeeEarlierSmoothedValues) {
  const float c0 = 10, c1 = 100, w = 0.25f;
  cv::Mat s = (cv::Mat_<float>(1, 2) << c0, c1);
  const cv::Mat W = (cv::Mat_<float>(2, 2) << 1, w, w, 1);
  smoothOverSimilarColours(s, W);
  const float s0 = (1 * c0 + w * c1) / (1 + w);
  EXPECT_EQ(s.at<float>(0, 0), s0);
  EXPECT_EQ(s.at<float>(0, 1), (w * s0 + 1 * c1) / (w + 1));
}

TEST(Normalisation, EndsAndConstantRows) {
  cv::Mat s = (cv::Mat_<float>(1, 3) << 5, 7, 9);
  normaliseTo255(s);
  EXPECT_EQ(static_cast<int>(s.at<float>(0, 0)), 0);
  EXPECT_NEAR(s.at<float>(0, 0), 0.001f, 1e-6);
  EXPECT_EQ(static_cast<int>(s.at<float>(0, 1)), 127);
  EXPECT_EQ(static_cast<int>(s.at<float>(0, 2)), 255);
  cv::Mat flat = (cv::Mat_<float>(1, 2) << 3, 3);
  normaliseTo255(flat);
  EXPECT_EQ(cv::countNonZero(flat), 0);
}

TEST(CentreMask, HillOfA640x480Frame) {
  const cv::Mat gB = computeCentreMask(480, 640);
  ASSERT_EQ(gB.size(), cv::Size(640, 480));
  EXPECT_EQ(gB.at<uchar>(240, 320), 47);
  for (const cv::Point corner :
       {cv::Point(0, 0), cv::Point(639, 0), cv::Point(0, 479), cv::Point(639, 479)})
    EXPECT_EQ(gB.at<uchar>(corner), 28) << corner;
  double maxVal;
  cv::minMaxLoc(gB, nullptr, &maxVal);
  EXPECT_LE(maxVal, 82);
}

// The mask as the library makes it: the plateaus through its 1081 x 1081 blur.
// The size of the sample clip Megamind, sizes wider or taller than the
// kernel, tiny and odd ones, byte for byte; also the plain loops of the blur
// (the other clips' sizes cost the library's blur a second each: left out).
TEST(CentreMask, SameAsTheLibraryBlur) {
  ASSERT_TRUE(exactBlurAvailable(kCentreMaskBlur));
  const std::vector<cv::Size> sizes = {testing_support::sampleFrame("Megamind.avi", 0).size(),
                                       {1200, 90},
                                       {50, 1100},
                                       {3, 5},
                                       {1, 1},
                                       {161, 119}};
  for (const cv::Size& size : sizes) {
    const cv::Mat plateaus = drawCentrePlateaus(size.height, size.width);
    cv::Mat expected, plain;
    cv::GaussianBlur(plateaus, expected, cv::Size(1081, 1081), 0, 0, cv::BORDER_DEFAULT);
    const cv::Mat own = computeCentreMask(size.height, size.width);
    ASSERT_EQ(own.size(), size);
    EXPECT_EQ(testing_support::differingPixels(own, expected), 0) << size;
    blurCueOn(plateaus, plain, kCentreMaskBlur, false);
    EXPECT_EQ(testing_support::differingPixels(plain, expected), 0) << size << ", plain loops";
  }
}

TEST(CentreMask, PlateausBeforeTheBlur) {
  // The boxes of a 640 x 480 frame, around (320, 240): 581.8 x 436.4 (32),
  // 533.3 x 320 (64) and 426.7 x 120 (82).
  const cv::Mat gB = drawCentrePlateaus(480, 640);
  struct Probe {
    cv::Point at;
    int level;
  };
  const std::vector<Probe> probes = {
      {{320, 240}, 82},       {{320 + 210, 240}, 82},
      {{320 + 216, 240}, 64}, {{320, 240 - 58}, 82},
      {{320, 240 - 62}, 64},  {{320, 240 - 158}, 64},
      {{320, 240 - 162}, 32}, {{320 + 264, 240}, 64},
      {{320 + 269, 240}, 32}, {{320 + 288, 240}, 32},
      {{320 + 293, 240}, 0},  {{320, 240 + 216}, 32},
      {{320, 240 + 220}, 0},  {{0, 0}, 0},
  };
  for (const Probe& p : probes) EXPECT_EQ(gB.at<uchar>(p.at), p.level) << p.at;
}

// Workers asking at once for the masks of two frame sizes all get the mask
// the plain call makes, and one buffer per size: each mask is made once.
TEST(CentreMask, SharedByWorkersMadeOncePerSize) {
  CentreMasks masks;
  const cv::Size sizes[] = {cv::Size(80, 60), cv::Size(41, 90)};
  std::vector<cv::Mat> got(4);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] { got[w] = masks.get(sizes[w % 2].height, sizes[w % 2].width); });
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < 4; ++w) {
    const cv::Mat plain = computeCentreMask(sizes[w % 2].height, sizes[w % 2].width);
    ASSERT_EQ(got[w].size(), plain.size()) << w;
    EXPECT_EQ(cv::norm(got[w], plain, cv::NORM_INF), 0) << w;
    EXPECT_EQ(got[w].data, got[w % 2].data) << w;
  }
  EXPECT_NE(got[0].data, got[1].data);
}

// Maps like the fused one (grey frames of the three clips, blurred), one of
// a single level, one of two levels, a view and a map of noise.
TEST(EqualiseMap, SameBytesAsTheLibrary) {
  std::vector<std::pair<std::string, cv::Mat>> maps;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 120}, {"vtest.avi", 30}, {"tree.avi", 10}}) {
    cv::Mat grey;
    cv::cvtColor(testing_support::sampleFrame(clip, index), grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(51, 51), 0);
    maps.emplace_back(clip, grey);
  }
  maps.emplace_back("one level", cv::Mat(30, 41, CV_8UC1, cv::Scalar(77)));
  cv::Mat two(30, 41, CV_8UC1, cv::Scalar(3));
  two(cv::Rect(0, 0, 7, 5)).setTo(250);
  maps.emplace_back("two levels", two);
  maps.emplace_back("view", maps[0].second(cv::Rect(3, 11, 301, 97)));
  cv::Mat noise(37, 53, CV_8UC1);
  cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
  maps.emplace_back("noise", noise);
  for (const auto& [name, map] : maps) {
    ASSERT_FALSE(map.empty()) << name;
    cv::Mat own = map.clone(), library;
    equaliseMap(own);
    cv::equalizeHist(map, library);
    EXPECT_EQ(testing_support::differingPixels(own, library), 0) << name;
  }
}

TEST(ColourCues, FlatFrameGivesZeroCues) {
  ColourWorkspace ws;
  cv::Mat contrastMat, gaussianMat;
  runColourPipeline(cv::Mat(120, 160, CV_8UC3, cv::Scalar(20, 140, 220)), true, ws, contrastMat,
                    gaussianMat);
  EXPECT_EQ(cv::countNonZero(contrastMat), 0);
  EXPECT_EQ(cv::countNonZero(gaussianMat), 0);
  EXPECT_EQ(contrastMat.type(), CV_8UC1);
  EXPECT_EQ(gaussianMat.size(), cv::Size(160, 120));
}

TEST(ColourCues, SmallDistinctRegionStandsOut) {
  // The region holds 8 % of the pixels: enough to be a colour of its own (a
  // region under 5 % is merged into its nearest colour).
  cv::Mat im(240, 320, CV_8UC3, cv::Scalar(40, 120, 60));
  im(cv::Rect(180, 40, 80, 80)).setTo(cv::Scalar(230, 30, 250));
  ColourWorkspace ws;
  cv::Mat contrastMat, gaussianMat;
  runColourPipeline(im, false, ws, contrastMat, gaussianMat);
  EXPECT_GT(contrastMat.at<uchar>(80, 220), contrastMat.at<uchar>(200, 40) + 100)
      << int(contrastMat.at<uchar>(80, 220)) << " vs " << int(contrastMat.at<uchar>(200, 40));
  EXPECT_EQ(cv::countNonZero(gaussianMat), 0);  // not asked for
}

TEST(ColourCues, DistributionCueStaysUnder209) {
  ColourWorkspace ws;
  cv::Mat im(96, 128, CV_8UC3);
  cv::RNG(5).fill(im, cv::RNG::UNIFORM, 0, 256);
  cv::Mat contrastMat, gaussianMat;
  runColourPipeline(im, true, ws, contrastMat, gaussianMat);
  double maxVal;
  cv::minMaxLoc(gaussianMat, nullptr, &maxVal);
  EXPECT_LE(maxVal, 209);
  EXPECT_GT(maxVal, 0);
  // The cached mask is the one for this size, and a second frame reuses it.
  EXPECT_EQ(ws.gBSize, im.size());
  cv::Mat again;
  runColourPipeline(im, true, ws, contrastMat, again);
  EXPECT_EQ(cv::norm(again, gaussianMat, cv::NORM_INF), 0);
}

// The frame loop renders both cues from the bins' counts; the plain rendering
// (equalisation of the whole map by the library) must give the same bytes, on
// real frames of the three clips and on a flat frame.
TEST(ColourCues, ByBinsSameAsThePlainRenderingOnRealFrames) {
  struct Frame {
    std::string clip;
    int index;
  };
  std::vector<cv::Mat> frames;
  for (const Frame& f : std::vector<Frame>{
           {"Megamind.avi", 10}, {"Megamind.avi", 150}, {"vtest.avi", 100}, {"tree.avi", 30}})
    frames.push_back(testing_support::sampleFrame(f.clip, f.index));
  frames.push_back(cv::Mat(120, 160, CV_8UC3, cv::Scalar(20, 140, 220)));
  for (size_t i = 0; i < frames.size(); ++i) {
    const cv::Mat& im = frames[i];
    ASSERT_FALSE(im.empty()) << i;
    ColourWorkspace ws;
    computeColourStatistics(im, ws);
    // Any mask of the frame's size shows the product; the plateaus are quick.
    const cv::Mat gB = drawCentrePlateaus(im.rows, im.cols);
    const cv::Mat plainContrast =
        computeGlobalContrast(ws.moments.contrast.clone(), ws.palette, ws.bins.histogramIndex);
    const cv::Mat contrast = contrastCueByBins(ws.moments.contrast.clone(), ws.palette, ws.bins);
    EXPECT_EQ(cv::norm(contrast, plainContrast, cv::NORM_INF), 0) << "frame " << i;
    const cv::Mat plainDistribution = computeDistanceFromCenter(
        ws.shape.shapeProbability.clone(), ws.palette, ws.bins.histogramIndex, gB);
    const cv::Mat distribution =
        distributionCueByBins(ws.shape.shapeProbability.clone(), ws.palette, ws.bins, gB);
    EXPECT_EQ(cv::norm(distribution, plainDistribution, cv::NORM_INF), 0) << "frame " << i;
    EXPECT_GT(cv::countNonZero(plainContrast), i + 1 < frames.size() ? 0 : -1);
  }
}

}  // namespace

}  // namespace vistrel
