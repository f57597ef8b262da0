#include "colour/shape_model.h"

#include <cmath>

namespace vistrel {

namespace {

const float meanVectorFloat[4] = {0.5555f, 0.6449f, 0.0002f, 0.0063f};

const float inverseCovarianceFloat[16] = {
    43.3777f, 1.7633f,  -0.4059f, 1.0997f,   //
    1.7633f,  40.7221f, -0.0165f, 0.0447f,   //
    -0.4059f, -0.0165f, 87.0455f, -3.2744f,  //
    1.0997f,  0.0447f,  -3.2744f, 125.1503f,
};

}  // namespace

const cv::Mat& modelMean() {
  static const cv::Mat m(4, 1, CV_32F, const_cast<float*>(meanVectorFloat));
  return m;
}

const cv::Mat& modelInverseCovariance() {
  static const cv::Mat m(4, 4, CV_32F, const_cast<float*>(inverseCovarianceFloat));
  return m;
}

ShapeFeatures calculateProbability(const ColourMoments& moments, const cv::Mat& modelMean,
                                   const cv::Mat& modelInverseCovariance, int width, int height) {
  const double w = static_cast<float>(width);
  const double h = static_cast<float>(height);
  const int w2 = width / 2;
  const int h2 = height / 2;
  const int numberOfColors = moments.mx.cols;

  ShapeFeatures f;
  cv::sqrt(12.0 * moments.Vx, f.Xsize);
  f.Xsize = f.Xsize / w;
  cv::sqrt(12.0 * moments.Vy, f.Ysize);
  f.Ysize = f.Ysize / h;
  f.Xcenter = (moments.mx - w2) / w;
  f.Ycenter = (moments.my - h2) / h;

  cv::Mat g;
  cv::vconcat(f.Xsize, f.Ysize, g);
  cv::vconcat(g, f.Xcenter, g);
  cv::vconcat(g, f.Ycenter, g);
  cv::Mat repeatedMeanVector;
  cv::repeat(modelMean, 1, numberOfColors, repeatedMeanVector);
  g = (g - repeatedMeanVector) / 2.0;

  f.shapeProbability = cv::Mat::zeros(1, numberOfColors, CV_32F);
  float* probability = f.shapeProbability.ptr<float>();
  cv::Mat transposed, result;
  for (int i = 0; i < numberOfColors; ++i) {
    transposed = g.col(i).t();
    cv::gemm(transposed, modelInverseCovariance, 1, cv::noArray(), 0, result);
    cv::gemm(result, g.col(i), 1, cv::noArray(), 0, result);
    probability[i] = std::exp(-result.at<float>(0, 0) / 2);
  }
  return f;
}

}  // namespace vistrel
