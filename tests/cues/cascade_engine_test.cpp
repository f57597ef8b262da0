/*
 * Compares the project's own cascade search with OpenCV's CascadeClassifier, which serves as the
 * reference. Six cascade files are loaded once for the whole suite, each into both forms, and
 * every comparison runs the same search through the two. Candidates are compared before grouping
 * as well as after it, so a difference can be traced to the window evaluation or to the grouping.
 * Reading the files and refusing unusable ones are tested separately.
 */
#include "cues/cascade_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "cues/faces.h"
#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::dataFile;
using testing_support::sampleFrame;

// The two searches may report the same rectangles in a different order, so both lists are put in
// one fixed order before they are compared.
std::vector<cv::Rect> sorted(std::vector<cv::Rect> rects) {
  sortRects(rects);
  return rects;
}

// Applied to the engine's raw candidates, which may reach past the image, before they meet the
// library's list. A rectangle wholly outside intersects to an empty one and is dropped.
std::vector<cv::Rect> clippedTo(const cv::Mat& image, const std::vector<cv::Rect>& rects) {
  std::vector<cv::Rect> out;
  for (const cv::Rect& r : rects) {
    const cv::Rect c = r & cv::Rect(0, 0, image.cols, image.rows);
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// One cascade as the library holds it and as the engine reads it.
struct Pair {
  cv::CascadeClassifier library;
  CascadeModel model;
};

class CascadeEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& names = cascadeFileNames();
    // pairs_ has six places, so the list of file names must not grow beyond six without enlarging
    // it.
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string path = dataFile(names[i]);
      std::string err;
      // The && chain stops at the first failure: later cascades are not loaded, and error_ keeps
      // the message of the engine's reader if it gave one.
      ok_ = ok_ && pairs_[i].library.load(path) && loadCascadeModel(path, &pairs_[i].model, &err);
      if (!err.empty()) error_ = err;
    }
  }
  void SetUp() override {
    // A failed load is reported before the skip, so absent files fail the test even on a machine
    // that cannot run the engine.
    ASSERT_TRUE(ok_) << error_ << ": run scripts/setup.sh";
    if (!cascadeEngineAvailable()) GTEST_SKIP() << "no AVX2 or another library version";
  }

  // The engine against the library on one image: the candidates before
  // grouping (the library's minNeighbors 0) and the rectangles returned.
  static void expectSameSearch(Pair& p, const cv::Mat& image, int minNeighbors,
                               const cv::Size& minSize, const std::string& what) {
    std::vector<cv::Rect> raw, grouped;
    // With minNeighbors 0 the library returns its candidates ungrouped. The empty maximum size
    // sets no upper limit.
    p.library.detectMultiScale(image, raw, 1.1, 0, 0, minSize, cv::Size());
    EXPECT_EQ(sorted(clippedTo(image, cascadeCandidates(p.model, image, 1.1, minSize, cv::Size()))),
              sorted(raw))
        << what << ": candidates";
    p.library.detectMultiScale(image, grouped, 1.1, minNeighbors, 0, minSize, cv::Size());
    EXPECT_EQ(sorted(cascadeSearch(p.model, image, 1.1, minNeighbors, minSize, cv::Size())),
              sorted(grouped))
        << what << ": rectangles";
  }

  static Pair pairs_[6];
  static bool ok_;
  static std::string error_;
};
Pair CascadeEngine::pairs_[6];
// Starts true and can only turn false, since each load is ANDed into it.
bool CascadeEngine::ok_ = true;
std::string CascadeEngine::error_;

// The tests address cascades by their position in cascadeFileNames(): 0 and 1 search whole frames,
// 2 to 5 search inside faces. Reordering that list breaks the expectations here and the choice of
// searches below.
TEST_F(CascadeEngine, ReadsEveryCascadeOfTheFaceCue) {
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(pairs_[i].model.evaluable) << cascadeFileNames()[i] << pairs_[i].model.why;
    // The eyeglasses cascade alone is made of trees of three nodes.
    EXPECT_EQ(pairs_[i].model.mostNodes, i == 3 ? 3 : 1) << cascadeFileNames()[i];
  }
  EXPECT_EQ(pairs_[0].model.window, cv::Size(24, 24));
  EXPECT_EQ(pairs_[0].model.stages.size(), 25u);
  EXPECT_EQ(pairs_[4].model.window, cv::Size(25, 15));  // the old file format
  EXPECT_TRUE(pairs_[4].model.hasTilted);
}

