#pragma once

// The baselines a model is compared with, as maps scored like any model's:
// the centre bias (the usual lower bound), the dataset's own fixation prior
// with the video itself left out (what a model must beat to show that it sees
// more than where people usually look), and the inter-observer bound (each
// viewer predicted by the others).
//
// Functions over maps and points only: no file is read or written. Includes
// evaluation/ (the metrics and the density maps) and nothing else of the tool.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/saliency_metrics.h"

namespace vistrel {

// The standard deviation of the centre-bias Gaussian, as a fraction of the
// frame's width (horizontally) and of its height (vertically).
inline constexpr double kCentreBiasSigma = 0.2;

// The centre-bias map of a frame of the given size, 8-bit single-channel:
// g(x, y) = exp(-(x - cx)^2 / (2 sx^2)) * exp(-(y - cy)^2 / (2 sy^2)) with the
// centre cx = (width - 1) / 2, cy = (height - 1) / 2, sx = kCentreBiasSigma *
// width, sy = kCentreBiasSigma * height, computed in double, scaled so that
// the largest pixel is 255 (times 255 / max) and rounded half up. The same
// size always gives the same bytes.
// REQUIRES: frame.width > 0, frame.height > 0.
cv::Mat centreBiasMap(cv::Size frame);

// The fixation points of one video: its frame size and, per frame, the
// fixation points (inside the frame) of every viewer together, as scoring
// reads them (VideoFixations::points).
struct VideoFixationPoints {
  cv::Size frame;
  std::vector<std::vector<cv::Point>> perFrame;
};

// The leave-one-video-out fixation prior of video `left`, at that video's
// frame size, 8-bit single-channel, constant over its frames:
// 1. each other video u's fixation counts: the distinct fixation pixels of
//    each of its frames (its fixation maps, summed over frames), F_u pixels in
//    all; a pixel (x, y) of u's W_u x H_u frame lands on the pixel
//    (floor((x + 0.5) W / W_u), floor((y + 0.5) H / H_u)) of the W x H frame of
//    `left` (the identity when the sizes are equal);
// 2. each other video with F_u > 0 weighs 1 / F_u per fixation, so that every
//    video counts the same whatever its frames or viewers; the weighted
//    counts are added in video, frame and point order into a double map;
// 3. blurred with a Gaussian of standard deviation sigma pixels (taps
//    exp(-d^2 / (2 sigma^2)) for d = -r..r, r = ceil(3 sigma), normalised to
//    sum 1; border reflect-101; rows, then columns, taps from the lowest offset
//    up, in double) - as the density maps are made, the blur being linear the
//    result is the mean of the other videos' own normalised densities;
// 4. scaled so that its largest pixel is 255 and rounded half up.
// An empty Mat when no other video has a fixation (no prior for that video).
// REQUIRES: left < videos.size(); sigma > 0; every point inside its frame.
cv::Mat leaveOneOutPrior(const std::vector<VideoFixationPoints>& videos, size_t left, double sigma);

// The inter-observer scores of one frame: viewers[i] holds the fixation
// points of viewer i on this frame (empty when that viewer has none; points
// inside the frame). Every viewer with at least one fixation is scored in
// turn, with scoreFrame, as a model would be, and with its own seeds:
// - the prediction S is the density map (densityMap with sigma) of every
//   other viewer's fixations of the frame;
// - the fixations are the viewer's own (its fixation map), and the density
//   for CC, SIM and KLD is densityMap of the viewer's own fixations;
// - shuffled AUC's negatives are otherFixUnion, the other frames' fixations of
//   all viewers, as for the models.
// AUC-Judd, NSS, CC, SIM and KLD are each the mean, in viewer order, of the
// viewers' scores that are not NaN (NaN when none).
// AUC-Borji and shuffled AUC pool the frame's fixations instead (a viewer
// usually has one fixation a frame, too few for either on its own): the
// positives are, viewer by viewer and each viewer's distinct fixation pixels
// in row-major order, the pixel's value on that viewer's S rescaled to
// [0, 1] by S's own extremes (a viewer whose S is flat is left out); F of
// them. Negatives: AUC-Borji draws, split by split, one pixel for each
// positive j in turn (FrameRng(seed, frameIndex, kBorji).below(N), a
// row-major index), valued on positive j's map; shuffled AUC takes, split by
// split, M = min(F, U) of the U pixels of otherFixUnion as aucShuffled does
// (FrameRng kShuffled, partial Fisher-Yates restarted each split), the j-th
// valued on positive j's map. Then each split's area as aucBorji takes it
// (thresholds k / 10 from the largest value down to 0, (0, 0) and (1, 1)
// added, trapezoids), the mean over 100 splits. NaN with F < 2 (and for
// shuffled AUC without other frames' fixations).
// fixations is the frame's fixation pixels over all viewers (as for the
// models); with fewer than two viewers with fixations the frame has no
// inter-observer score (every metric NaN).
// REQUIRES: frame has positive sides; sigma > 0; otherFixUnion empty or CV_8UC1 of frame's size.
FrameScores humansFrameScores(const std::vector<std::vector<cv::Point>>& viewers, cv::Size frame,
                              double sigma, const cv::Mat& otherFixUnion, uint64_t seed,
                              int frameIndex, bool jitter);

// The Gaussian blur of leaveOneOutPrior's step 3, on a double map.
// REQUIRES: map is CV_64FC1 with positive sides; sigma > 0.
cv::Mat gaussianBlurDouble(const cv::Mat& map, double sigma);

}  // namespace vistrel
