#pragma once

// The face cue's own evaluation of Haar cascades: the searches of the
// library's CascadeClassifier::detectMultiScale (OpenCV 4.6), with every
// candidate window scored by the library's own arithmetic, eight neighbouring
// windows per AVX2 instruction. Rectangles are the library's, bit for bit; a
// processor without AVX2, any other library version, or a cascade of trees
// makes the caller use the library's call instead (see cascadeEngineUsable).
// Includes only the library and the standard library.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simd/simd.h"

namespace vistrel {

// A boosted cascade of decision trees over Haar features, as the library
// reads it from a cascade file (the old file format is carried over to the
// new one as the library's loader does). Most cascades hold stumps, trees of
// one node.
struct CascadeModel {
  struct Feature {
    cv::Rect rect[3];
    float weight[3] = {0, 0, 0};
    bool tilted = false;
  };
  // A node's children: > 0 another node of its tree, <= 0 the leaf -child.
  struct Node {
    int left = 0, right = -1, feature = 0;
    float threshold = 0;
  };
  struct Tree {
    int firstNode = 0, nodeCount = 1, firstLeaf = 0;
  };
  struct Stage {
    int first = 0, count = 0;  // its trees
    float threshold = 0;       // the file's threshold less 1e-5, as the library keeps it
  };
  cv::Size window;
  std::vector<Feature> features;
  std::vector<Node> nodes;
  std::vector<float> leaves;
  std::vector<Tree> trees;
  std::vector<Stage> stages;
  bool hasTilted = false;
  int mostNodes = 0;  // in one tree; 1 for a cascade of stumps
  // False when the engine cannot evaluate this cascade (trees of the old file
  // format, trees of more than 64 nodes or whose nodes point back up); `why`
  // then says what it holds.
  bool evaluable = false;
  std::string why;
};

// Reads a cascade file. Returns false and fills err when the file cannot be
// read or holds no Haar cascade the library would load.
bool loadCascadeModel(const std::string& path, CascadeModel* model, std::string* err);

// True when the engine's AVX2 scan runs here (the processor has AVX2 and
// VISTREL_CPU does not force the plain forms: simd/simd.h) and the library is
// the 4.6 whose evaluation the engine reproduces. Otherwise the library's
// own detector is the plain form.
bool cascadeEngineAvailable();
// For tests: the form the engine's scan runs now (plain: the library's).
simd::Choice cascadeEngineChoice();

// True when cascadeSearch may be used for this model.
inline bool cascadeEngineUsable(const CascadeModel& model) {
  return model.evaluable && cascadeEngineAvailable();
}

// The rectangles detectMultiScale(image, found, scaleFactor, minNeighbors, 0,
// minSize, maxSize) returns, in the order (scale, row, column) of the scan
// before grouping (the library's own order depends on its threads).
// REQUIRES: cascadeEngineUsable(model); image 8-bit, one channel;
// scaleFactor > 1.
std::vector<cv::Rect> cascadeSearch(const CascadeModel& model, const cv::Mat& image,
                                    double scaleFactor, int minNeighbors, const cv::Size& minSize,
                                    const cv::Size& maxSize);

// For tests and benchmarks: the candidate windows before grouping, in scan
// order (what the library gathers when minNeighbors is 0, before clipping).
std::vector<cv::Rect> cascadeCandidates(const CascadeModel& model, const cv::Mat& image,
                                        double scaleFactor, const cv::Size& minSize,
                                        const cv::Size& maxSize);

}  // namespace vistrel
