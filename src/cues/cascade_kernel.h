#pragma once

// The inner loop of the cascade engine (cascade_engine.h): stumps laid out for
// one pyramid level and the scan of one row of windows. Used only by
// cascade_engine.cpp and its AVX2 translation unit.

#include <vector>

namespace vistrel {

namespace cascade_kernel {

// One node of a tree with its feature's corners as offsets from a window's
// top-left corner in the level's integral plane.
struct Stump {
  int ofs[3][4];
  float weight[3];
  float threshold;
  int left, right;            // > 0 a node of the tree, <= 0 the tree's leaf -child
  int rects;                  // 3 when the third rectangle has a weight, else 2
  float leftLeaf, rightLeaf;  // the leaves of a stump
};

// Trees of more nodes are left to the library.
inline constexpr int kMostTreeNodes = 64;

struct Tree {
  int firstNode, nodeCount, firstLeaf;
};

struct Stage {
  int first, count;  // trees
  double threshold;
};

struct Cascade {
  std::vector<Stump> stumps;  // the nodes of all trees
  std::vector<float> leaves;
  std::vector<Tree> trees;
  std::vector<Stage> stages;
  bool stumpsOnly = true;  // every tree one node, leaves left and right
};

// Scores windows 0..n-1 of one row, window j reading the plane at base + j:
// vnf[j] is its variance normalisation factor and ok[j] is 0 where the
// window's variance keeps it from being evaluated. Applies the scan's rule
// that a window rejected by the first stage makes the scan skip the next one.
// Writes the j of every window that passes all stages into passed, in order,
// and returns their number.
// REQUIRES: vnf, ok readable up to index n + 7; the plane readable at every
// offset of every stump from base + j for j < n + 7.
// The AVX2 form, in builds with vector code (cascade_kernel_avx2.cpp).
namespace avx2 {
int scanRow(const Cascade& cascade, const int* base, const float* vnf, const unsigned char* ok,
            int n, int* passed);
}  // namespace avx2

}  // namespace cascade_kernel

}  // namespace vistrel
