#include "colour/moments.h"

namespace vistrel {

void bilateralFiltering(const cv::Mat& colorDistance, const cv::Mat& exponentialColorDistance,
                        const std::vector<int>& reverseMap, const int* histogramPtr,
                        const float* averageXPtr, const float* averageYPtr,
                        const float* averageX2Ptr, const float* averageY2Ptr, cv::Mat& mx,
                        cv::Mat& my, cv::Mat& Vx, cv::Mat& Vy, cv::Mat& contrast) {
  const int n = colorDistance.cols;
  cv::Mat X = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat Y = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat X2 = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat Y2 = cv::Mat::zeros(1, n, CV_32F);
  cv::Mat NF = cv::Mat::zeros(1, n, CV_32F);
  contrast = cv::Mat::zeros(1, n, CV_32F);
  float* pX = X.ptr<float>();
  float* pY = Y.ptr<float>();
  float* pX2 = X2.ptr<float>();
  float* pY2 = Y2.ptr<float>();
  float* pNF = NF.ptr<float>();
  float* pContrast = contrast.ptr<float>();
  for (int i = 0; i < n; ++i) {
    const float* D = colorDistance.ptr<float>(i);
    const float* W = exponentialColorDistance.ptr<float>(i);
    for (int k = 0; k < n; ++k) {
      const int b = reverseMap[k];
      const float c = static_cast<float>(histogramPtr[b]);
      pContrast[i] += D[k] * c;
      pX[i] += W[k] * averageXPtr[b];
      pY[i] += W[k] * averageYPtr[b];
      pX2[i] += W[k] * averageX2Ptr[b];
      pY2[i] += W[k] * averageY2Ptr[b];
      pNF[i] += W[k] * c;
    }
  }
  cv::divide(X, NF, X);
  cv::divide(Y, NF, Y);
  cv::divide(X2, NF, X2);
  cv::divide(Y2, NF, Y2);
  mx = X;
  my = Y;
  Vx.create(1, n, CV_32F);
  Vy.create(1, n, CV_32F);
  const float* pmx = mx.ptr<float>();
  const float* pmy = my.ptr<float>();
  float* pVx = Vx.ptr<float>();
  float* pVy = Vy.ptr<float>();
  for (int i = 0; i < n; ++i) {
    const float vx = pX2[i] - pmx[i] * pmx[i];
    const float vy = pY2[i] - pmy[i] * pmy[i];
    // Rounding can take a near-zero spread below 0; its square root would then
    // poison the whole distribution cue of the frame.
    pVx[i] = vx < 0 ? 0.0f : vx;
    pVy[i] = vy < 0 ? 0.0f : vy;
  }
}

}  // namespace vistrel
