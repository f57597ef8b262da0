// Compiled with -mavx2 only (no FMA): each lane does the library's arithmetic,
// a product and a sum rounded one after the other.
#include <immintrin.h>

#include "cues/cascade_kernel.h"

namespace vistrel {

namespace cascade_kernel {

namespace {

// The rectangle sums of eight neighbouring windows, in 32-bit integers that
// wrap as the library's do.
inline __m256i rectSum(const int* p, const int* ofs) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ofs[0]));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ofs[1]));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ofs[2]));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ofs[3]));
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(a, b), c), d);
}

// A node's feature over eight windows: products and sums in float, in the
// library's order, then scaled by each window's variance factor.
inline __m256 featureValue(const Stump& st, const int* p, __m256 vnf) {
  __m256 f = _mm256_mul_ps(_mm256_set1_ps(st.weight[0]), _mm256_cvtepi32_ps(rectSum(p, st.ofs[0])));
  f = _mm256_add_ps(
      f, _mm256_mul_ps(_mm256_set1_ps(st.weight[1]), _mm256_cvtepi32_ps(rectSum(p, st.ofs[1]))));
  if (st.rects == 3)
    f = _mm256_add_ps(
        f, _mm256_mul_ps(_mm256_set1_ps(st.weight[2]), _mm256_cvtepi32_ps(rectSum(p, st.ofs[2]))));
  return _mm256_mul_ps(f, vnf);
}

// Bit l set when window l passes a stage of stumps. The stage sum in double.
inline unsigned stumpStagePasses(const Stump* s, const Stage& stage, const int* p, __m256 vnf) {
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  for (int i = 0; i < stage.count; ++i) {
    const Stump& st = s[i];
    const __m256 below =
        _mm256_cmp_ps(featureValue(st, p, vnf), _mm256_set1_ps(st.threshold), _CMP_LT_OQ);
    const __m256 leaf =
        _mm256_blendv_ps(_mm256_set1_ps(st.rightLeaf), _mm256_set1_ps(st.leftLeaf), below);
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
  }
  const __m256d threshold = _mm256_set1_pd(stage.threshold);
  const unsigned rejected =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(lo, threshold, _CMP_LT_OQ))) |
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(hi, threshold, _CMP_LT_OQ))) << 4;
  return ~rejected & 0xffu;
}

// The same for a stage of trees: every node's comparison for the eight
// windows at once, then each window's own way down its tree.
inline unsigned treeStagePasses(const Cascade& c, const Stage& stage, const int* p, __m256 vnf) {
  double sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  unsigned below[kMostTreeNodes];
  for (int ti = stage.first; ti < stage.first + stage.count; ++ti) {
    const Tree& t = c.trees[ti];
    const Stump* nodes = c.stumps.data() + t.firstNode;
    for (int k = 0; k < t.nodeCount; ++k)
      below[k] = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(
          featureValue(nodes[k], p, vnf), _mm256_set1_ps(nodes[k].threshold), _CMP_LT_OQ)));
    for (int l = 0; l < 8; ++l) {
      int idx = 0;
      do {
        idx = (below[idx] >> l) & 1u ? nodes[idx].left : nodes[idx].right;
      } while (idx > 0);
      sum[l] += c.leaves[t.firstLeaf - idx];
    }
  }
  unsigned passes = 0;
  for (int l = 0; l < 8; ++l)
    if (!(sum[l] < stage.threshold)) passes |= 1u << l;
  return passes;
}

inline unsigned stagePasses(const Cascade& c, int si, const int* p, __m256 vnf) {
  const Stage& stage = c.stages[si];
  return c.stumpsOnly ? stumpStagePasses(c.stumps.data() + stage.first, stage, p, vnf)
                      : treeStagePasses(c, stage, p, vnf);
}

}  // namespace

int scanRowAvx2(const Cascade& cascade, const int* base, const float* vnf, const unsigned char* ok,
                int n, int* passed) {
  const int nstages = static_cast<int>(cascade.stages.size());
  int count = 0;
  bool skipNext = false;
  for (int j0 = 0; j0 < n; j0 += 8) {
    const int lanes = n - j0 < 8 ? n - j0 : 8;
    unsigned evaluable = 0;
    for (int l = 0; l < lanes; ++l)
      if (ok[j0 + l]) evaluable |= 1u << l;
    const int* p = base + j0;
    const __m256 factor = _mm256_loadu_ps(vnf + j0);
    const unsigned first = evaluable ? stagePasses(cascade, 0, p, factor) & evaluable : 0;
    // The scan visits windows in order; one rejected by the first stage
    // (not one refused for its variance) makes it step over the next.
    unsigned active = 0;
    for (int l = 0; l < lanes; ++l) {
      if (skipNext) {
        skipNext = false;
        continue;
      }
      const unsigned bit = 1u << l;
      if (!(evaluable & bit)) continue;
      if (first & bit)
        active |= bit;
      else
        skipNext = true;
    }
    for (int si = 1; si < nstages && active; ++si) active &= stagePasses(cascade, si, p, factor);
    for (int l = 0; l < lanes; ++l)
      if (active & (1u << l)) passed[count++] = j0 + l;
  }
  return count;
}

}  // namespace cascade_kernel

}  // namespace vistrel
