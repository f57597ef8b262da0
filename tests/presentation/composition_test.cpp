/*
 * Checks composeOutput through properties of its mosaics: frame size and type, regions that stay
 * black, exact panel pixels, and equality with a literal reference form. Input comes from two
 * builders, one filling a frame and its cue maps with random values, the other deriving them from
 * a real clip frame; both then pass through buildGazeImages and setGazeImages. The caption tests
 * call captionPosition, weightsLabel and setLabel directly, without composing a frame.
 */
#include "presentation/composition.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <set>

#include "presentation/gaze_display.h"
#include "presentation/label.h"
#include "reference/composition_reference.h"
#include "test_support.h"

namespace vistrel {

namespace {

const Weights kDefaultWeights = {0.25f, 0.25f, 0.25f, 0.25f};

// Assigning a cv::Mat copies its header, not its pixels, so d shares the buffers of g, and
// reference counting keeps them alive after a temporary g is gone.
void setGazeImages(DisplayImages& d, const GazeImages& g) {
  d.SMasHeatmap = g.SMasHeatmap;
  d.heatmapOnImage = g.heatmapOnImage;
  d.bwSM = g.bwSM;
  d.groundTruth = g.groundTruth;
  d.groundTruthGreen = g.groundTruthGreen;
}

// Display images of a bright random frame, with every panel non-black.
DisplayImages displayImages(int rows, int cols) {
  DisplayImages d;
  cv::RNG rng(4);
  d.im.create(rows, cols, CV_8UC3);
  // The upper bound is exclusive, so values run from 60 to 255 and a black region in the output
  // cannot be mistaken for dark input.
  rng.fill(d.im, cv::RNG::UNIFORM, 60, 256);
  cv::cvtColor(d.im, d.imBW, cv::COLOR_RGB2GRAY);
  for (cv::Mat* cue : {&d.contrastMat, &d.gaussianMat, &d.facesMat, &d.movementMat}) {
    cue->create(rows, cols, CV_8UC1);
    rng.fill(*cue, cv::RNG::UNIFORM, 60, 256);
  }
  setGazeImages(d, buildGazeImages(d.im, d.contrastMat, 0, 25, false, {}));
  return d;
}

// countNonZero accepts one channel only, so reshape(1) turns the channels into extra columns; a
// single non-zero byte in any channel makes the region not black.
bool isBlack(const cv::Mat& region) { return cv::countNonZero(region.reshape(1)) == 0; }

TEST(Composition, EveryTypeKeepsTheFrameSize) {
  for (const std::string type :
       {"0", "1", "2", "3", "4", "5", "6a", "6b", "6c", "6d", "6e", "6f", "7", ""}) {
    DisplayImages d = displayImages(120, 160);
    const cv::Mat out = composeOutput(d, type, kDefaultWeights);
    EXPECT_EQ(out.size(), cv::Size(160, 120)) << type;
    EXPECT_EQ(out.type(), CV_8UC3) << type;
    const std::set<std::string> known = {"0",  "1",  "2",  "3",  "4", "5",
                                         "6a", "6b", "6c", "6d", "6e"};
    // "6f", "7" and the empty string are not in the set: they must still give a frame of the right
    // size and type, but a wholly black one.
    EXPECT_EQ(isBlack(out), known.count(type) == 0) << "type \"" << type << "\"";
  }
}

// Halves are whole pixels: 641 / 2 = 320 and 481 / 2 = 240, so two panels each way cover columns 0
// to 639 and rows 0 to 479, leaving column 640 and row 480 unpainted.
TEST(Composition, OddSizesLeaveLastRowAndColumnBlack) {
  for (const std::string type : {"0", "4", "5"}) {
    DisplayImages d = displayImages(481, 641);
    const cv::Mat out = composeOutput(d, type, kDefaultWeights);
    EXPECT_TRUE(isBlack(out.col(640))) << type;
    EXPECT_TRUE(isBlack(out.row(480))) << type;
    EXPECT_FALSE(isBlack(out(cv::Rect(320, 240, 320, 240)))) << type;
  }
}

TEST(Composition, TypeThreeLeavesTopRightBlack) {
  DisplayImages d = displayImages(240, 320);
  const cv::Mat out = composeOutput(d, "3", kDefaultWeights);
  EXPECT_TRUE(isBlack(out(cv::Rect(160, 0, 160, 120))));
  EXPECT_FALSE(isBlack(out(cv::Rect(0, 0, 160, 120))));
  EXPECT_FALSE(isBlack(out(cv::Rect(160, 120, 160, 120))));
}

TEST(Composition, QuadrantsOfTheDefaultMosaic) {
  DisplayImages d = displayImages(240, 320);
  // setLabel draws into the image it is given, so it gets a clone; d.im must reach composeOutput
  // without a caption.
  cv::Mat expectedTopLeft = d.im.clone();
  setLabel(expectedTopLeft, "original", captionPosition(320, 240));
  // The caption is drawn at full size and then shrunk with the frame. Scaling first would give
  // different text pixels, and the comparison below allows no difference.
  cv::resize(expectedTopLeft, expectedTopLeft, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
  const cv::Mat out = composeOutput(d, "0", kDefaultWeights);
  EXPECT_EQ(cv::norm(out(cv::Rect(0, 0, 160, 120)), expectedTopLeft, cv::NORM_INF), 0);
}

TEST(Composition, FacePanelIsBlendedWithTheGreyFrame) {
  DisplayImages d = displayImages(120, 160);
  d.facesMat = cv::Mat::zeros(120, 160, CV_8UC1);  // w_face 0: the zero map
  const cv::Mat grey = d.imBW.clone();
  const cv::Mat out = composeOutput(d, "6c", {0.5f, 0.5f, 0, 0});
  // Away from the caption, the panel is 0.3 of the grey frame.
  const cv::Vec3b px = out.at<cv::Vec3b>(10, 10);
  // A grey value of 200 gives 60. The random frame is never darker than 60, so the expected value
  // is at least 18 and a panel left black fails.
  const int want = cv::saturate_cast<uchar>(0.3 * grey.at<uchar>(10, 10));
  EXPECT_EQ(px, cv::Vec3b(want, want, want));
}

TEST(Captions, PositionAndWeightsText) {
  // Both cases fit a margin of 2 % cut to whole pixels: 640 gives 12.8, so x is 12, and 480 gives
  // 9.6, so y is 480 - 9 = 471.
  EXPECT_EQ(captionPosition(640, 480), cv::Point(12, 471));
  EXPECT_EQ(captionPosition(1920, 1080), cv::Point(38, 1059));
  EXPECT_EQ(weightsLabel(0.25f, 0.25f, 0.25f, 0.25f), "saliency map 0.25-0.25-0.25-0.25");
  EXPECT_EQ(weightsLabel(0.5f, 0.3f, 0.2f, 0), "saliency map 0.50-0.30-0.20-0.00");
  EXPECT_EQ(weightsLabel(1, 0, 0, 0), "saliency map 1.00-0.00-0.00-0.00");
}

TEST(Captions, BlackBoxWithWhiteText) {
  for (const int channels : {1, 3}) {
    // The 128 fill is neither black nor white, so any pixel of the box that setLabel leaves
    // unpainted is counted in other.
    cv::Mat im(480, 640, CV_8UC(channels), cv::Scalar::all(128));
    const cv::Point p = captionPosition(640, 480);
    setLabel(im, "original", p);
    int baseline = 0;
    const cv::Size text =
        cv::getTextSize("original", cv::FONT_HERSHEY_SIMPLEX, 1.5 * 0.03f * 12, 4, &baseline);
    // p is the left end of the text's baseline: the box reaches up by the text height and down by
    // the baseline depth, and the + 1 takes in the far edge.
    const cv::Rect box(p.x, p.y - text.height, text.width + 1, text.height + baseline + 1);
    const cv::Mat inside = im(box & cv::Rect(0, 0, 640, 480)).reshape(1);
    int black = 0, white = 0, other = 0;
    for (int y = 0; y < inside.rows; ++y)
      for (int x = 0; x < inside.cols; ++x) {
        const int v = inside.at<uchar>(y, x);
        (v == 0 ? black : v == 255 ? white : other)++;
      }
    EXPECT_GT(black, 0) << channels;
    EXPECT_GT(white, 0) << channels;
    EXPECT_EQ(other, 0) << channels;
    // Outside the box the image is untouched.
    EXPECT_EQ(im.at<uchar>(p.y - text.height - 3, p.x), 128) << channels;
    // The column counts bytes, so with three channels 1800 is the first byte of pixel 600.
    EXPECT_EQ(im.at<uchar>(10, 600 * channels), 128) << channels;
  }
}

// Display images of a real frame: its own cue-like maps and the gaze images
// of a viewer looking at it, so that every panel differs from every other.
DisplayImages sampleDisplayImages() {
  DisplayImages d;
  d.im = testing_support::sampleFrame("Megamind.avi", 41);
  cv::cvtColor(d.im, d.imBW, cv::COLOR_RGB2GRAY);
  cv::Mat hsv;
  cv::cvtColor(d.im, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> planes;
  cv::split(hsv, planes);
  d.contrastMat = planes[0];
  d.gaussianMat = planes[1];
  d.facesMat = planes[2];
  cv::GaussianBlur(d.imBW, d.movementMat, cv::Size(31, 31), 0);
  std::vector<POI> viewer(3);
  for (int i = 0; i < 3; ++i) viewer[i] = {40.0 * i, 300000.0 + 100000 * i, 600000, 0};
  setGazeImages(d, buildGazeImages(d.im, d.movementMat, 1, 25, true, viewer));
  return d;
}

TEST(Composition, SameFramesAsTheLiteralFormAndInputsUntouched) {
  const DisplayImages d = sampleDisplayImages();
  // Taken before the first composition. A const DisplayImages does not protect the pixels, since a
  // copied cv::Mat header still points at them, so only a comparison with a deep copy can show a
  // write.
  const DisplayImages before = copyOf(d);
  // With an all-black ground truth, the panels drawn from it could match without testing anything.
  ASSERT_GT(cv::countNonZero(d.groundTruth.reshape(1)), 0);
  for (const std::string type :
       {"0", "1", "2", "3", "4", "5", "6a", "6b", "6c", "6d", "6e", "6f"}) {
    const Weights w = {0.5f, 0.3f, 0.2f, 0};
    const cv::Mat got = composeOutput(d, type, w);
    const cv::Mat want = composeOutputLiteral(d, type, w);
    ASSERT_EQ(got.size(), want.size()) << type;
    ASSERT_EQ(got.type(), want.type()) << type;
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << type;
    const std::vector<const cv::Mat*> now = imagesOf(d), then = imagesOf(before);
    for (size_t i = 0; i < now.size(); ++i)
      EXPECT_EQ(cv::norm(*now[i], *then[i], cv::NORM_INF), 0) << type << ", image " << i;
  }
}

}  // namespace

}  // namespace vistrel
