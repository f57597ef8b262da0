/*
 * Builds one output frame from a private copy of the display images, chosen by the output type
 * string. Blends are made first, captions are drawn next, and only then are images copied whole or
 * halved into quadrants. The helpers change their arguments in place, so the copy made by copyOf
 * is what keeps the caller's images intact. imageList supplies the field order that copyOf and
 * imagesOf share.
 */
#include "reference/composition_reference.h"

#include <opencv2/imgproc.hpp>

#include "presentation/label.h"

namespace vistrel {

namespace {

// Replaces the caller's image with its half-size version, so an image must be halved only once per
// frame. Odd sizes round down.
void halve(cv::Mat& image) {
  cv::resize(image, image, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_LINEAR);
}

void toBGR(cv::Mat& image) { cv::cvtColor(image, image, cv::COLOR_GRAY2BGR); }

// The values 0 to 3 are used as loop indices and cast back, so their order must match the image
// arrays in mosaic and in output type "4".
enum Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };

// halved must measure W/2 by H/2 and have the frame's channel count, so grey maps go through toBGR
// first. With an odd width such as 5, the quadrants cover columns 0-1 and 2-3 and the last column
// stays black.
void place(cv::Mat& chosenVideo, const cv::Mat& halved, Quadrant q) {
  const int W = chosenVideo.cols, H = chosenVideo.rows;
  const int x = (q == TopRight || q == BottomRight) ? W / 2 : 0;
  const int y = (q == BottomLeft || q == BottomRight) ? H / 2 : 0;
  halved.copyTo(chosenVideo(cv::Rect(x, y, W / 2, H / 2)));
}

// Four full-size images into the four quadrants, clockwise from top-left
// skipping none: top-left, top-right, bottom-left, bottom-right.
void mosaic(cv::Mat& chosenVideo, cv::Mat* tl, cv::Mat* tr, cv::Mat* bl, cv::Mat* br) {
  cv::Mat* images[4] = {tl, tr, bl, br};
  for (int q = 0; q < 4; ++q) {
    // A null image leaves its quadrant as it was, black in a fresh frame.
    if (images[q] == nullptr) continue;
    halve(*images[q]);
    place(chosenVideo, *images[q], static_cast<Quadrant>(q));
  }
}

// A grey cue map captioned, converted to BGR and shown full size.
void fullSizeCue(cv::Mat& chosenVideo, cv::Mat& cue, const char* caption, const cv::Point& p) {
  setLabel(cue, caption, p);
  toBGR(cue);
  cue.copyTo(chosenVideo);
}

}  // namespace

namespace {

// The images of d, const or not, in the order of the struct.
template <typename D>
auto imageList(D& d) {
  // The pointer type follows the constness of d, so one list serves reading and writing. An image
  // missing from it would stay empty in copyOf's result and be absent from imagesOf.
  return std::vector<decltype(&d.im)>{
      &d.im,       &d.imBW,        &d.contrastMat,     &d.gaussianMat,
      &d.facesMat, &d.movementMat, &d.SMasHeatmap,     &d.heatmapOnImage,
      &d.bwSM,     &d.groundTruth, &d.groundTruthGreen};
}

}  // namespace

std::vector<const cv::Mat*> imagesOf(const DisplayImages& d) { return imageList(d); }

DisplayImages copyOf(const DisplayImages& d) {
  DisplayImages copy;
  const std::vector<const cv::Mat*> from = imageList(d);
  const std::vector<cv::Mat*> to = imageList(copy);
  // Assigning a cv::Mat shares its pixels, so each image is cloned. The two lists pair up by
  // index.
  for (size_t i = 0; i < from.size(); ++i) *to[i] = from[i]->clone();
  return copy;
}

cv::Mat composeOutputLiteral(const DisplayImages& shown, const std::string& outputType,
                             const Weights& w) {
  DisplayImages d = copyOf(shown);
  toBGR(d.bwSM);
  cv::applyColorMap(d.groundTruth, d.groundTruth, cv::COLORMAP_HOT);
  // Blended before d.im is captioned, or the word "original" would show through at half strength.
  // The heatmap blend below likewise needs SMasHeatmap without its caption.
  cv::addWeighted(d.im, 0.5, d.groundTruth, 0.5, 0, d.groundTruth);
  cv::Mat occulographyOnHeatmap;
  cv::addWeighted(d.SMasHeatmap, 0.2, d.groundTruthGreen, 0.8, 0, occulographyOnHeatmap);
  cv::addWeighted(d.imBW, 0.3, d.facesMat, 0.7, 0, d.facesMat);

  // Computed from the full frame size. In the mosaics the captions are drawn before halving, so
  // text and position shrink with the image.
  const cv::Point position = captionPosition(d.im.cols, d.im.rows);
  setLabel(d.im, "original", position);
  setLabel(d.SMasHeatmap,
           weightsLabel(w.w_globalContrast, w.w_gaussianDist, w.w_face, w.w_movement), position);
  setLabel(occulographyOnHeatmap, "eyetracking + saliency map", position);
  setLabel(d.heatmapOnImage, "combined (original + saliency map)", position);
  setLabel(d.groundTruth, "eyetracking map", position);
  setLabel(d.bwSM, "saliency map", position);

  // An output type that matches no branch returns this black frame.
  cv::Mat chosenVideo = cv::Mat::zeros(d.im.size(), d.im.type());
  const std::string& t = outputType;
  if (t == "0") {
    mosaic(chosenVideo, &d.im, &d.heatmapOnImage, &d.groundTruth, &occulographyOnHeatmap);
  } else if (t == "1") {
    d.SMasHeatmap.copyTo(chosenVideo);
  } else if (t == "2") {
    d.heatmapOnImage.copyTo(chosenVideo);
  } else if (t == "3") {
    mosaic(chosenVideo, &d.im, nullptr, &d.bwSM, &d.groundTruth);
  } else if (t == "4") {
    setLabel(d.contrastMat, "contrast", position);
    setLabel(d.gaussianMat, "gaussian distribusion", position);
    setLabel(d.facesMat, "faces", position);
    setLabel(d.movementMat, "movement", position);
    // Quadrant order, not the captioning order above: faces go top right and the gaussian map
    // bottom left.
    cv::Mat* cues[4] = {&d.contrastMat, &d.facesMat, &d.gaussianMat, &d.movementMat};
    for (int q = 0; q < 4; ++q) {
      // Each cue is halved while it still has one channel, then converted so that it fits the BGR
      // frame.
      halve(*cues[q]);
      toBGR(*cues[q]);
      place(chosenVideo, *cues[q], static_cast<Quadrant>(q));
    }
  } else if (t == "5") {
    mosaic(chosenVideo, &d.SMasHeatmap, &d.heatmapOnImage, &d.bwSM, &d.groundTruth);
  } else if (t == "6a") {
    fullSizeCue(chosenVideo, d.contrastMat, "contrast, intensity", position);
  } else if (t == "6b") {
    fullSizeCue(chosenVideo, d.gaussianMat, "size and distribusion", position);
  } else if (t == "6c") {
    fullSizeCue(chosenVideo, d.facesMat, "faces", position);
  } else if (t == "6d") {
    fullSizeCue(chosenVideo, d.movementMat, "motion", position);
  } else if (t == "6e") {
    d.groundTruth.copyTo(chosenVideo);
  }
  return chosenVideo;
}

}  // namespace vistrel
