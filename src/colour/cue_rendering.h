#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Renders a per-colour value row s (1 x n float, overwritten in place) into an
// 8-bit map of rows x cols: smooths s over similar colours in place (colour i
// already sees the new values of colours before it), stretches it to
// 0.001..255.001 (all 0 when s is constant), gives every pixel its colour's
// value through histogramIndex (bin per pixel) and mapPtr (bin -> colour),
// truncated, then equalises and blurs it (51 x 51 Gaussian).
cv::Mat renderColourValues(cv::Mat s, const cv::Mat& exponentialColorDistance,
                           const cv::Mat& histogramIndex, const int* mapPtr, int rows, int cols);

// The first two steps of the rendering, exposed for tests. Smoothing: for i in
// increasing order, s[i] = sum_k W(i,k) s[k] / sum_k W(i,k), in place.
void smoothOverSimilarColours(float* s, const cv::Mat& W, int n);
// s - min, then * 255 / (max - min) + 0.001; all 0 when s is constant.
void normaliseTo255(cv::Mat& s);

// The contrast cue: the rendering of the contrast row, at image's size.
cv::Mat computeGlobalContrast(cv::Mat contrast, const cv::Mat& exponentialColorDistance,
                              const cv::Mat& histogramIndex, const int* mapPtr,
                              const cv::Mat& image);

// The centre mask before its blur: three nested filled ellipses around the
// centre of a rows x cols frame with the levels 32, 64 and 82 on 0.
cv::Mat drawCentrePlateaus(int rows, int cols);

// The centre-weighting mask of a frame of the given size: three nested filled
// ellipses (32, 64, 82) around the centre, blurred with a 1081 x 1081 Gaussian.
// Depends on the size only, so callers may keep it for frames of that size.
cv::Mat computeCentreMask(int rows, int cols);

// The spatial-distribution cue: the rendering of shapeProbability multiplied by
// the centre mask gB (of image's size, from computeCentreMask) times 0.01.
cv::Mat computeDistanceFromCenter(cv::Mat shapeProbability, const cv::Mat& exponentialColorDistance,
                                  const cv::Mat& histogramIndex, const int* mapPtr,
                                  const cv::Mat& image, const cv::Mat& gB);

}  // namespace vistrel
