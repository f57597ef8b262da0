#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// The size-and-position model: mean (4 x 1 float) and inverse covariance
// (4 x 4 float) over (Xsize, Ysize, Xcenter, Ycenter). Read-only views.
const cv::Mat& modelMean();
const cv::Mat& modelInverseCovariance();

// Scores every colour's region against the model: from the moment rows (1 x n
// float, variances non-negative) and the frame's width and height, fills the
// four feature rows and shapeProbability = exp(-(v-mu)' M (v-mu) / 8), 1 x n float.
void calculateProbability(const cv::Mat& mx, const cv::Mat& my, const cv::Mat& Vx,
                          const cv::Mat& Vy, const cv::Mat& modelMean,
                          const cv::Mat& modelInverseCovariance, int width, int height,
                          cv::Mat& Xsize, cv::Mat& Ysize, cv::Mat& Xcenter, cv::Mat& Ycenter,
                          cv::Mat& shapeProbability);

}  // namespace vistrel
