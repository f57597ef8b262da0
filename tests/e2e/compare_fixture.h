#pragma once

// A small dataset for comparing models, written to a folder: three videos of
// a few 48 x 32 frames, three viewers each whose fixations follow a moving
// object, as per-video fixation tables (frame, x, y, subject) and as fixation
// maps in the dataset layout; three models of different quality.
//   ROOT/tables/<video>.csv          ROOT/maps/<video>/fixation/0001.png ...
//   ROOT/models/<model>/<video>/0001.png ...

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "eval_support.h"

namespace vistrel {
namespace testing_support {

struct ComparisonDataset {
  std::vector<std::string> videos = {"clip1", "clip2", "clip3"};
  std::vector<std::string> models = {"tracker", "edges", "noise"};
  cv::Size size{48, 32};
  int frames = 6;
  int viewers = 3;
};

// The object's place on frame k of video v.
inline cv::Point2d comparisonObject(const ComparisonDataset& d, int v, int k) {
  const double t = k / double(d.frames);
  return {d.size.width * (0.25 + 0.5 * t), d.size.height * (0.5 + 0.25 * std::sin(4 * t + v))};
}

inline void writeComparisonDataset(const std::string& root, const ComparisonDataset& d = {}) {
  for (const char* dir : {"", "/tables", "/maps", "/models"}) mkdir((root + dir).c_str(), 0755);
  cv::RNG rng(11);
  for (size_t v = 0; v < d.videos.size(); ++v) {
    const std::string& video = d.videos[v];
    std::ofstream table(root + "/tables/" + video + ".csv");
    table << "frame,x,y,subject\n";
    DrawnVideo drawn;
    drawn.size = d.size;
    for (int k = 0; k < d.frames; ++k) {
      const cv::Point2d object = comparisonObject(d, static_cast<int>(v), k);
      std::vector<cv::Point> all;
      for (int s = 0; s < d.viewers; ++s) {
        if (k == 2 && s > 0) continue;  // one frame seen by one viewer only
        for (int j = 0; j < 2; ++j) {
          const bool away = rng.uniform(0.0, 1.0) < 0.2;
          const double x =
              away ? rng.uniform(0.0, double(d.size.width))
                   : std::min(std::max(object.x + rng.gaussian(3), 0.0), d.size.width - 0.5);
          const double y =
              away ? rng.uniform(0.0, double(d.size.height))
                   : std::min(std::max(object.y + rng.gaussian(3), 0.0), d.size.height - 0.5);
          table << k + 1 << "," << x << "," << y << ",viewer" << s << "\n";
          all.push_back(
              cv::Point(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))));
        }
      }
      drawn.points.push_back(all);
    }
    writeMaps(root + "/maps/" + video, {}, datasetName);
    writeMaps(root + "/maps/" + video + "/fixation", fixationImages(drawn), datasetName);
    for (size_t m = 0; m < d.models.size(); ++m) {
      std::vector<cv::Mat> maps;
      for (int k = 0; k < d.frames; ++k) {
        cv::Mat map = cv::Mat::zeros(d.size, CV_8UC1);
        if (m == 0) {
          cv::circle(map, comparisonObject(d, static_cast<int>(v), k), 6, cv::Scalar(255), -1);
          cv::GaussianBlur(map, map, cv::Size(0, 0), 3);
        } else if (m == 1) {
          // Half right: the object on even frames, a corner on odd ones.
          const cv::Point2d at =
              k % 2 ? cv::Point2d(4, 4) : comparisonObject(d, static_cast<int>(v), k);
          cv::circle(map, at, 8, cv::Scalar(200), -1);
          cv::GaussianBlur(map, map, cv::Size(0, 0), 4);
        } else {
          cv::RNG noise(static_cast<uint64_t>(100 * v + k));
          noise.fill(map, cv::RNG::UNIFORM, 0, 256);
          cv::GaussianBlur(map, map, cv::Size(0, 0), 2);
        }
        maps.push_back(map);
      }
      mkdir((root + "/models/" + d.models[m]).c_str(), 0755);
      writeMaps(root + "/models/" + d.models[m] + "/" + video, maps, datasetName);
    }
  }
}

}  // namespace testing_support
}  // namespace vistrel
