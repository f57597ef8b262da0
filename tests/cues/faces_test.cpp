#include "cues/faces.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <set>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::dataFile;
using testing_support::sampleFrame;

class FaceCue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    loaded_ = loadFaceCascades(&cascades_, {std::string(VISTREL_DATA_DIR)}, &error);
    error_ = error;
  }
  void SetUp() override { ASSERT_TRUE(loaded_) << error_ << ": run scripts/setup.sh"; }
  static FaceCascades cascades_;
  static bool loaded_;
  static std::string error_;
};
FaceCascades FaceCue::cascades_;
bool FaceCue::loaded_ = false;
std::string FaceCue::error_;

TEST_F(FaceCue, NoFaceGivesAllZeroMap) {
  const cv::Mat map = detectFaces(cv::Mat(120, 160, CV_8UC3, cv::Scalar(60, 60, 60)), cascades_);
  EXPECT_EQ(map.size(), cv::Size(160, 120));
  EXPECT_EQ(map.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(map), 0);
  // Frame 0 of the sample clip shows no face.
  EXPECT_EQ(cv::countNonZero(detectFaces(sampleFrame("Megamind.avi", 0), cascades_)), 0);
}

TEST_F(FaceCue, FaceOfTheSampleClipIsBrightAndRepeatable) {
  const cv::Mat frame = sampleFrame("Megamind.avi", 90);  // a face near (300, 215)
  const cv::Mat map = detectFaces(frame, cascades_);
  EXPECT_GT(map.at<uchar>(215, 300), 150);
  EXPECT_EQ(map.at<uchar>(500, 40), 0);
  EXPECT_EQ(map.at<uchar>(20, 700), 0);
  // Two runs on the same frame give the same map, whatever the threads did.
  EXPECT_EQ(cv::norm(detectFaces(frame, cascades_), map, cv::NORM_INF), 0);
}

// The library's searches of frames above a megapixel load the whole-frame
// cascades again after their searches: the cue stays the same from call to
// call, and needs the files. The engine keeps no buffers and needs no file.
TEST(FaceCueOfLargeFrames, RepeatableAndLoadsTheWholeFrameCascadesAgain) {
  testing_support::TempDir dir;
  for (const std::string& name : cascadeFileNames())
    std::system(("cp '" + dataFile(name) + "' '" + dir.path() + "'").c_str());
  FaceCascades cascades, plain;
  std::string error;
  ASSERT_TRUE(loadFaceCascades(&cascades, {dir.path()}, &error)) << error;
  ASSERT_TRUE(loadFaceCascades(&plain, {dir.path()}, &error)) << error;
  plain.models = {};                                   // the library's searches only
  cv::Mat large = cv::Mat::zeros(888, 1184, CV_8UC3);  // 1,051,392 pixels
  const cv::Mat small = sampleFrame("Megamind.avi", 90);
  small.copyTo(large(cv::Rect(0, 0, small.cols, small.rows)));
  const cv::Mat map = detectFaces(large, plain);
  EXPECT_GT(map.at<uchar>(215, 300), 150);
  EXPECT_EQ(cv::norm(detectFaces(large, plain), map, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(detectFaces(large, cascades), map, cv::NORM_INF), 0);

  std::remove((dir / "haarcascade_frontalface_default.xml").c_str());
  EXPECT_GT(cv::countNonZero(detectFaces(small, plain)), 0);
  if (cascadeEngineUsable(cascades.models[0])) {
    EXPECT_EQ(cv::norm(detectFaces(large, cascades), map, cv::NORM_INF), 0);
  }
  try {
    detectFaces(large, plain);
    ADD_FAILURE() << "no error without the frontal cascade's file";
  } catch (const cv::Exception& e) {
    EXPECT_NE(e.err.find("haarcascade_frontalface_default.xml cannot be loaded again"),
              std::string::npos)
        << e.err;
  }
}

// The engine's searches against the library's on frames of the three sample
// clips: the whole cue map, faces, features and drawing order included.
TEST_F(FaceCue, EngineGivesTheLibrarysMapOnSampleFrames) {
  if (!cascadeEngineUsable(cascades_.models[0])) GTEST_SKIP() << "no AVX2 or another library";
  FaceCascades plain;
  std::string error;
  ASSERT_TRUE(loadFaceCascades(&plain, {std::string(VISTREL_DATA_DIR)}, &error)) << error;
  plain.models = {};
  const std::pair<const char*, int> frames[] = {
      {"Megamind.avi", 30}, {"Megamind.avi", 90}, {"vtest.avi", 300}, {"tree.avi", 40}};
  int facePixels = 0;
  for (const auto& [clip, index] : frames) {
    const cv::Mat frame = sampleFrame(clip, index);
    const cv::Mat map = detectFaces(frame, plain);
    facePixels += cv::countNonZero(map);
    EXPECT_EQ(cv::norm(detectFaces(frame, cascades_), map, cv::NORM_INF), 0)
        << clip << " " << index;
  }
  EXPECT_GT(facePixels, 0) << "the frames show faces";
}

TEST(FaceDrawing, OnlyThreeLevelsAndLaterFacesPaintOver) {
  cv::Mat map = cv::Mat::zeros(200, 200, CV_8UC1);
  const cv::Rect first(40, 40, 60, 60), second(50, 50, 60, 60);
  drawFaceEllipse(map, first);
  drawFeatureEllipse(map, first, cv::Rect(10, 10, 20, 10));  // centre (60, 55)
  EXPECT_EQ(map.at<uchar>(55, 60), 255);
  EXPECT_EQ(map.at<uchar>(70, 70), 63);
  std::set<int> levels;
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) levels.insert(map.at<uchar>(y, x));
  EXPECT_EQ(levels, (std::set<int>{0, 63, 255}));
  // The ellipse is 1.1 x wider and 1.5 x taller than the face, around its centre.
  EXPECT_EQ(map.at<uchar>(70, 70 + 32), 63);
  EXPECT_EQ(map.at<uchar>(70, 70 + 35), 0);
  EXPECT_EQ(map.at<uchar>(70 + 44, 70), 63);
  EXPECT_EQ(map.at<uchar>(70 + 47, 70), 0);
  // A later face's 63-ellipse covers the earlier face's features.
  drawFaceEllipse(map, second);
  EXPECT_EQ(map.at<uchar>(55, 60), 63);
}

