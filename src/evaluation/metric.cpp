#include "evaluation/metric.h"

#include <fstream>
#include <iomanip>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vistrel {

double normalizeVal(double value, double min, double max) { return (value - min) / (max - min); }

Metric::Metric()
    : globalAUCvalue(0),
      whiteHistogramPixels(0),
      blackHistogramPixels(0),
      whiteHistogram{},
      blackHistogram{} {}

void Metric::calculateAUC(const cv::Mat& GT, const cv::Mat& SM, int /*frameNumber*/) {
  for (int j = 0; j < GT.rows; ++j) {
    const uchar* g = GT.ptr<uchar>(j);
    const uchar* s = SM.ptr<uchar>(j);
    for (int i = 0; i < GT.cols; ++i) {
      if (g[i] == 255) {
        ++whiteHistogram[s[i]];
        ++whiteHistogramPixels;
      } else if (g[i] == 0) {
        ++blackHistogram[s[i]];
        ++blackHistogramPixels;
      }
    }
  }
}

cv::Mat Metric::computeGlobalAUC() {
  cv::Mat AUCplot = cv::Mat::zeros(500, 500, CV_32F);
  globalAUCvalue = 0;
  double oldX = 0, oldY = 500, x = 0, y = 0;
  const double W = static_cast<double>(whiteHistogramPixels);
  const double B = static_cast<double>(blackHistogramPixels);
  for (int i = 255; i >= 0; --i) {
    if (i < 255) {
      oldX += x;
      oldY -= y;
    }
    y = whiteHistogramPixels != 0 ? static_cast<double>(whiteHistogram[i]) / W * 500 : 0;
    x = blackHistogramPixels != 0 ? static_cast<double>(blackHistogram[i]) / B * 500 : 0;
    cv::line(AUCplot, cv::Point(static_cast<int>(oldX), static_cast<int>(oldY)),
             cv::Point(static_cast<int>(oldX + x), static_cast<int>(oldY - y)), cv::Scalar(255), 2,
             cv::LINE_8);
    const double normAUC = 1;
    const double normOldY = normalizeVal(oldY, 0, 500);
    const double normY = normalizeVal(y, 0, 500);
    const double normX = normalizeVal(x, 0, 500);
    const double a = normAUC - normOldY;
    const double b = normAUC - (normOldY - normY);
    const double h = normX;
    globalAUCvalue += (a + b) * h / 2;
  }
  return AUCplot;
}

bool Metric::drawGlobalAUCplot(const std::string& plotPath) {
  const cv::Mat AUCplot = computeGlobalAUC();
  std::cout << "Writing global AUC..." << std::endl;
  try {
    return cv::imwrite(plotPath, AUCplot);
  } catch (const cv::Exception&) {
    return false;
  }
}

bool Metric::saveAUC(const std::string& valuePath) const {
  std::ofstream file(valuePath, std::ios::trunc);
  if (!file.is_open()) return false;
  file << std::fixed << std::setprecision(6) << globalAUCvalue << "\n";
  file.close();
  return !file.fail();
}

double Metric::getGlobalAUC(int /*numberOfFrames*/) const { return globalAUCvalue; }

}  // namespace vistrel
