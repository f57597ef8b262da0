#pragma once

// Small videos of saliency maps and fixations, drawn in the tests, with the
// scores the definitions give for them.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "results/run_summary.h"
#include "results/score_table.h"

namespace vistrel {
namespace testing_support {

// A video as a dataset holds it: per frame the fixation points and a model's
// prediction (8-bit grey).
struct DrawnVideo {
  cv::Size size;
  std::vector<std::vector<cv::Point>> points;
  std::vector<cv::Mat> prediction;
};

// Draws a video of the given number of frames: a few fixations a frame
// (frame 1 has none), and a prediction that is bright near most of them, over
// a noisy background.
inline DrawnVideo drawVideo(int frames, cv::Size size, uint64_t seed) {
  DrawnVideo v;
  v.size = size;
  cv::RNG rng(seed);
  for (int k = 0; k < frames; ++k) {
    std::vector<cv::Point> points;
    const int count = k == 1 ? 0 : 2 + rng.uniform(0, 5);
    for (int i = 0; i < count; ++i)
      points.push_back({rng.uniform(0, size.width), rng.uniform(0, size.height)});
    cv::Mat S(size, CV_8UC1);
    rng.fill(S, cv::RNG::UNIFORM, 0, 90);
    for (size_t i = 0; i + 1 < points.size(); ++i)
      cv::circle(S, points[i], size.width / 8, cv::Scalar(150 + 20 * static_cast<int>(i)), -1);
    cv::GaussianBlur(S, S, cv::Size(5, 5), 0);
    v.points.push_back(points);
    v.prediction.push_back(S);
  }
  return v;
}

// "0001.png": a frame's file name as the video datasets give it (1-based).
inline std::string datasetName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d.png", k + 1);
  return name;
}

// Writes maps[k] to folder/prefix + name(k), creating the folder.
template <typename Name>
void writeMaps(const std::string& folder, const std::vector<cv::Mat>& maps, Name name,
               const std::string& prefix = "") {
  mkdir(folder.c_str(), 0755);
  for (size_t k = 0; k < maps.size(); ++k)
    cv::imwrite(folder + "/" + prefix + name(static_cast<int>(k)), maps[k]);
}

// Writes frames (one frame: an H x W array; several: T x H x W) as a NumPy
// .npy file, version 1.0, as numpy.save writes it. descr overrides the type
// written in the header (for refusals).
inline void writeNpy(const std::string& path, const std::vector<cv::Mat>& frames,
                     std::string descr = "") {
  const cv::Mat& first = frames[0];
  if (descr.empty())
    descr = first.depth() == CV_8U    ? "|u1"
            : first.depth() == CV_16U ? "<u2"
            : first.depth() == CV_32F ? "<f4"
                                      : "<f8";
  std::string shape = std::to_string(first.rows) + ", " + std::to_string(first.cols);
  if (frames.size() > 1) shape = std::to_string(frames.size()) + ", " + shape;
  std::string dict =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + shape + "), }";
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  std::ofstream out(path, std::ios::binary);
  out << "\x93NUMPY" << '\x01' << '\x00' << static_cast<char>(dict.size() & 0xFF)
      << static_cast<char>(dict.size() >> 8) << dict;
  for (const cv::Mat& m : frames)
    for (int y = 0; y < m.rows; ++y)
      out.write(reinterpret_cast<const char*>(m.ptr(y)), m.cols * m.elemSize());
}

// Writes an 8-bit grey-and-alpha PNG (colour type 4) of the filtered rows
// raw (a 0 filter byte, then grey and alpha per pixel), stored without
// compression. The library writes no such file.
inline bool writeGreyAlphaPng(const std::string& path, uint32_t width, uint32_t height,
                              const std::vector<uchar>& raw) {
  const auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  uint32_t a = 1, b = 0;
  for (uchar v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  const uint16_t n = static_cast<uint16_t>(raw.size());
  std::string zlib = std::string("\x78\x01\x01", 3) + static_cast<char>(n & 0xFF) +
                     static_cast<char>(n >> 8) + static_cast<char>(~n & 0xFF) +
                     static_cast<char>((~n >> 8) & 0xFF) + std::string(raw.begin(), raw.end()) +
                     be32(b << 16 | a);
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x04\0\0\0", 5);
  std::ofstream out(path, std::ios::binary);
  out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", zlib)
      << chunk("IEND", "");
  return static_cast<bool>(out);
}

// The shell words that bound the memory of the command after them to about
// megabytes MB.
inline std::string memoryLimit(int megabytes) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of shadow address space, which
  // ulimit -v forbids: its own allocation limit bounds the heap instead.
  return "ASAN_OPTIONS=\"$ASAN_OPTIONS:malloc_limit_mb=" + std::to_string(megabytes) + "\" ";
#else
  return "ulimit -v " + std::to_string(megabytes * 1000) + "; ";
#endif
}

// A CSV of vistrel-eval without its last column, the file of each row's
// prediction: the rows as Vistrel writes them.
inline std::string withoutFileColumn(const std::string& csv) {
  std::string out;
  size_t begin = 0;
  while (begin < csv.size()) {
    size_t end = csv.find('\n', begin);
    if (end == std::string::npos) end = csv.size();
    const std::string line = csv.substr(begin, end - begin);
    out += line.substr(0, line.rfind(',')) + "\n";
    begin = end + 1;
  }
  return out;
}

// The fixation maps of a video as datasets store them: 255 at every fixation.
inline std::vector<cv::Mat> fixationImages(const DrawnVideo& v) {
  std::vector<cv::Mat> maps;
  for (const auto& points : v.points) maps.push_back(fixationMap(points, v.size) * 255);
  return maps;
}

// Density maps made from a video's fixations with sigma.
inline std::vector<cv::Mat> densityImages(const DrawnVideo& v, double sigma) {
  std::vector<cv::Mat> maps;
  for (const auto& points : v.points)
    maps.push_back(densityMap(fixationMap(points, v.size), sigma));
  return maps;
}

// The CSV the definitions give for frames 0 .. frames - 1 of a video (all of
// them by default), its prediction read as it was drawn, its density from
// the given maps or else made from the fixations with sigma.
inline std::string expectedCsv(const DrawnVideo& v, uint64_t seed, bool jitter, double sigma,
                               const std::vector<cv::Mat>& densities = {}, int frames = -1) {
  if (frames < 0) frames = static_cast<int>(v.points.size());
  const VideoFixations fixations(
      std::vector<std::vector<cv::Point>>(v.points.begin(), v.points.begin() + frames), v.size);
  std::string csv = metricsCsvHeader() + "\n";
  for (int k = 0; k < frames; ++k) {
    const cv::Mat fix = fixations.fixationMap(k);
    const cv::Mat density = densities.empty() ? densityMap(fix, sigma) : densities[k];
    const FrameScores s = scoreFrame(v.prediction[k], fix, density,
                                     fixations.otherFixationUnion(k, seed), seed, k, jitter);
    csv += metricsCsvRow(k, s) + "\n";
  }
  return csv;
}

// A CSV of expectedCsv (rows numbered from 0) with row i numbered numbers[i]:
// the numbers of the ground-truth frames they were scored against.
std::string renumbered(const std::vector<int>& numbers, const std::string& csv) {
  std::istringstream in(csv);
  std::string line, out;
  std::getline(in, line);
  out = line + "\n";
  for (size_t i = 0; std::getline(in, line); ++i)
    out += std::to_string(numbers.at(i)) + line.substr(line.find(',')) + "\n";
  return out;
}

// The same with the rows numbered from `first`.
std::string numberedFrom(int first, const std::string& csv) {
  std::vector<int> numbers;
  for (size_t i = 0; i + 1 < static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')); ++i)
    numbers.push_back(first + static_cast<int>(i));
  return renumbered(numbers, csv);
}

}  // namespace testing_support
}  // namespace vistrel
