// The face cue's cascade searches on the engine and on the library, frame by
// frame: processor time of each, and whether their rectangles agree. The five
// whole-frame searches (frontal on the frame, its mirror and the two turned
// frames; profile on the frame) and the four feature searches inside every
// frontal face the cue finds (all four frontal searches, placed in the frame).
//
// Usage: cascade_bench CLIP [FIRST LAST] [--candidates]
// (frames FIRST to LAST - 1; default every frame). --candidates also compares
// the candidates before grouping (the library's minNeighbors 0). Exits 1 when
// any rectangle differs.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "cues/cascade_engine.h"
#include "cues/faces.h"

namespace vistrel {

namespace {

// clock() counts the processor time of the whole process, so work spread over several threads adds
// up and waiting does not count.
double processorSeconds() { return static_cast<double>(clock()) / CLOCKS_PER_SEC; }

// Running totals in seconds; each search adds its own time, and they are divided by the frame
// count only when printed.
struct Timed {
  double library = 0, engine = 0;
};

// Adds the search's time to t->library. The scale step 1.1 and the empty maximum size must stay
// the same as in engineRects, or the two lists would answer different questions.
std::vector<cv::Rect> libraryRects(cv::CascadeClassifier& c, const cv::Mat& image, int neighbours,
                                   const cv::Size& minSize, Timed* t) {
  std::vector<cv::Rect> found;
  const double start = processorSeconds();
  c.detectMultiScale(image, found, 1.1, neighbours, 0, minSize, cv::Size());
  t->library += processorSeconds() - start;
  // Comparing vectors with == goes element by element, so both lists are put in one order first.
  // The sort comes after the clock is read and is not charged to the search.
  sortRects(found);
  return found;
}

std::vector<cv::Rect> engineRects(const CascadeModel& m, const cv::Mat& image, int neighbours,
                                  const cv::Size& minSize, Timed* t) {
  const double start = processorSeconds();
  std::vector<cv::Rect> found = cascadeSearch(m, image, 1.1, neighbours, minSize, cv::Size());
  t->engine += processorSeconds() - start;
  sortRects(found);
  return found;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool candidates = false;
  // The flag counts only as the last argument. Placed before CLIP it stays in the list, which then
  // has two entries and ends in the usage message.
  if (!args.empty() && args.back() == "--candidates") {
    candidates = true;
    args.pop_back();
  }
  if (args.size() != 1 && args.size() != 3) {
    std::cerr << "usage: cascade_bench CLIP [FIRST LAST] [--candidates]\n";
    return 2;
  }
  if (!cascadeEngineAvailable()) {
    std::cerr << "the engine cannot run here (no AVX2, or a library other than 4.6)\n";
    return 2;
  }
  const int first = args.size() == 3 ? std::stoi(args[1]) : 0;
  // Without a range, 1 << 30 serves as no limit: the loop then ends when the clip has no more
  // frames.
  const int last = args.size() == 3 ? std::stoi(args[2]) : 1 << 30;
  FaceCascades cascades;
  std::string err;
  if (!loadFaceCascades(&cascades, {".", VISTREL_DATA_DIR}, &err)) {
    std::cerr << err << "\n";
    return 1;
  }
  cv::VideoCapture cap(args[0], cv::CAP_FFMPEG);
  if (!cap.isOpened()) {
    std::cerr << "Video cannot be opened: " << args[0] << "\n";
    return 1;
  }
  // Same order as cascades.models, so one index picks the library's and the engine's form of a
  // cascade; 2 to 5 are the feature cascades.
  cv::CascadeClassifier* libraries[6] = {&cascades.frontal,    &cascades.profile, &cascades.eye,
                                         &cascades.eyeglasses, &cascades.mouth,   &cascades.nose};

  Timed whole, features[4];
  int frames = 0, differing = 0, faceCount = 0;
  size_t rawCompared = 0;
  cv::Mat frame;
  // k is tested before the read, so frame LAST is never decoded. Frames before FIRST are decoded
  // and dropped, because the clip is read in sequence: 10 12 measures frames 10 and 11.
  for (int k = 0; k < last && cap.read(frame); ++k) {
    if (k < first) continue;
    ++frames;
    cv::Mat gray, mirrored, left, right;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(gray, gray);
    cv::flip(gray, mirrored, 1);
    // Whole-number halves: a width of 641 gives 320. The same centre must go to rotatedRectToFrame
    // below, or the faces land in the wrong place.
    const cv::Point2f centre(static_cast<float>(gray.cols / 2), static_cast<float>(gray.rows / 2));
    cv::warpAffine(gray, right, cv::getRotationMatrix2D(centre, 20, 1.0), gray.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::warpAffine(gray, left, cv::getRotationMatrix2D(centre, -20, 1.0), gray.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

    bool same = true;
    std::vector<cv::Rect> faces;
    // Each image is paired with the angle it was turned by; these must match the
    // getRotationMatrix2D calls above.
    const std::pair<const cv::Mat*, double> searched[4] = {
        {&gray, 0}, {&mirrored, 0}, {&left, -20}, {&right, 20}};
    for (const auto& [image, angle] : searched) {
      const std::vector<cv::Rect> lib = libraryRects(cascades.frontal, *image, 21, {10, 10}, &whole);
      const std::vector<cv::Rect> own =
          engineRects(cascades.models[0], *image, 21, {10, 10}, &whole);
      same = same && lib == own;
      // Faces come from the library's list alone, so both sides search the same regions for
      // features even when their frontal results differ. A face found in several images is kept
      // each time and searched again.
      for (const cv::Rect& r : lib) {
        // The mirror also has angle 0, so it is recognised by its address, not by its angle.
        if (image == &mirrored) {
          faces.push_back(mirrorRect(r, gray.cols));
        } else if (angle != 0) {
          const cv::Rect placed = rotatedRectToFrame(r, centre, angle, gray.size());
          // A rectangle that comes back empty is dropped, so no feature search runs on it.
          if (!placed.empty()) faces.push_back(placed);
        } else {
          faces.push_back(r);
        }
      }
    }
    same = same && libraryRects(cascades.profile, gray, 21, {10, 10}, &whole) ==
                       engineRects(cascades.models[1], gray, 21, {10, 10}, &whole);
    faceCount += static_cast<int>(faces.size());
    for (const cv::Rect& r : faces) {
      // A view into gray, not a copy; r must lie inside the frame.
      const cv::Mat face = gray(r);
      for (int i = 0; i < 4; ++i) {
        const std::vector<cv::Rect> lib = libraryRects(*libraries[2 + i], face, 3, {}, &features[i]);
        // Where the engine cannot use a cascade there is nothing to compare, and
        // features[i].engine stays 0.
        if (cascadeEngineUsable(cascades.models[2 + i]))
          same = same && lib == engineRects(cascades.models[2 + i], face, 3, {}, &features[i]);
      }
    }
    if (candidates) {
      for (const cv::Mat* image : {&gray, &mirrored, &left, &right}) {
        std::vector<cv::Rect> lib;
        // Called directly, not through libraryRects, so this extra search does not enter the
        // timings.
        cascades.frontal.detectMultiScale(*image, lib, 1.1, 0, 0, {10, 10}, cv::Size());
        std::vector<cv::Rect> own;
        // Candidates are cut to the image and dropped if nothing is left: in an image 640 wide,
        // one at x = 600 with width 50 becomes 40 wide.
        for (const cv::Rect& r : cascadeCandidates(cascades.models[0], *image, 1.1, {10, 10}, {}))
          if (!(r & cv::Rect(0, 0, image->cols, image->rows)).empty())
            own.push_back(r & cv::Rect(0, 0, image->cols, image->rows));
        sortRects(lib);
        sortRects(own);
        same = same && lib == own;
        rawCompared += lib.size();
      }
    }
    if (!same) {
      ++differing;
      std::printf("frame %d: rectangles differ\n", k);
    }
  }
  // Also guards the divisions by frames below.
  if (frames == 0) {
    std::cerr << "no frame read\n";
    return 1;
  }
  std::printf("%d frames, %.2f frontal faces per frame, %d frames differing%s\n", frames,
              static_cast<double>(faceCount) / frames, differing,
              candidates ? (", candidates compared: " + std::to_string(rawCompared)).c_str() : "");
  std::printf("%-32s %14s %14s %8s\n", "processor ms per frame", "library", "engine", "ratio");
  const char* names[4] = {"eyes in faces", "eyeglasses in faces", "mouths in faces",
                          "noses in faces"};
  std::printf("%-32s %14.1f %14.1f %8.2f\n", "whole-frame searches (5)",
              1000 * whole.library / frames, 1000 * whole.engine / frames,
              whole.library / whole.engine);
  // Starts from the whole-frame totals; the loop adds the four feature searches.
  Timed all = whole;
  for (int i = 0; i < 4; ++i) {
    const bool engine = cascadeEngineUsable(cascades.models[2 + i]);
    // A cascade the engine leaves to the library costs the library's time.
    const double own = engine ? features[i].engine : features[i].library;
    all.library += features[i].library;
    all.engine += own;
    // For a cascade left to the library both columns are equal and the ratio is 1.00. With no time
    // measured, as when no face was found, it prints 0.00.
    std::printf("%-32s %14.1f %14.1f %8.2f\n", names[i], 1000 * features[i].library / frames,
                1000 * own / frames, own > 0 ? features[i].library / own : 0.0);
  }
  std::printf("%-32s %14.1f %14.1f %8.2f\n", "all searches", 1000 * all.library / frames,
              1000 * all.engine / frames, all.library / all.engine);
  return differing == 0 ? 0 : 1;
}

}  // namespace

}  // namespace vistrel

int main(int argc, char** argv) { return vistrel::run(argc, argv); }
