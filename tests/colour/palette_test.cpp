/*
 * Checks how the filled bins of a histogram are reduced to a palette: which bins become colours,
 * which colour each remaining bin joins, and the distance tables between colours. Small hand-made
 * histograms pin down the stopping point, ties and table values. Sample frames then compare the
 * bin map with a literal full scan, for both the AVX2 and the plain form.
 */
#include "colour/palette.h"

#include <gtest/gtest.h>

#include <cmath>

#include "colour/pipeline.h"
#include "reference/palette_reference.h"
#include "test_support.h"

namespace vistrel {

namespace {

// Bins given as (bin, count, L centre); a and b centres are 0 everywhere.
Palette paletteOf(const std::vector<std::tuple<int, int, float>>& bins) {
  // Only the histogram and the centres are filled, and the position sums stay empty. Bins not
  // listed keep a count of 0.
  BinStatistics stats;
  stats.histogram = cv::Mat::zeros(1, 4096, CV_32S);
  stats.LL.assign(4096, 0);
  stats.AA.assign(4096, 0);
  stats.BB.assign(4096, 0);
  int pixels = 0;
  for (int i = 0; i < 4096; ++i) stats.LL[i] = static_cast<float>(i);
  for (const auto& [bin, count, l] : bins) {
    stats.histogram.at<int>(0, bin) = count;
    stats.LL[bin] = l;
    // The total is the sum of the listed counts, so the 95 percent limit is relative to it and
    // cases can use small numbers.
    pixels += count;
  }
  return precomputeParameters(stats, pixels);
}

TEST(PrecomputeParameters, RetainsBinsUntilMoreThan95Percent) {
  struct Case {
    std::vector<std::tuple<int, int, float>> bins;
    std::vector<int> retained;
  };
  // In the first case 50 + 30 + 10 = 90 is not enough and adding 6 gives 96, so the bin of 4
  // pixels is left out. In the second, 95 of 100 is exactly 95 percent, not more, so bin 9 is kept
  // as well.
  const std::vector<Case> cases = {
      {{{10, 50, 10}, {20, 30, 20}, {30, 10, 30}, {40, 6, 40}, {50, 4, 41}}, {10, 20, 30, 40}},
      {{{7, 95, 10}, {9, 5, 50}}, {7, 9}},
      // Equal counts on both sides of the stopping point are both kept.
      {{{1, 60, 10}, {2, 30, 20}, {3, 5, 30}, {4, 5, 40}}, {1, 2, 3, 4}},
      {{{123, 1000, 5}}, {123}},
  };
  for (const Case& c : cases) {
    const Palette p = paletteOf(c.bins);
    EXPECT_EQ(p.reverseMap, c.retained);
    EXPECT_EQ(p.numberOfColors, static_cast<int>(c.retained.size()));
    // For retained bins the two maps are inverses: reverseMap leads from colour to bin, map from
    // bin to colour.
    for (size_t k = 0; k < c.retained.size(); ++k)
      EXPECT_EQ(p.map.at<int>(0, c.retained[k]), static_cast<int>(k));
  }
  // The bin of 4 pixels (L 41) goes to the nearest colour, the bin with L 40.
  EXPECT_EQ(paletteOf(cases[0].bins).map.at<int>(0, 50), 3);
}

TEST(PrecomputeParameters, TieGoesToTheLowerBin) {
  // 50 + 46 = 96 passes the limit, so bin 300 has to join another colour. Its L of 20 is 10 away
  // from both 10 and 30.
  const Palette p = paletteOf({{100, 50, 10}, {200, 46, 30}, {300, 4, 20}});
  ASSERT_EQ(p.reverseMap, (std::vector<int>{100, 200}));
  EXPECT_EQ(p.map.at<int>(0, 300), 0);
}

TEST(PrecomputeParameters, DistanceTables) {
  const Palette flat = paletteOf({{0, 640 * 480, 40}});
  EXPECT_EQ(flat.numberOfColors, 1);
  EXPECT_EQ(flat.colorDistance.at<float>(0, 0), 0.0f);
  // A colour's distance to itself is 0, and exp(0) = 1.
  EXPECT_EQ(flat.exponentialColorDistance.at<float>(0, 0), 1.0f);

  const Palette two = paletteOf({{1, 50, 10}, {2, 50, 40}});
  ASSERT_EQ(two.numberOfColors, 2);
  EXPECT_EQ(two.colorDistance.at<float>(0, 1), 30.0f);
  EXPECT_EQ(two.colorDistance.at<float>(1, 0), 30.0f);
  // The weight falls with the squared distance: 30 * 30 = 900, and exp(-900 / 8192) is about
  // 0.896. The comparison is exact, so a faster approximation of exp could fail here.
  EXPECT_EQ(two.exponentialColorDistance.at<float>(0, 1), std::exp(-900.0f / 8192.0f));
  EXPECT_EQ(two.exponentialColorDistance.at<float>(1, 0),
            two.exponentialColorDistance.at<float>(0, 1));
}

}  // namespace

namespace {

TEST(PrecomputeParameters, MergeMatchesTheFullScanOnRealFrames) {
  for (const auto& [clip, index] : std::vector<std::pair<std::string, int>>{
           {"Megamind.avi", 10}, {"Megamind.avi", 200}, {"vtest.avi", 30}, {"tree.avi", 5}}) {
    const cv::Mat im = testing_support::sampleFrame(clip, index);
    ColourWorkspace ws;
    computeColourStatistics(im, ws);
    // The bins are computed once and shared, so a difference below can only come from the palette
    // step, not from the histogram.
    const cv::Mat literal = mapBinsLiteral(ws.bins, im.rows * im.cols);
    // The distances on AVX2 (where the processor has it) and plain.
    for (const bool plain : {false, true}) {
      Palette p;
      testing_support::withForms(plain,
                                 [&] { p = precomputeParameters(ws.bins, im.rows * im.cols); });
      const char* form = plain ? "plain" : "AVX2";
      // Entries of empty bins are never read; compare the others.
      int compared = 0;
      for (int b = 0; b < 4096; ++b) {
        if (ws.bins.histogram.at<int>(0, b) == 0) continue;
        ++compared;
        EXPECT_EQ(p.map.at<int>(0, b), literal.at<int>(0, b))
            << clip << " bin " << b << ", " << form;
      }
      // Each colour accounts for one filled bin. More filled bins than colours means some were
      // merged; otherwise the loop would have compared retained bins only.
      EXPECT_GT(compared, p.numberOfColors) << clip << ": the frame should merge some bins";
    }
  }
}

}  // namespace

}  // namespace vistrel
