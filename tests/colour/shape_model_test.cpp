#include "colour/shape_model.h"

#include <gtest/gtest.h>

#include "colour/pipeline.h"

namespace vistrel {

namespace {

// The probability of one colour whose region has the given mean and variance.
float probabilityOf(float mx, float my, float Vx, float Vy, int width, int height) {
  ColourMoments m;
  m.mx = (cv::Mat_<float>(1, 1) << mx);
  m.my = (cv::Mat_<float>(1, 1) << my);
  m.Vx = (cv::Mat_<float>(1, 1) << Vx);
  m.Vy = (cv::Mat_<float>(1, 1) << Vy);
  return calculateProbability(m, modelMean(), modelInverseCovariance(), width, height)
      .shapeProbability.at<float>(0, 0);
}

// The variance of an even spread covering `fraction` of `side` pixels.
float spread(double fraction, int side) {
  const double w = fraction * side;
  return static_cast<float>(w * w / 12);
}

TEST(CalculateProbability, ExamplesOfTheModel) {
  const int w = 640, h = 480;
  struct Case {
    const char* what;
    float mx, my, Vx, Vy;
    float expected, tolerance;
  };
  const std::vector<Case> cases = {
      {"at the model mean", static_cast<float>(320 + 0.0002 * w),
       static_cast<float>(240 + 0.0063 * h), spread(0.5555, w), spread(0.6449, h), 1.0f, 1e-6f},
      {"whole frame, exact means", 319.5f, 239.5f, spread(1, w), spread(1, h), 0.168f, 1e-3f},
      {"centred tenth", 320, 240, spread(0.1, w), spread(0.1, h), 0.064f, 1e-3f},
      {"model size, 0.3 left", static_cast<float>(320 - 0.3 * w),
       static_cast<float>(240 + 0.0063 * h), spread(0.5555, w), spread(0.6449, h), 0.375f, 1e-3f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(probabilityOf(c.mx, c.my, c.Vx, c.Vy, w, h), c.expected, c.tolerance) << c.what;
}

TEST(CalculateProbability, FlatFrameWithFloatMoments) {
  ColourWorkspace ws;
  computeColourStatistics(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)), ws);
  EXPECT_NEAR(ws.shape.shapeProbability.at<float>(0, 0), 0.1648f, 5e-4);
}

TEST(CalculateProbability, CentreOffsetUsesIntegerHalving) {
  ColourMoments m;
  m.mx = (cv::Mat_<float>(1, 2) << 320, 0);
  m.my = (cv::Mat_<float>(1, 2) << 240, 240);
  m.Vx = (cv::Mat_<float>(1, 2) << 100, 100);
  m.Vy = m.Vx;
  const ShapeFeatures f = calculateProbability(m, modelMean(), modelInverseCovariance(), 641, 481);
  // The library computes (mx - 320) / 641 as one scale and shift: 0 up to rounding,
  // far from the 0.5 / 641 that a reference column of 320.5 would leave.
  EXPECT_NEAR(f.Xcenter.at<float>(0, 0), 0.0f, 1e-7);
  EXPECT_FLOAT_EQ(f.Xcenter.at<float>(0, 1), -320.0f / 641);
  EXPECT_NEAR(f.Ycenter.at<float>(0, 0), 0.0f, 1e-7);
}

// The centre step is the library's (mx - w / 2) / w as its AVX2 build
// computes it (one fused multiply-add an element), on every processor: the
// same floats as the library's expression wherever the library takes its
// AVX2 path, and never those of separate rounding when they differ.
TEST(CalculateProbability, CentreStepRoundsOnceOnEveryProcessor) {
  int fusedDiffers = 0;
  for (const int width : {640, 768, 1280, 641, 99}) {
    ColourMoments m;
    m.mx.create(1, 37, CV_32F);
    cv::randu(m.mx, 0, width);
    m.my = m.mx.clone();
    m.Vx = cv::Mat(1, 37, CV_32F, cv::Scalar(100));
    m.Vy = m.Vx;
    const ShapeFeatures f =
        calculateProbability(m, modelMean(), modelInverseCovariance(), width, width);
    const double w = static_cast<float>(width);
    const cv::Mat library = (m.mx - width / 2) / w;
    const bool libraryFuses =
        cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
    for (int i = 0; i < m.mx.cols; ++i) {
      const float x = m.mx.at<float>(0, i);
      const float scale = static_cast<float>(1. / w);
      const float shift = static_cast<float>(-(width / 2) * (1. / w));
      const volatile float product = x * scale;  // rounded on its own
      const float separate = product + shift;
      const float own = f.Xcenter.at<float>(0, i);
      EXPECT_EQ(own, f.Ycenter.at<float>(0, i));
      if (libraryFuses) {
        EXPECT_EQ(own, library.at<float>(0, i)) << "width " << width << ", " << x;
      }
      if (own != separate) ++fusedDiffers;
    }
  }
  // Enough colours round differently the two ways for the test to mean something.
  EXPECT_GT(fusedDiffers, 20);
}

}  // namespace

}  // namespace vistrel
