#include "scoring/baselines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "evaluation/ground_truth.h"

namespace vistrel {
namespace {

TEST(CentreBiasMap, GaussianOfAFifthOfEachSideAtTheCentre) {
  const cv::Size size(101, 61);
  const cv::Mat map = centreBiasMap(size);
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), size);
  EXPECT_EQ(map.at<uchar>(30, 50), 255);
  cv::Mat flipped;
  cv::flip(map, flipped, -1);
  EXPECT_EQ(cv::countNonZero(map != flipped), 0);
  // 20 pixels right of the centre, about one standard deviation (0.2 * 101 =
  // 20.2): 255 exp(-(20 / 20.2)^2 / 2) = 156.2.
  EXPECT_EQ(map.at<uchar>(30, 50 + 20), 156);
  EXPECT_EQ(map.at<uchar>(30, 50 + 20), map.at<uchar>(30, 50 - 20));
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(13, 40), cv::Point(77, 5)}) {
    const double dx = (p.x - 50) / (0.2 * 101), dy = (p.y - 30) / (0.2 * 61);
    const double want = 255 * std::exp(-dx * dx / 2) * std::exp(-dy * dy / 2);
    EXPECT_EQ(map.at<uchar>(p), static_cast<int>(want + 0.5)) << p;
  }
  // Even sides: the centre falls between pixels, the four middle ones peak.
  const cv::Mat even = centreBiasMap({40, 30});
  for (const cv::Point p :
       {cv::Point(19, 14), cv::Point(20, 14), cv::Point(19, 15), cv::Point(20, 15)})
    EXPECT_EQ(even.at<uchar>(p), 255) << p;
  EXPECT_EQ(cv::countNonZero(centreBiasMap(size) != map), 0);
}

