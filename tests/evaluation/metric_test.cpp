#include "evaluation/metric.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vistrel {

namespace {

double aucOf(const std::vector<std::pair<cv::Mat, cv::Mat>>& frames) {
  Metric M;
  for (const auto& [GT, SM] : frames) M.calculateAUC(GT, SM);
  return M.globalAUC();
}

// A mask with the left `gazeColumns` columns marked as gaze, and a map whose
// gaze and other pixels hold the given values.
std::pair<cv::Mat, cv::Mat> frameOf(int gazeColumns, int gazeValue, int otherValue) {
  cv::Mat GT = cv::Mat::zeros(10, 10, CV_8UC1), SM(10, 10, CV_8UC1, cv::Scalar(otherValue));
  GT.colRange(0, gazeColumns).setTo(255);
  SM.colRange(0, gazeColumns).setTo(gazeValue);
  return {GT, SM};
}

TEST(Metric, ExtremeCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<cv::Mat, cv::Mat>> frames;
    double auc;
  };
  const std::vector<Case> cases = {
      {"one value everywhere", {frameOf(3, 100, 100)}, 0.5},
      {"gaze at 255, rest at 0", {frameOf(3, 255, 0)}, 1.0},
      {"gaze at 0, rest at 255", {frameOf(3, 0, 255)}, 0.0},
      {"no gaze pixel", {frameOf(0, 0, 80)}, 0.0},
      {"only gaze pixels", {frameOf(10, 80, 0)}, 0.0},
      {"no frame", {}, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(aucOf(c.frames), c.auc, 1e-12) << c.what;
}

TEST(Metric, PooledNotMeanOfFrames) {
  // Frame 1: large gaze region, perfectly found (AUC 1). Frame 2: small gaze
  // region scored below the rest (AUC 0). The mean would be 0.5.
  const auto big = frameOf(8, 200, 100), small = frameOf(1, 150, 180);
  // Pooled: gaze {200 x 80, 150 x 10}, other {100 x 20, 180 x 90}.
  // P(gaze > other) = (80 * 110 + 10 * 20) / (90 * 110).
  const double pooled = (80.0 * 110 + 10.0 * 20) / (90.0 * 110);
  EXPECT_NEAR(aucOf({big, small}), pooled, 1e-12);
}

TEST(Metric, AgreesWithRankAucOnRandomPixels) {
  cv::RNG rng(17);
  std::vector<std::pair<cv::Mat, cv::Mat>> frames;
  uint64_t gaze[256] = {}, other[256] = {};
  for (int f = 0; f < 5; ++f) {
    cv::Mat SM(40, 50, CV_8UC1), GT = cv::Mat::zeros(40, 50, CV_8UC1);
    rng.fill(SM, cv::RNG::NORMAL, 110, 40);
    cv::circle(GT, cv::Point(rng.uniform(0, 50), rng.uniform(0, 40)), 8 + 3 * f, cv::Scalar(255),
               -1);
    SM.setTo(cv::Scalar(255), (GT == 255) & (SM > 200 - 10 * f));
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) (GT.at<uchar>(y, x) ? gaze : other)[SM.at<uchar>(y, x)]++;
    frames.push_back({GT, SM});
  }
  // The probability that a gaze pixel outranks a non-gaze one, ties counting half.
  double wins = 0, G = 0, O = 0, below = 0;
  for (int v = 0; v < 256; ++v) {
    wins += static_cast<double>(gaze[v]) * (below + 0.5 * other[v]);
    below += other[v];
    G += gaze[v];
    O += other[v];
  }
  EXPECT_NEAR(aucOf(frames), wins / (G * O), 1e-9);
}

TEST(Metric, PoolsOfPartsAddUpToThePoolOfTheWhole) {
  const std::vector<std::pair<cv::Mat, cv::Mat>> frames = {
      frameOf(3, 200, 90), frameOf(6, 120, 140), frameOf(1, 30, 30), frameOf(9, 255, 7)};
  Metric whole, first, second;
  for (size_t i = 0; i < frames.size(); ++i) {
    whole.calculateAUC(frames[i].first, frames[i].second);
    (i < 2 ? first : second).calculateAUC(frames[i].first, frames[i].second);
  }
  Metric added = second;
  added.add(first);
  const Metric rebuilt(whole.gazeHistogram(), whole.nonGazeHistogram());
  for (const Metric* m : {static_cast<const Metric*>(&added), &rebuilt}) {
    EXPECT_EQ(m->gazeHistogram(), whole.gazeHistogram());
    EXPECT_EQ(m->nonGazeHistogram(), whole.nonGazeHistogram());
    EXPECT_EQ(m->globalAUC(), whole.globalAUC());  // exactly, not nearly
  }
}

TEST(Metric, PlotOfTheDiagonal) {
  Metric M;
  const auto f = frameOf(5, 100, 100);
  M.calculateAUC(f.first, f.second);
  const cv::Mat plot = M.rocPlot();
  EXPECT_EQ(plot.type(), CV_32F);
  EXPECT_EQ(plot.at<float>(250, 250), 255);  // on the diagonal
  EXPECT_EQ(plot.at<float>(100, 400), 255);  // row 100, column 400
  EXPECT_EQ(plot.at<float>(400, 400), 0);
}

}  // namespace

}  // namespace vistrel
