#include "reference/score_frame_reference.h"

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
  if (scores.emptyDensity) scores.cc = scores.sim = scores.kld = FrameScores::kNone;
  return scores;
}

}  // namespace vistrel
