/*
 * Turns per-bin pixel statistics into each colour's weighted mean position, variance and contrast.
 * A double loop over colour pairs builds the sums from bin counts and coordinate sums, without
 * going back to pixels. Dividing by the total weight NF then gives means, and the variances follow
 * from them.
 */
#include "colour/moments.h"

namespace vistrel {

ColourMoments bilateralFiltering(const Palette& palette, const BinStatistics& bins) {
  const cv::Mat& colorDistance = palette.colorDistance;
  const cv::Mat& exponentialColorDistance = palette.exponentialColorDistance;
  const std::vector<int>& reverseMap = palette.reverseMap;
  const int* counts = bins.histogram.ptr<int>();
  const float* sumX = bins.sumX.ptr<float>();
  const float* sumY = bins.sumY.ptr<float>();
  const float* sumX2 = bins.sumX2.ptr<float>();
  const float* sumY2 = bins.sumY2.ptr<float>();

  const int n = colorDistance.cols;
  cv::Mat X = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat Y = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat X2 = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat Y2 = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat NF = cv::Mat::zeros(1, n, CV_32F);
  ColourMoments m;
  m.contrast = cv::Mat::zeros(1, n, CV_32F);
  float* pX = X.ptr<float>();
  float* pY = Y.ptr<float>();
  float* pX2 = X2.ptr<float>();
  float* pY2 = Y2.ptr<float>();
  float* pNF = NF.ptr<float>();
  float* pContrast = m.contrast.ptr<float>();
  for (int i = 0; i < n; ++i) {
    const float* D = colorDistance.ptr<float>(i);
    const float* W = exponentialColorDistance.ptr<float>(i);
    for (int k = 0; k < n; ++k) {
      const int b = reverseMap[k];
      const float c = static_cast<float>(counts[b]);
      // Contrast takes the plain distance and is not divided by NF: a colour 10 away with 200
      // pixels adds 2000, and the colour itself adds 0.
      pContrast[i] += D[k] * c;
      pX[i] += W[k] * sumX[b];
      pY[i] += W[k] * sumY[b];
      pX2[i] += W[k] * sumX2[b];
      pY2[i] += W[k] * sumY2[b];
      // The weight of a colour with itself is 1, so NF[i] is at least the pixel count of its own
      // bin; a non-empty bin keeps the divisions below defined.
      pNF[i] += W[k] * c;
    }
  }
  cv::divide(X, NF, X);
  cv::divide(Y, NF, Y);
  cv::divide(X2, NF, X2);
  cv::divide(Y2, NF, Y2);
  m.mx = X;
  m.my = Y;
  m.Vx.create(1, n, CV_32F);
  m.Vy.create(1, n, CV_32F);
  const float* pmx = m.mx.ptr<float>();
  const float* pmy = m.my.ptr<float>();
  float* pVx = m.Vx.ptr<float>();
  float* pVy = m.Vy.ptr<float>();
  for (int i = 0; i < n; ++i) {
    // Mean of squares minus square of the mean: equal weights at columns 2 and 4 give 10 - 9 = 1.
    const float vx = pX2[i] - pmx[i] * pmx[i];
    const float vy = pY2[i] - pmy[i] * pmy[i];
    // Rounding can take a near-zero spread below 0; its square root would then
    // poison the whole distribution cue of the frame.
    pVx[i] = vx < 0 ? 0.0f : vx;
    pVy[i] = vy < 0 ? 0.0f : vy;
  }
  return m;
}

}  // namespace vistrel
