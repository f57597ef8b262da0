// The first frames of a video as this machine's OpenCV decodes them (through
// FFmpeg, as Vistrel reads its input), for scripts/cross-check.sh, which
// builds it for x86-64 and for arm64:
//
//   decoded_frames dump CLIP N FOLDER   frame_0.bgr ... frame_<N-1>.bgr in FOLDER,
//                                       each the frame's BGR bytes, row after row
//   decoded_frames ffv1 CLIP N OUT.avi  the same frames in a lossless FFV1 video,
//                                       which every machine decodes to these bytes
//
// Exits 1 with one line on stderr when the video does not open, has fewer than
// N frames, or a file cannot be written; 2 on a bad command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

int main(int argc, char** argv) {
  const std::string usage = "usage: decoded_frames dump|ffv1 CLIP N FOLDER|OUT.avi";
  if (argc != 5) {
    std::cerr << usage << "\n";
    return 2;
  }
  const std::string mode = argv[1], clip = argv[2], target = argv[4];
  int frames = 0;
  try {
    frames = std::stoi(argv[3]);
  } catch (const std::exception&) {
    frames = 0;
  }
  if ((mode != "dump" && mode != "ffv1") || frames <= 0) {
    std::cerr << usage << "\n";
    return 2;
  }
  try {
    cv::VideoCapture cap(clip, cv::CAP_FFMPEG);
    if (!cap.isOpened()) {
      std::cerr << "decoded_frames: cannot open " << clip << "\n";
      return 1;
    }
    cv::VideoWriter writer;
    for (int i = 0; i < frames; ++i) {
      cv::Mat frame;
      if (!cap.read(frame) || frame.empty()) {
        std::cerr << "decoded_frames: " << clip << " has only " << i << " frames\n";
        return 1;
      }
      if (mode == "dump") {
        const std::string path = target + "/frame_" + std::to_string(i) + ".bgr";
        std::ofstream out(path, std::ios::binary);
        for (int y = 0; y < frame.rows; ++y)
          out.write(frame.ptr<char>(y),
                    static_cast<std::streamsize>(frame.cols * frame.elemSize()));
        if (!out) {
          std::cerr << "decoded_frames: cannot write " << path << "\n";
          return 1;
        }
        continue;
      }
      if (!writer.isOpened() &&
          !writer.open(target, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'),
                       cap.get(cv::CAP_PROP_FPS), frame.size(), true)) {
        std::cerr << "decoded_frames: cannot write " << target << "\n";
        return 1;
      }
      writer.write(frame);
    }
  } catch (const cv::Exception& e) {
    std::cerr << "decoded_frames: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
