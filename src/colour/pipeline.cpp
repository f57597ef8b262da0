#include "colour/pipeline.h"

#include <algorithm>

#include "colour/cue_rendering.h"
#include "colour/histogram.h"
#include "colour/moments.h"
#include "colour/palette.h"
#include "colour/shape_model.h"

namespace vistrel {

void computeColourStatistics(const cv::Mat& im, ColourWorkspace& ws) {
  ws.LAB.clear();
  ws.L.clear();
  ws.A.clear();
  ws.B.clear();
  ws.LL.clear();
  ws.AA.clear();
  ws.BB.clear();
  ws.reverseMap.clear();

  const int side = std::max(im.rows, im.cols);
  if (ws.squares.cols < side) fillSquares(ws.squares, side);

  calculateHistogram(im, ws.squares, ws.LAB, ws.averageX, ws.averageY, ws.averageX2, ws.averageY2,
                     ws.LL, ws.AA, ws.BB, ws.histogram, ws.histogramIndex);
  const int numberOfPixels = im.rows * im.cols;
  ws.numberOfColors =
      precomputeParameters(ws.histogram, ws.LL, ws.AA, ws.BB, numberOfPixels, ws.L, ws.A, ws.B,
                           ws.reverseMap, ws.map, ws.colorDistance, ws.exponentialColorDistance);
  bilateralFiltering(ws.colorDistance, ws.exponentialColorDistance, ws.reverseMap,
                     ws.histogram.ptr<int>(), ws.averageX.ptr<float>(), ws.averageY.ptr<float>(),
                     ws.averageX2.ptr<float>(), ws.averageY2.ptr<float>(), ws.mx, ws.my, ws.Vx,
                     ws.Vy, ws.contrast);
  calculateProbability(ws.mx, ws.my, ws.Vx, ws.Vy, modelMean(), modelInverseCovariance(), im.cols,
                       im.rows, ws.Xsize, ws.Ysize, ws.Xcenter, ws.Ycenter, ws.shapeProbability);
}

void runColourPipeline(const cv::Mat& im, bool withDistribution, ColourWorkspace& ws,
                       cv::Mat& contrastMat, cv::Mat& gaussianMat) {
  computeColourStatistics(im, ws);
  const int* mapPtr = ws.map.ptr<int>();
  contrastMat = computeGlobalContrast(ws.contrast, ws.exponentialColorDistance, ws.histogramIndex,
                                      mapPtr, im);
  if (!withDistribution) {
    gaussianMat = cv::Mat::zeros(im.rows, im.cols, CV_8UC1);
    return;
  }
  if (ws.gB.empty() || ws.gBSize != im.size()) {
    ws.gB = computeCentreMask(im.rows, im.cols);
    ws.gBSize = im.size();
  }
  gaussianMat = computeDistanceFromCenter(ws.shapeProbability, ws.exponentialColorDistance,
                                          ws.histogramIndex, mapPtr, im, ws.gB);
}

}  // namespace vistrel
