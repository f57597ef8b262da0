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

// The offsets of the means m (1 x n float) from the frame's middle, in frame
// sizes: (m - size / 2) / size, with size / 2 halved as an integer. As one
// scale and one shift in float, each element taken by one fused
// multiply-add: what the library's AVX2 build makes of the matrix
// expression. Its SSE2 baseline rounds the product and the sum apart, so the
// library would make the result depend on the processor; written out, it is
// the same everywhere.
cv::Mat centreOffsets(const cv::Mat& m, int size) {
  const double reciprocal = 1. / static_cast<double>(static_cast<float>(size));
  const float scale = static_cast<float>(reciprocal);
  const float shift = static_cast<float>(-static_cast<double>(size / 2) * reciprocal);
  cv::Mat out(m.size(), CV_32F);
  const float* in = m.ptr<float>();
  float* o = out.ptr<float>();
  for (int i = 0; i < m.cols; ++i) o[i] = std::fma(in[i], scale, shift);
  return out;
}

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
  const int numberOfColors = moments.mx.cols;

  ShapeFeatures f;
  cv::sqrt(12.0 * moments.Vx, f.Xsize);
  f.Xsize = f.Xsize / w;
  cv::sqrt(12.0 * moments.Vy, f.Ysize);
  f.Ysize = f.Ysize / h;
  f.Xcenter = centreOffsets(moments.mx, width);
  f.Ycenter = centreOffsets(moments.my, height);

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