// The Gaussian blur in double computed with OpenCV's own separable filter.
cv::Mat blurByOpenCv(const cv::Mat& map, double sigma) {
  const int r = static_cast<int>(std::ceil(3 * sigma));
  cv::Mat kernel(2 * r + 1, 1, CV_64F);
  for (int j = -r; j <= r; ++j) kernel.at<double>(j + r) = std::exp(-j * j / (2 * sigma * sigma));
  kernel /= cv::sum(kernel)[0];
  cv::Mat out;
  cv::sepFilter2D(map, out, CV_64F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  return out;
}

TEST(GaussianBlurDouble, EqualsOpenCvsSeparableFilter) {
  cv::Mat map = cv::Mat::zeros(37, 53, CV_64F);
  cv::RNG rng(3);
  for (int i = 0; i < 30; ++i)
    map.at<double>(rng.uniform(0, 37), rng.uniform(0, 53)) += rng.uniform(0.1, 2.0);
  map.at<double>(0, 0) = 1;                     // a corner: the reflected border matters
  for (double sigma : {0.7, 2.0, 5.5, 20.0}) {  // 20: the kernel outreaches the frame
    const cv::Mat ours = gaussianBlurDouble(map, sigma), theirs = blurByOpenCv(map, sigma);
    double worst;
    cv::minMaxIdx(cv::abs(ours - theirs), nullptr, &worst);
    EXPECT_LT(worst, 1e-14) << "sigma " << sigma;
  }
}

VideoFixationPoints video(cv::Size size, std::vector<std::vector<cv::Point>> frames) {
  return {size, std::move(frames)};
}

TEST(LeaveOneOutPrior, EveryOtherVideoWeighsTheSame) {
  const cv::Size size(64, 48);
  // Video 0: one fixation in all. Video 1: forty fixations on one pixel over
  // twenty frames (two viewers each). Video 2, the one left out: anywhere.
  std::vector<VideoFixationPoints> videos = {
      video(size, {{{10, 10}}, {}}),
      video(size, std::vector<std::vector<cv::Point>>(20, {{50, 30}, {50, 30}, {51, 30}})),
      video(size, {{{32, 24}}}),
  };
  const double sigma = 3;
  const cv::Mat prior = leaveOneOutPrior(videos, 2, sigma);
  ASSERT_EQ(prior.type(), CV_8UC1);
  ASSERT_EQ(prior.size(), size);

  // The definition by hand: each frame's distinct pixels, 1 / F_u each.
  cv::Mat counts = cv::Mat::zeros(size, CV_64F);
  counts.at<double>(10, 10) += 1.0;
  for (int k = 0; k < 20; ++k) {
    counts.at<double>(30, 50) += 1.0 / 40;
    counts.at<double>(30, 51) += 1.0 / 40;
  }
  const cv::Mat blurred = blurByOpenCv(counts, sigma);
  double peak;
  cv::minMaxIdx(blurred, nullptr, &peak);
  cv::Mat want;
  blurred.convertTo(want, CV_8U, 255 / peak);  // rounds to nearest: no tie in this fixture
  EXPECT_EQ(cv::countNonZero(prior != want), 0);
  // The single fixation of video 0 counts as much as the forty of video 1.
  EXPECT_EQ(prior.at<uchar>(10, 10), 255);
  EXPECT_NEAR(prior.at<uchar>(30, 50) + prior.at<uchar>(30, 51), 255 + 255 * 0.95, 40);

  // The left-out video's own fixations take no part.
  videos[2].perFrame = {{{1, 1}, {60, 40}}, {{5, 5}}};
  EXPECT_EQ(cv::countNonZero(leaveOneOutPrior(videos, 2, sigma) != prior), 0);
  // Without another video with fixations there is no prior.
  EXPECT_TRUE(leaveOneOutPrior({video(size, {{}, {}}), video(size, {{{3, 3}}})}, 1, sigma).empty());
}

TEST(LeaveOneOutPrior, OtherFrameSizesLandOnTheSameRelativePixel) {
  // A 128 x 96 video's pixel (100, 61) lies at (50.25, 30.75) of a 64 x 48
  // frame: pixel (50, 30); the 32 x 24 video's (7, 3) at (15, 7).
  const std::vector<VideoFixationPoints> videos = {
      video({64, 48}, {{}}),
      video({128, 96}, {{{100, 61}}}),
      video({32, 24}, {{{7, 3}}}),
  };
  const cv::Mat prior = leaveOneOutPrior(videos, 0, 1.0);
  ASSERT_EQ(prior.size(), cv::Size(64, 48));
  EXPECT_EQ(prior.at<uchar>(30, 50), 255);
  EXPECT_EQ(prior.at<uchar>(7, 15), 255);
  cv::Mat elsewhere = prior.clone();
  elsewhere(cv::Rect(47, 27, 7, 7)).setTo(0);
  elsewhere(cv::Rect(12, 4, 7, 7)).setTo(0);
  EXPECT_EQ(cv::countNonZero(elsewhere), 0);
}

TEST(HumansFrameScores, EachViewerAgainstTheOthersAveraged) {
  const cv::Size size(48, 40);
  const std::vector<std::vector<cv::Point>> viewers = {
      {{10, 10}, {12, 11}, {30, 20}}, {}, {{11, 10}, {28, 22}}, {{40, 35}, {12, 12}, {29, 21}}};
  cv::Mat otherFrames = cv::Mat::zeros(size, CV_8UC1);
  otherFrames.at<uchar>(5, 40) = otherFrames.at<uchar>(30, 3) = otherFrames.at<uchar>(20, 20) = 1;
  const double sigma = 2.5;
  const FrameScores got = humansFrameScores(viewers, size, sigma, otherFrames, 9, 4, true);

  std::array<double, kMetricCount> sums{};
  std::array<int, kMetricCount> counts{};
  for (int i : {0, 2, 3}) {
    std::vector<cv::Point> others;
    for (int j : {0, 2, 3})
      if (j != i) others.insert(others.end(), viewers[j].begin(), viewers[j].end());
    const cv::Mat own = fixationMap(viewers[i], size);
    const FrameScores s = scoreFrame(densityMap(fixationMap(others, size), sigma), own,
                                     densityMap(own, sigma), otherFrames, 9, 4, true);
    for (int m = 0; m < kMetricCount; ++m)
      if (!std::isnan(metricValues(s)[m])) sums[m] += metricValues(s)[m], ++counts[m];
  }
  EXPECT_EQ(got.fixations, 8);
  for (int m = 0; m < kMetricCount; ++m) {
    if (m == 1 || m == 2) continue;  // AUC-Borji and shuffled AUC pool the fixations (below)
    ASSERT_EQ(counts[m], 3) << kMetricNames[m];
    EXPECT_EQ(metricValues(got)[m], sums[m] / counts[m]) << kMetricNames[m];
  }
  // Humans agree here far above chance.
  EXPECT_GT(got.aucJudd, 0.8);
  EXPECT_GT(got.nss, 1);
}

// AUC-Borji and shuffled AUC of the humans written out plainly: every
// fixation of every viewer valued on the others' density, negatives drawn
// for each fixation in turn and valued on the same viewer's map.
struct PooledHumans {
  double borji = std::nan(""), sauc = std::nan("");
};

PooledHumans pooledHumans(const std::vector<std::vector<cv::Point>>& viewers, cv::Size size,
                          double sigma, const cv::Mat& otherFrames, uint64_t seed, int frame) {
  std::vector<cv::Mat> maps;  // per fixation: its viewer's map, as doubles in [0, 1]
  std::vector<double> positives;
  for (size_t i = 0; i < viewers.size(); ++i) {
    if (viewers[i].empty()) continue;
    std::vector<cv::Point> others;
    for (size_t j = 0; j < viewers.size(); ++j)
      if (j != i) others.insert(others.end(), viewers[j].begin(), viewers[j].end());
    const cv::Mat S = densityMap(fixationMap(others, size), sigma);
    double lo = 255, hi = 0;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        lo = std::min<double>(lo, S.at<uchar>(y, x)), hi = std::max<double>(hi, S.at<uchar>(y, x));
    cv::Mat unit(size, CV_64FC1);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        unit.at<double>(y, x) = (S.at<uchar>(y, x) - lo) / (hi - lo);
    const cv::Mat own = fixationMap(viewers[i], size);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        if (own.at<uchar>(y, x)) positives.push_back(unit.at<double>(y, x)), maps.push_back(unit);
  }
  const auto area = [&](const std::vector<double>& negatives) {
    double top = 0;
    for (double v : positives) top = std::max(top, v);
    for (double v : negatives) top = std::max(top, v);
    std::vector<std::pair<double, double>> curve = {{0, 0}};
    for (int k = static_cast<int>(std::floor(10 * top)); k >= 0; --k) {
      double tp = 0, fp = 0;
      for (double v : positives) tp += v >= k / 10.0;
      for (double v : negatives) fp += v >= k / 10.0;
      curve.push_back({fp / negatives.size(), tp / positives.size()});
    }
    curve.push_back({1, 1});
    double a = 0;
    for (size_t i = 1; i < curve.size(); ++i)
      a += (curve[i].first - curve[i - 1].first) * (curve[i].second + curve[i - 1].second) / 2;
    return a;
  };
  PooledHumans out;
  const auto valueAt = [&](size_t j, uint64_t index) {
    return maps[j].at<double>(static_cast<int>(index / size.width),
                              static_cast<int>(index % size.width));
  };
  FrameRng borji(seed, frame, FrameRng::kBorji);
  double total = 0;
  for (int split = 0; split < 100; ++split) {
    std::vector<double> negatives;
    for (size_t j = 0; j < positives.size(); ++j)
      negatives.push_back(valueAt(j, borji.below(size.area())));
    total += area(negatives);
  }
  out.borji = total / 100;
  std::vector<uint64_t> others;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      if (otherFrames.at<uchar>(y, x)) others.push_back(y * size.width + x);
  FrameRng shuffled(seed, frame, FrameRng::kShuffled);
  total = 0;
  for (int split = 0; split < 100; ++split) {
    std::vector<uint64_t> pool = others;
    std::vector<double> negatives;
    for (size_t j = 0; j < std::min(positives.size(), others.size()); ++j) {
      std::swap(pool[j], pool[j + shuffled.below(pool.size() - j)]);
      negatives.push_back(valueAt(j, pool[j]));
    }
    total += area(negatives);
  }
  out.sauc = total / 100;
  return out;
}

TEST(HumansFrameScores, AucBorjiAndShuffledAucPoolTheFixationsOfOneViewerEach) {
  const cv::Size size(40, 30);
  cv::Mat otherFrames = cv::Mat::zeros(size, CV_8UC1);
  for (const cv::Point& p :
       {cv::Point(3, 3), cv::Point(20, 15), cv::Point(35, 25), cv::Point(9, 22)})
    otherFrames.at<uchar>(p) = 1;
  struct Case {
    std::vector<std::vector<cv::Point>> viewers;
    cv::Mat others;
  };
  const std::vector<Case> cases = {
      // One fixation each: per viewer neither AUC has a score.
      {{{{10, 10}}, {{12, 11}}, {{30, 20}}, {}, {{11, 9}}}, otherFrames},
      // Two viewers on one pixel, more fixations than other frames' pixels.
      {{{{10, 10}, {25, 5}}, {{10, 10}}, {{11, 12}, {30, 21}, {2, 28}}}, otherFrames},
      // No other frame: no shuffled AUC.
      {{{{10, 10}}, {{12, 11}}}, cv::Mat()},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const FrameScores got =
        humansFrameScores(cases[c].viewers, size, 2.0, cases[c].others, 7, 3, true);
    const PooledHumans want =
        cases[c].others.empty()
            ? PooledHumans{pooledHumans(cases[c].viewers, size, 2.0, otherFrames, 7, 3).borji,
                           std::nan("")}
            : pooledHumans(cases[c].viewers, size, 2.0, cases[c].others, 7, 3);
    EXPECT_NEAR(got.aucBorji, want.borji, 1e-12) << c;
    if (std::isnan(want.sauc))
      EXPECT_TRUE(std::isnan(got.sauc)) << c;
    else
      EXPECT_NEAR(got.sauc, want.sauc, 1e-12) << c;
    // The others predict each viewer well above chance.
    EXPECT_GT(got.aucBorji, 0.7) << c;
    EXPECT_FALSE(std::isnan(got.aucJudd)) << c;
  }
}

TEST(HumansFrameScores, NoScoreWithFewerThanTwoViewers) {
  struct Case {
    std::vector<std::vector<cv::Point>> viewers;
    int fixations;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{{}}, 0},
      {{{{3, 4}, {10, 10}}}, 2},
      {{{}, {{3, 4}, {10, 10}, {3, 4}}, {}}, 2},
  };
  for (const Case& c : cases) {
    const FrameScores s = humansFrameScores(c.viewers, {32, 32}, 2, cv::Mat(), 0, 0, true);
    EXPECT_EQ(s.fixations, c.fixations);
    for (double v : metricValues(s)) EXPECT_TRUE(std::isnan(v));
  }
}

}  // namespace
}  // namespace vistrel
