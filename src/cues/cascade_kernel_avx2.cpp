// Compiled with -mavx2 only (no FMA): each lane does the library's arithmetic,
// a product and a sum rounded one after the other.
#if defined(__x86_64__)

#include <immintrin.h>

#include "cues/cascade_kernel.h"

namespace vistrel {

namespace cascade_kernel::avx2 {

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
// windows at once, then all eight walk down together, each its own way; the
// leaf each reaches is added to its stage sum in double, tree after tree.
inline unsigned treeStagePasses(const Cascade& c, const Stage& stage, const int* p, __m256 vnf) {
  __m256 below[kMostTreeNodes];
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  for (int ti = stage.first; ti < stage.first + stage.count; ++ti) {
    const Tree& t = c.trees[ti];
    const Stump* nodes = c.stumps.data() + t.firstNode;
    for (int k = 0; k < t.nodeCount; ++k)
      below[k] = _mm256_cmp_ps(featureValue(nodes[k], p, vnf), _mm256_set1_ps(nodes[k].threshold),
                               _CMP_LT_OQ);
    // Every window starts at node 0; then idx > 0 is the node a window is
    // at, idx <= 0 the leaf -idx it reached.
    const auto childOf = [&](int k) {
      return _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(nodes[k].right)),
                           _mm256_castsi256_ps(_mm256_set1_epi32(nodes[k].left)), below[k]));
    };
    __m256i idx = childOf(0);
    const __m256i zero = _mm256_setzero_si256();
    while (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(idx, zero))) != 0) {
      __m256i next = idx;
      for (int k = 1; k < t.nodeCount; ++k) {
        const __m256i at = _mm256_cmpeq_epi32(idx, _mm256_set1_epi32(k));
        next = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(next), _mm256_castsi256_ps(childOf(k)), _mm256_castsi256_ps(at)));
      }
      idx = next;
    }
    __m256 leaf = _mm256_setzero_ps();
    for (int j = 0; j <= t.nodeCount; ++j) {
      const __m256i at = _mm256_cmpeq_epi32(idx, _mm256_set1_epi32(-j));
      leaf = _mm256_blendv_ps(leaf, _mm256_set1_ps(c.leaves[t.firstLeaf + j]),
                              _mm256_castsi256_ps(at));
    }
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
  }
  const __m256d threshold = _mm256_set1_pd(stage.threshold);
  const unsigned rejected =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(lo, threshold, _CMP_LT_OQ))) |
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(hi, threshold, _CMP_LT_OQ))) << 4;
  return ~rejected & 0xffu;
}

inline unsigned stagePasses(const Cascade& c, int si, const int* p, __m256 vnf) {
  const Stage& stage = c.stages[si];
  return c.stumpsOnly ? stumpStagePasses(c.stumps.data() + stage.first, stage, p, vnf)
                      : treeStagePasses(c, stage, p, vnf);
}

}  // namespace

int scanRow(const Cascade& cascade, const int* base, const float* vnf, const unsigned char* ok,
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

}  // namespace cascade_kernel::avx2

}  // namespace vistrel

#endif  // __x86_64__