// This test does not use the fixture, so it needs no cascade files and also runs where the engine
// is unavailable.
TEST(CascadeModelFiles, UnreadableFilesAreNamed) {
  testing_support::TempDir dir;
  CascadeModel model;
  std::string err;
  EXPECT_FALSE(loadCascadeModel(dir / "missing.xml", &model, &err));
  EXPECT_EQ(err, "Cascade file " + (dir / "missing.xml") + " cannot be read");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(dir / "lbp.xml") << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>"
                                    "<stageType>BOOST</stageType><featureType>LBP</featureType>"
                                    "</cascade></opencv_storage>\n";
  EXPECT_FALSE(loadCascadeModel(dir / "lbp.xml", &model, &err));
  // A file that can be read but has the wrong feature type gets its own message with the reason,
  // unlike the missing file above.
  EXPECT_EQ(err, "Cascade file " + (dir / "lbp.xml") +
                     " holds no usable cascade: features other than Haar");
  EXPECT_FALSE(model.evaluable);
}

struct ClipFrames {
  const char* clip;
  std::vector<int> frames;
};

// The five whole-frame searches of the face cue and the feature searches
// inside the faces they find, on frames of the three sample clips.
TEST_F(CascadeEngine, SameRectanglesAsTheLibraryOnSampleFrames) {
  const ClipFrames cases[] = {
      {"Megamind.avi", {12, 60, 90}}, {"vtest.avi", {100, 400}}, {"tree.avi", {20}}};
  size_t found = 0;
  for (const ClipFrames& c : cases) {
    for (const int index : c.frames) {
      const cv::Mat frame = sampleFrame(c.clip, index);
      ASSERT_FALSE(frame.empty()) << c.clip << " " << index;
      cv::Mat gray, mirrored, left, right;
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      cv::equalizeHist(gray, gray);
      cv::flip(gray, mirrored, 1);
      const cv::Point2f centre(static_cast<float>(gray.cols / 2),
                               static_cast<float>(gray.rows / 2));
      // The turned images keep the size of gray, with black filling the corners, so rectangles
      // found in any of the four images use the same bounds.
      cv::warpAffine(gray, right, cv::getRotationMatrix2D(centre, 20, 1.0), gray.size(),
                     cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
      cv::warpAffine(gray, left, cv::getRotationMatrix2D(centre, -20, 1.0), gray.size(),
                     cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
      const std::string at = std::string(c.clip) + " frame " + std::to_string(index);
      const std::pair<const cv::Mat*, const char*> images[] = {
          {&gray, "frontal"}, {&mirrored, "mirrored"}, {&left, "left"}, {&right, "right"}};
      std::vector<cv::Rect> faces;
      for (const auto& [image, name] : images) {
        expectSameSearch(pairs_[0], *image, 21, cv::Size(10, 10), at + " " + name);
        // The search is repeated here because expectSameSearch only compares and returns no
        // rectangles.
        for (const cv::Rect& r :
             cascadeSearch(pairs_[0].model, *image, 1.1, 21, cv::Size(10, 10), cv::Size()))
          faces.push_back(r);
      }
      found += faces.size();
      expectSameSearch(pairs_[1], gray, 21, cv::Size(10, 10), at + " profile");
      // Faces from the mirrored and turned images are not mapped back to the upright frame: the
      // crop only has to be the same for both searches. gray(r) is a view whose rows lie a full
      // frame width apart, so this also covers images that are not continuous in memory.
      for (const cv::Rect& r : faces)
        for (const int i : {2, 3, 4, 5})
          expectSameSearch(pairs_[i], gray(r), 3, cv::Size(),
                           at + " " + cascadeFileNames()[i] + " in face");
    }
  }
  // With no faces the loop over the feature cascades would never run, and the test would pass
  // without having compared them.
  EXPECT_GT(found, 0u) << "the frames show faces";
}

}  // namespace

}  // namespace vistrel
