/*
 * Scores one frame's saliency map against its fixations and density, one metric function after the
 * other, and computes SIM and KLD of maps of doubles in plain loops. Frames without fixations
 * return at once and maps without spread go to scoreFrame, both before a random stream is made.
 */
#include "reference/score_frame_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistrel {

FrameScores scoreFrameMetricByMetric(const cv::Mat& S, const cv::Mat& fixMap,
                                     const cv::Mat& density, const cv::Mat& otherFixUnion,
                                     uint64_t seed, int frameIndex, bool jitter) {
  FrameScores scores;
  scores.fixations = cv::countNonZero(fixMap);
  if (scores.fixations == 0) return scores;
  double lowest, highest;
  cv::minMaxLoc(S, &lowest, &highest);
  // A map without spread is scored as the uniform map, the same in both forms.
  if (lowest == highest)
    return scoreFrame(S, fixMap, density, otherFixUnion, seed, frameIndex, jitter);
  scores.emptyDensity = cv::countNonZero(density) == 0;
  // One stream per metric, so the draws of one do not shift those of another.
  FrameRng judd(seed, frameIndex, FrameRng::kJudd);
  FrameRng borji(seed, frameIndex, FrameRng::kBorji);
  FrameRng shuffled(seed, frameIndex, FrameRng::kShuffled);
  scores.aucJudd = aucJudd(S, fixMap, jitter, judd);
  scores.aucBorji = aucBorji(S, fixMap, borji);
  if (!otherFixUnion.empty()) scores.sauc = aucShuffled(S, fixMap, otherFixUnion, shuffled);
  scores.nss = nss(S, fixMap);
  scores.cc = cc(S, density);
  scores.sim = sim(S, density);
  scores.kld = kld(S, density);
  // Overwrites what the three calls gave: an all-zero density leaves nothing to compare with.
  if (scores.emptyDensity) scores.cc = scores.sim = scores.kld = FrameScores::kNone;
  return scores;
}

}  // namespace vistrel

namespace vistrel {

// Shifts each map to minimum 0, scales it to sum 1 and adds up the smaller value at each pixel. S
// of 0, 1, 3 and density of 10, 20, 20 become 0, 0.25, 0.75 and 0, 0.5, 0.5, which gives 0.75.
double simPlainReal(const cv::Mat& S, const cv::Mat& density) {
  double minS, maxS, minD, maxD;
  cv::minMaxLoc(S, &minS, &maxS);
  cv::minMaxLoc(density, &minD, &maxD);
  double A = 0, B = 0;
  for (int y = 0; y < S.rows; ++y)
    for (int x = 0; x < S.cols; ++x) {
      A += S.at<double>(y, x) - minS;
      B += density.at<uchar>(y, x) - minD;
    }
  double overlap = 0;
  for (int y = 0; y < S.rows; ++y)
    for (int x = 0; x < S.cols; ++x)
      overlap += std::min((S.at<double>(y, x) - minS) / A, (density.at<uchar>(y, x) - minD) / B);
  return overlap;
}

double kldPlainReal(const cv::Mat& S, const cv::Mat& density) {
  const double eps = std::numeric_limits<double>::epsilon();
  double sumS = 0;
  // Integers keep this sum exact, whatever the order of the pixels.
  int64_t sumD = 0;
  for (int y = 0; y < S.rows; ++y)
    for (int x = 0; x < S.cols; ++x) sumS += S.at<double>(y, x), sumD += density.at<uchar>(y, x);
  double total = 0;
  for (int y = 0; y < S.rows; ++y)
    for (int x = 0; x < S.cols; ++x) {
      const uchar b = density.at<uchar>(y, x);
      // A pixel without density adds nothing to the divergence.
      if (!b) continue;
      const double P = sumS == 0 ? 0 : S.at<double>(y, x) / sumS, Q = static_cast<double>(b) / sumD;
      // The inner eps keeps the quotient finite where P is 0. With S of 1, 1 and density of 0, 255
      // the one term has Q = 1 and P = 0.5, so the total is about log 2.
      total += Q * std::log(eps + Q / (P + eps));
    }
  return total;
}

}  // namespace vistrel
