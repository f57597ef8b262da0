/*
 * Checks how a frame's pixels are spread over 4096 colour bins whose centres follow the Lab range
 * of that frame. The stretch table is tested alone first, then whole histograms of made-up frames
 * whose counts, sums and centres can be worked out by hand. The last test compares each result
 * with a plain reference form byte by byte, so a change in the order of float additions can fail
 * it even when the counts stay right.
 */
#include "colour/histogram.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "colour/colour_tables.h"
#include "reference/histogram_reference.h"
#include "test_support.h"

namespace vistrel {

namespace {

BinStatistics histogramOf(const cv::Mat& im) {
  cv::Mat squares;
  // One table of squares serves both x and y, so the longer side sets its length.
  fillSquares(squares, std::max(im.rows, im.cols));
  return calculateHistogram(im, squares);
}

// A grey BGR level whose 8-bit Lab lightness is L (a and b stay at 128).
int greyWithLightness(int L) {
  for (int g = 0; g < 256; ++g) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(g, g, g)), lab;
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    // Several greys can round to the same lightness, and the darkest one wins. A lightness no grey
    // reaches gives -1, so callers check the result before using it as a colour.
    if (lab.at<cv::Vec3b>(0, 0)[0] == L) return g;
  }
  return -1;
}

TEST(StretchTable, RangeFiftyToOneFifty) {
  int table[256];
  stretchTable(50, 150, table);
  // The table holds the amount to add to a level, not the new level: 50 - 50 = 0, 51 - 48 = 3, 150
  // + 104 = 254.
  EXPECT_EQ(table[50], -50);
  EXPECT_EQ(table[51], -48);
  EXPECT_EQ(table[150], 104);
  EXPECT_EQ(149 + table[149], 252);
  EXPECT_EQ(150 + table[150], 254);
  const int histShift = 8 - logSize;
  // The top bits of the stretched level select the bin. With a shift of 4, 252 >> 4 and 254 >> 4
  // both give 15, and bin 0 takes the stretched levels below 16.
  for (int v = 50; v <= 55; ++v) EXPECT_EQ((v + table[v]) >> histShift, 0) << v;
  for (int v = 56; v <= 62; ++v) EXPECT_EQ((v + table[v]) >> histShift, 1) << v;
  for (int v = 145; v <= 150; ++v) EXPECT_EQ((v + table[v]) >> histShift, 15) << v;
  // Every value of the range stays within 0..255.
  for (int v = 50; v <= 150; ++v) {
    EXPECT_GE(v + table[v], 0);
    EXPECT_LE(v + table[v], 255);
  }
}

TEST(CalculateHistogram, BinCentresFollowTheFramesRange) {
  const int g50 = greyWithLightness(50), g150 = greyWithLightness(150);
  ASSERT_GE(g50, 0);
  ASSERT_GE(g150, 0);
  cv::Mat im(4, 4, CV_8UC3, cv::Scalar(g50, g50, g50));
  // The left two columns are the bright ones, so below column 0 falls in bin 15 and column 3 in
  // bin 0, with 8 pixels each.
  im(cv::Rect(0, 0, 2, 4)).setTo(cv::Scalar(g150, g150, g150));
  const BinStatistics r = histogramOf(im);
  ASSERT_EQ(r.LL.size(), 4096u);
  // Centres are on the 0..100 lightness scale, with 100 / 256 per 8-bit level. The range of 100
  // levels split in 16 gives a step of 6.25 * 0.390625 = 2.44140625, and the first centre lies
  // half a step above 50 * 0.390625 = 19.53125. L varies fastest in the bin number, so bins 0 to
  // 15 differ in L alone.
  EXPECT_EQ(r.LL[0], 20.751953125f);
  EXPECT_EQ(r.LL[15], 57.373046875f);
  EXPECT_EQ(r.LL[1] - r.LL[0], 2.44140625f);
  // a and b are flat: every centre carries their single value.
  EXPECT_EQ(r.AA[0], 0.0f);
  EXPECT_EQ(r.AA[4095], 0.0f);
  EXPECT_EQ(r.histogram.at<int>(0, 0), 8);
  EXPECT_EQ(r.histogram.at<int>(0, 15), 8);
  EXPECT_EQ(r.histogramIndex.at<int>(0, 0), 15);
  EXPECT_EQ(r.histogramIndex.at<int>(0, 3), 0);
}

