/*
 * Computes the area under a ROC curve whose thresholds are the map's values at fixated pixels,
 * recounting the whole frame for each one. The map is copied to double, optionally jittered and
 * then rescaled, in that order, so the thresholds and the counted pixels hold the same values. The
 * curve is closed with (0, 0) and (1, 1) and summed by trapezoids.
 */
#include "reference/auc_judd_reference.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace vistrel {

double aucJuddLiteral(const cv::Mat& S, const cv::Mat& fixMap, bool jitter, FrameRng& rng) {
  cv::Mat s;
  S.convertTo(s, CV_64F);
  if (jitter)
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.cols; ++x) s.at<double>(y, x) += rng.uniform01() / 1e7;
  double min, max;
  cv::minMaxLoc(s, &min, &max);
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) s.at<double>(y, x) = (s.at<double>(y, x) - min) / (max - min);

  std::vector<double> thresholds;
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x)
      if (fixMap.at<uchar>(y, x)) thresholds.push_back(s.at<double>(y, x));
  std::sort(thresholds.begin(), thresholds.end(), std::greater<double>());
  const int64_t F = thresholds.size(), N = s.total();
  // No fixated pixel or no unfixated one would divide by zero below, and a constant map has
  // already become 0/0 in the rescaling; all three give NaN.
  if (F == 0 || F == N || !(max > min)) return std::numeric_limits<double>::quiet_NaN();

  std::vector<double> tp = {0}, fp = {0};
  for (int64_t i = 1; i <= F; ++i) {
    const double t = thresholds[i - 1];
    int64_t above = 0;
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.cols; ++x) above += s.at<double>(y, x) >= t;
    tp.push_back(static_cast<double>(i) / F);
    // For values 1, 0.8, 0.4, 0 with fixations on 1 and 0.4, the points are (0, 0.5) and (0.5, 1),
    // and the area is 0.375 + 0.5 = 0.875.
    fp.push_back(static_cast<double>(above - i) / (N - F));
  }
  tp.push_back(1);
  fp.push_back(1);
  double area = 0;
  for (size_t i = 1; i < tp.size(); ++i) area += (fp[i] - fp[i - 1]) * (tp[i] + tp[i - 1]) / 2;
  return area;
}

}  // namespace vistrel