TEST(FacePlacement, MirroredRectangles) {
  EXPECT_EQ(mirrorRect(cv::Rect(0, 12, 30, 40), 720), cv::Rect(690, 12, 30, 40));
  EXPECT_EQ(mirrorRect(cv::Rect(100, 0, 50, 50), 720), cv::Rect(570, 0, 50, 50));
}

TEST(FacePlacement, RotatedRectangleLandsWhereItCameFrom) {
  const cv::Size frame(320, 240);
  const cv::Point2f centre(160, 120);
  const cv::Rect marker(200, 60, 40, 40);
  for (const double angle : {20.0, -20.0}) {
    cv::Mat image = cv::Mat::zeros(frame, CV_8UC1), turned;
    image(marker).setTo(255);
    cv::warpAffine(image, turned, cv::getRotationMatrix2D(centre, angle, 1.0), frame,
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Rect found = cv::boundingRect(turned);
    const cv::Rect placed = rotatedRectToFrame(found, centre, angle, frame);
    EXPECT_TRUE(placed.contains(cv::Point(220, 80))) << angle << " " << placed;
    EXPECT_LE(placed.area(), 3 * marker.area()) << angle;
    EXPECT_GE((placed & marker).area(), marker.area() * 9 / 10) << angle;
  }
  // Nothing left inside the frame: the rectangle is dropped.
  EXPECT_TRUE(rotatedRectToFrame(cv::Rect(-400, -400, 10, 10), centre, 20, frame).empty());
}

TEST(FacePlacement, SearchOrderIsFixed) {
  std::vector<cv::Rect> rects = {{5, 1, 2, 2}, {1, 9, 3, 3}, {1, 2, 5, 5}, {1, 2, 4, 9}};
  sortRects(rects);
  EXPECT_EQ(rects, (std::vector<cv::Rect>{{1, 2, 4, 9}, {1, 2, 5, 5}, {1, 9, 3, 3}, {5, 1, 2, 2}}));
}

TEST(FaceCascadeFiles, MissingFileIsNamedWithThePlacesLookedIn) {
  FaceCascades c;
  std::string error;
  EXPECT_FALSE(loadFaceCascades(&c, {"/nonexistent-a", "/nonexistent-b"}, &error));
  EXPECT_EQ(error,
            "Cascade file haarcascade_frontalface_default.xml cannot be loaded (looked in "
            "/nonexistent-a/, /nonexistent-b/)");
}

}  // namespace

}  // namespace vistrel
