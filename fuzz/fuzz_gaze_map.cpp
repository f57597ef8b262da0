// The gaze reader on arbitrary text, then the whole gaze step of one frame (heat
// map, gaze map, gaze mask) drawn from the samples it read, on a small frame.
// Each input costs a few milliseconds (the gaze blur's kernel is 281 pixels
// wide whatever the frame), so this target gets far fewer inputs than fuzz_gaze.

#include "presentation/gaze_display.h"
#include "gaze_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One input at a time: the library's worker threads would only add noise.
  cv::setNumThreads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  GazeFuzzInput input;
  if (!decodeGazeInput(data, size, &input)) return 0;
  const cv::Mat im(input.size, CV_8UC3, cv::Scalar(40, 90, 160));
  cv::Mat SM(input.size, CV_8UC1);
  for (int r = 0; r < SM.rows; ++r)
    for (int c = 0; c < SM.cols; ++c) SM.at<uchar>(r, c) = static_cast<uchar>(8 * r + c);

  const GazeImages g = buildGazeImages(im, SM, input.frame, input.fps, true, input.ellipseList);
  for (const cv::Mat* m :
       {&g.bwSM, &g.SMasHeatmap, &g.heatmapOnImage, &g.groundTruth, &g.groundTruthGreen, &g.nGT})
    require(m->size() == im.size());
  // The mask holds only 0 and 255.
  require(cv::countNonZero(g.nGT) == cv::countNonZero(g.nGT == 255));
  return 0;
}