TEST(CalculateHistogram, FlatFrameFillsBinZero) {
  const cv::Mat im(480, 640, CV_8UC3, cv::Scalar(30, 90, 200));
  const BinStatistics r = histogramOf(im);
  EXPECT_EQ(r.histogram.at<int>(0, 0), 640 * 480);
  EXPECT_EQ(cv::countNonZero(r.histogram), 1);
  EXPECT_EQ(cv::countNonZero(r.histogramIndex), 0);
  // The exact sum, 98150400, is beyond the 2^24 up to which a float holds every integer, so the
  // additions round. The expected value is therefore built in the same row by row order.
  float sumX = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) sumX += static_cast<float>(x);
  EXPECT_EQ(r.sumX.at<float>(0, 0), sumX);
  EXPECT_EQ(r.LL[0], r.LL[4095]);
}

TEST(CalculateHistogram, SquaresCoverLargeFrames) {
  cv::Mat im(3, 12000, CV_8UC3, cv::Scalar(0, 0, 0));
  im(cv::Rect(11000, 0, 1000, 3)).setTo(cv::Scalar(255, 255, 255));
  const BinStatistics r = histogramOf(im);
  double total = 0;
  for (int b = 0; b < 4096; ++b) total += r.histogram.at<int>(0, b);
  EXPECT_EQ(total, 36000);
  const int whiteBin = r.histogramIndex.at<int>(0, 11999);
  // Column 11000 alone adds 3 * 11000 * 11000 = 3.63e8 over the three rows, already above this
  // bound.
  EXPECT_GT(r.sumX2.at<float>(0, whiteBin), 3 * 1.2e8f);
}

// The size and type tests come first because cv::norm throws on a mismatch. The byte comparison
// also tells apart floats that compare equal, such as 0.0 and -0.0. It walks the whole underlying
// buffer, so pass matrices that own their data, not views into larger ones.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0) &&
         std::equal(a.datastart, a.dataend, b.datastart);
}

// The histogram keeps each bin's sums in registers while a run of its pixels
// lasts and finds the channel ranges in one pass: every member must keep the
// bits of the plain form, on real frames of the three clips and small frames.
TEST(CalculateHistogram, SameBitsAsThePlainFormOnRealFrames) {
  std::vector<cv::Mat> frames = {testing_support::sampleFrame("Megamind.avi", 60),
                                 testing_support::sampleFrame("vtest.avi", 40),
                                 testing_support::sampleFrame("tree.avi", 20),
                                 cv::Mat(7, 5, CV_8UC3, cv::Scalar(10, 200, 30))};
  cv::Mat noise(13, 17, CV_8UC3);
  // The fixed seed repeats the same noise on every run. Neighbouring pixels seldom share a bin
  // here, so runs are short, while the flat frame above is one long run.
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
  frames.push_back(noise);
  for (size_t i = 0; i < frames.size(); ++i) {
    const cv::Mat& im = frames[i];
    ASSERT_FALSE(im.empty()) << i;
    cv::Mat squares;
    fillSquares(squares, std::max(im.rows, im.cols));
    std::vector<cv::Mat> lab, plainLab;
    const BinStatistics bins = calculateHistogram(im, squares, &lab);
    const BinStatistics plain = calculateHistogramLiteral(im, squares, &plainLab);
    EXPECT_TRUE(sameBytes(bins.histogram, plain.histogram)) << i;
    EXPECT_TRUE(sameBytes(bins.sumX, plain.sumX)) << i;
    EXPECT_TRUE(sameBytes(bins.sumY, plain.sumY)) << i;
    EXPECT_TRUE(sameBytes(bins.sumX2, plain.sumX2)) << i;
    EXPECT_TRUE(sameBytes(bins.sumY2, plain.sumY2)) << i;
    EXPECT_TRUE(sameBytes(bins.histogramIndex, plain.histogramIndex)) << i;
    EXPECT_TRUE(bins.LL == plain.LL && bins.AA == plain.AA && bins.BB == plain.BB) << i;
    ASSERT_EQ(lab.size(), 3u);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(sameBytes(lab[c], plainLab[c])) << i;
  }
}

}  // namespace

}  // namespace vistrel
