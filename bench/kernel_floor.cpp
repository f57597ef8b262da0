// The floor under a default run: only the library kernels a run cannot do
// without, one after another, on the same frames a run processes. Decoding,
// the five whole-frame cascade searches (frontal on the frame, its mirror and
// the two turned frames; profile on the frame), the four feature searches
// inside every frontal face the cue draws (found by any of the four frontal
// searches, placed in the frame as the cue places them), the dense optical
// flow between neighbouring frames and encoding. Every kernel is the
// library's own call, whatever the tool itself uses. Everything else a run does (the colour
// statistics, blurs, fusion, gaze step, composition) comes on top of this.
// Below the table, outside the floor: the tool's own flow (cues/farneback.h)
// on the same frames, which gives the library's field bit for bit.
//
// Usage: kernel_floor CLIP [FIRST LAST] (frames FIRST to LAST - 1; default
// 5 65). Prints wall and processor seconds per frame for each kernel and in
// all, with the library's default threads.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "cues/faces.h"
#include "cues/farneback.h"

namespace vistrel {

namespace {

// Wall and processor seconds of one kernel over all frames.
struct Cost {
  double wall = 0, processor = 0;
};

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), processor_(clock()) {}
  void addTo(Cost* c) const {
    c->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    c->processor += static_cast<double>(clock() - processor_) / CLOCKS_PER_SEC;
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  clock_t processor_;
};

// The images the searches of one frame look at, made as the face cue makes them.
struct SearchImages {
  cv::Mat gray, mirrored, turnedLeft, turnedRight;
};

SearchImages searchImages(const cv::Mat& frame) {
  SearchImages s;
  cv::cvtColor(frame, s.gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(s.gray, s.gray);
  cv::flip(s.gray, s.mirrored, 1);
  const cv::Point2f centre(static_cast<float>(s.gray.cols / 2),
                           static_cast<float>(s.gray.rows / 2));
  cv::warpAffine(s.gray, s.turnedRight, cv::getRotationMatrix2D(centre, 20, 1.0), s.gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpAffine(s.gray, s.turnedLeft, cv::getRotationMatrix2D(centre, -20, 1.0), s.gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  return s;
}

std::vector<cv::Rect> searchFaces(cv::CascadeClassifier& c, const cv::Mat& image) {
  std::vector<cv::Rect> found;
  c.detectMultiScale(image, found, 1.1, 21, 0, cv::Size(10, 10), cv::Size());
  return found;
}

int run(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: kernel_floor CLIP [FIRST LAST]\n";
    return 2;
  }
  const int first = argc == 4 ? std::stoi(argv[2]) : 5;
  const int last = argc == 4 ? std::stoi(argv[3]) : 65;
  FaceCascades cascades;
  std::string err;
  if (!loadFaceCascades(&cascades, {".", VISTREL_DATA_DIR}, &err)) {
    std::cerr << err << "\n";
    return 1;
  }
  // The library's cascades are read when first asked for (libraryCascade).
  cv::CascadeClassifier& frontal = libraryCascade(cascades, 0);
  cv::CascadeClassifier& profile = libraryCascade(cascades, 1);
  cv::CascadeClassifier* const featureCascades[] = {
      &libraryCascade(cascades, 2), &libraryCascade(cascades, 3), &libraryCascade(cascades, 4),
      &libraryCascade(cascades, 5)};
  cv::VideoCapture cap(argv[1], cv::CAP_FFMPEG);
  if (!cap.isOpened()) {
    std::cerr << "Video cannot be opened: " << argv[1] << "\n";
    return 1;
  }

  Cost decode, searches, features, flow, ownFlow, encode;
  int faceCount = 0;
  std::vector<cv::Mat> frames;
  for (int k = 0; k < last; ++k) {
    cv::Mat frame;
    const Stopwatch sw;
    cap >> frame;
    if (k >= first) sw.addTo(&decode);
    if (frame.empty()) {
      std::cerr << "the clip ends at frame " << k << "\n";
      return 1;
    }
    if (k >= first - 1) frames.push_back(frame);
  }
  const int n = last - first;

  for (int i = 1; i <= n; ++i) {
    const SearchImages s = searchImages(frames[i]);
    std::vector<cv::Rect> faces;
    {
      const Stopwatch sw;
      const cv::Point2f centre(static_cast<float>(s.gray.cols / 2),
                               static_cast<float>(s.gray.rows / 2));
      const std::pair<const cv::Mat*, double> images[] = {
          {&s.gray, 0}, {&s.mirrored, 0}, {&s.turnedLeft, -20}, {&s.turnedRight, 20}};
      for (const auto& [image, angle] : images) {
        for (const cv::Rect& r : searchFaces(frontal, *image)) {
          if (image == &s.mirrored) {
            faces.push_back(mirrorRect(r, s.gray.cols));
          } else if (angle != 0) {
            const cv::Rect placed = rotatedRectToFrame(r, centre, angle, s.gray.size());
            if (!placed.empty()) faces.push_back(placed);
          } else {
            faces.push_back(r);
          }
        }
      }
      searchFaces(profile, s.gray);
      sw.addTo(&searches);
    }
    faceCount += static_cast<int>(faces.size());
    const Stopwatch sw;
    for (const cv::Rect& r : faces)
      for (cv::CascadeClassifier* c : featureCascades) {
        std::vector<cv::Rect> found;
        c->detectMultiScale(s.gray(r), found, 1.1, 3, 0, cv::Size(), cv::Size());
      }
    sw.addTo(&features);
  }

  std::vector<cv::Mat> grey(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) cv::cvtColor(frames[i], grey[i], cv::COLOR_RGB2GRAY);
  for (int i = 1; i <= n; ++i) {
    cv::Mat f;
    const Stopwatch sw;
    cv::calcOpticalFlowFarneback(grey[i - 1], grey[i], f, 0.5, 3, 15, 3, 5, 1.2, 0);
    sw.addTo(&flow);
  }
  for (int i = 1; i <= n; ++i) {
    cv::Mat f;
    const Stopwatch sw;
    farnebackFlow(grey[i - 1], grey[i], f, 0.5, 3, 15, 3, 5, 1.2);
    sw.addTo(&ownFlow);
  }

  const std::string output = "kernel_floor_output.avi";
  {
    cv::VideoWriter writer(output, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), 25,
                           frames[1].size(), true);
    const Stopwatch sw;
    for (int i = 1; i <= n; ++i) writer << frames[i];
    writer.release();
    sw.addTo(&encode);
  }
  std::remove(output.c_str());

  const Cost all = {decode.wall + searches.wall + features.wall + flow.wall + encode.wall,
                    decode.processor + searches.processor + features.processor + flow.processor +
                        encode.processor};
  std::printf("%.2f frontal faces per frame searched for features\n",
              static_cast<double>(faceCount) / n);
  std::printf("%-34s %12s %12s\n", "per frame", "wall [ms]", "processor [ms]");
  const std::pair<const char*, const Cost*> rows[] = {{"decode", &decode},
                                                      {"whole-frame searches (5)", &searches},
                                                      {"feature searches in faces", &features},
                                                      {"optical flow", &flow},
                                                      {"encode", &encode},
                                                      {"all kernels", &all}};
  for (const auto& [name, c] : rows)
    std::printf("%-34s %12.1f %12.1f\n", name, 1000 * c->wall / n, 1000 * c->processor / n);
  std::printf("%-34s %12.1f %12.1f\n", "own optical flow (not in the floor)",
              1000 * ownFlow.wall / n, 1000 * ownFlow.processor / n);
  return 0;
}

}  // namespace

}  // namespace vistrel

int main(int argc, char** argv) { return vistrel::run(argc, argv); }
