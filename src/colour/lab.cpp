#include "colour/lab.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core/softfloat.hpp>
#include <opencv2/imgproc.hpp>

namespace vistrel {

namespace {

// Fixed-point scales of the 8-bit conversion: the linear channels carry 3
// more bits than the input, the XYZ sums 12 fractional bits, the cube roots
// 15 (12 + 3).
constexpr int kGammaBits = 3;
constexpr int kXyzBits = 12;
constexpr int kRootBits = kXyzBits + kGammaBits;
constexpr int kRootEntries = 256 * 3 / 2 * (1 << kGammaBits);

// round(4096 * sRGB-to-XYZ / D65 white) per row X, Y, Z, in B, G, R order.
constexpr int kToXyz[9] = {778, 1541, 1777, 296, 2929, 871, 3575, 448, 73};

// L = 116 f(Y) - 16 and a, b around 128, scaled to 8 bits as the library does.
constexpr int kLScale = (116 * 255 + 50) / 100;
constexpr int kLShift = -((16 * 255 * (1 << kRootBits) + 50) / 100);
constexpr int kAbOffset = 128 * (1 << kRootBits);
constexpr int kHalfRoot = 1 << (kRootBits - 1);
constexpr int kHalfXyz = 1 << (kXyzBits - 1);

struct LabTables {
  int32_t gamma[256];          // linear level of each 8-bit value, in 1/8 steps
  int32_t root[kRootEntries];  // f(x) = cbrt(x) (or its linear foot), 1/32768 units
};

// The tables in the soft-float steps (and roundings) the library takes, so
// that every entry is the same integer on every machine.
LabTables buildTables() {
  using cv::softdouble;
  using cv::softfloat;
  LabTables t;
  const softdouble threshold = softdouble(809) / softdouble(20000);  // 0.04045
  const softdouble lowScale = softdouble(323) / softdouble(25);      // 12.92
  const softdouble power = softdouble(12) / softdouble(5);           // 2.4
  const softdouble shift = softdouble(11) / softdouble(200);         // 0.055
  const softfloat levels(255 * (1 << kGammaBits));
  for (int i = 0; i < 256; ++i) {
    const softdouble v = softdouble(softfloat(i) / softfloat(255));
    const softfloat linear = softfloat(
        v <= threshold ? v / lowScale : cv::pow((v + shift) / (softdouble::one() + shift), power));
    t.gamma[i] = cvRound(levels * linear);
  }
  const softfloat step = softfloat::one() / levels;
  const softfloat foot = softfloat(216) / softfloat(24389);  // (6/29)^3
  const softfloat slope = softfloat(841) / softfloat(108);   // (29/3)^3 / (29 * 4)
  const softfloat bias = softfloat(16) / softfloat(116);
  const softfloat unit(1 << kRootBits);
  for (int i = 0; i < kRootEntries; ++i) {
    const softfloat x = step * softfloat(i);
    t.root[i] = cvRound(unit * (x < foot ? cv::mulAdd(x, slope, bias) : cv::cbrt(x)));
  }
  return t;
}

const LabTables& tables() {
  static const LabTables t = buildTables();
  return t;
}

inline uint8_t toByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// n pixels, plain.
void convertPlain(const uint8_t* src, uint8_t* dst, int64_t n, const LabTables& t) {
  for (int64_t i = 0; i < n; ++i, src += 3, dst += 3) {
    const int B = t.gamma[src[0]], G = t.gamma[src[1]], R = t.gamma[src[2]];
    const int fX = t.root[(B * kToXyz[0] + G * kToXyz[1] + R * kToXyz[2] + kHalfXyz) >> kXyzBits];
    const int fY = t.root[(B * kToXyz[3] + G * kToXyz[4] + R * kToXyz[5] + kHalfXyz) >> kXyzBits];
    const int fZ = t.root[(B * kToXyz[6] + G * kToXyz[7] + R * kToXyz[8] + kHalfXyz) >> kXyzBits];
    dst[0] = toByte((kLScale * fY + kLShift + kHalfRoot) >> kRootBits);
    dst[1] = toByte((500 * (fX - fY) + kAbOffset + kHalfRoot) >> kRootBits);
    dst[2] = toByte((200 * (fY - fZ) + kAbOffset + kHalfRoot) >> kRootBits);
  }
}

// The cube root entry of one XYZ row: (B * c0 + G * c1 + R * c2 + 2048) >> 12.
__attribute__((target("avx2"))) inline __m256i rootOf(__m256i BG, __m256i R, __m256i c01,
                                                      __m256i c2, const int32_t* root) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(BG, c01), _mm256_madd_epi16(R, c2));
  const __m256i index =
      _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kHalfXyz)), kXyzBits);
  return _mm256_i32gather_epi32(root, index, 4);
}

// n pixels on AVX2, eight at a time (the rest plain): the same integers in
// 32-bit lanes. The linear levels (below 2^11) of B and G share a lane as two
// 16-bit halves, so one multiply-add gives B * c0 + G * c1; packing to 16 and
// then 8 bits saturates as the plain clamp does.
__attribute__((target("avx2"))) void convertAvx2(const uint8_t* src, uint8_t* dst, int64_t n,
                                                 const LabTables& t) {
  // Lane 0 holds pixels 0-3 from byte 0, lane 1 pixels 4-7 from byte 4 of
  // the second load (which starts at byte 8).
  const __m256i pickB =
      _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                       -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickG =
      _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1,
                       8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
  const __m256i pickR =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                       9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
  // (c0, c1) and (c2, 0) as 16-bit pairs.
  const __m256i x01 = _mm256_set1_epi32((kToXyz[1] << 16) | kToXyz[0]);
  const __m256i y01 = _mm256_set1_epi32((kToXyz[4] << 16) | kToXyz[3]);
  const __m256i z01 = _mm256_set1_epi32((kToXyz[7] << 16) | kToXyz[6]);
  const __m256i x2 = _mm256_set1_epi32(kToXyz[2]);
  const __m256i y2 = _mm256_set1_epi32(kToXyz[5]);
  const __m256i z2 = _mm256_set1_epi32(kToXyz[8]);
  const __m256i lScale = _mm256_set1_epi32(kLScale);
  const __m256i lOffset = _mm256_set1_epi32(kLShift + kHalfRoot);
  const __m256i abOffset = _mm256_set1_epi32(kAbOffset + kHalfRoot);
  const __m256i c500 = _mm256_set1_epi32(500), c200 = _mm256_set1_epi32(200);
  // Bytes L0-3 a0-3 b0-3 b0-3 of each lane back into L a b order.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4,
                                         8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8, src += 24, dst += 24) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256i B = _mm256_i32gather_epi32(t.gamma, _mm256_shuffle_epi8(bytes, pickB), 4);
    const __m256i G = _mm256_i32gather_epi32(t.gamma, _mm256_shuffle_epi8(bytes, pickG), 4);
    const __m256i R = _mm256_i32gather_epi32(t.gamma, _mm256_shuffle_epi8(bytes, pickR), 4);
    const __m256i BG = _mm256_or_si256(B, _mm256_slli_epi32(G, 16));
    const __m256i fX = rootOf(BG, R, x01, x2, t.root);
    const __m256i fY = rootOf(BG, R, y01, y2, t.root);
    const __m256i fZ = rootOf(BG, R, z01, z2, t.root);
    const __m256i L =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(fY, lScale), lOffset), kRootBits);
    const __m256i a = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fX, fY), c500), abOffset), kRootBits);
    const __m256i b = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fY, fZ), c200), abOffset), kRootBits);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(L, a), _mm256_packs_epi32(b, b));
    const __m256i lab = _mm256_shuffle_epi8(packed, order);
    const __m128i low = _mm256_castsi256_si128(lab), high = _mm256_extracti128_si256(lab, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), low);  // bytes 12-15 are pixel 4's next
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), high);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(dst + 20, &last, 4);
  }
  convertPlain(src, dst, n - i, t);
}

void convertRows(const cv::Mat& bgr, cv::Mat& lab, bool avx2) {
  lab.create(bgr.rows, bgr.cols, CV_8UC3);
  const LabTables& t = tables();
  // Continuous frames are one long row.
  const bool whole = bgr.isContinuous() && lab.isContinuous();
  const int rows = whole ? 1 : bgr.rows;
  const int64_t n = whole ? int64_t{bgr.rows} * bgr.cols : bgr.cols;
  for (int y = 0; y < rows; ++y) {
    if (avx2)
      convertAvx2(bgr.ptr<uint8_t>(y), lab.ptr<uint8_t>(y), n, t);
    else
      convertPlain(bgr.ptr<uint8_t>(y), lab.ptr<uint8_t>(y), n, t);
  }
}

// Every grey and a lattice of colours (every fifth level per channel, with
// the three channels' offsets apart) through both forms.
bool agreesWithLibrary() {
  cv::Mat colours(1, 256 + 52 * 52 * 52, CV_8UC3);
  cv::Vec3b* p = colours.ptr<cv::Vec3b>();
  for (int v = 0; v < 256; ++v) *p++ = cv::Vec3b(v, v, v);
  for (int b = 0; b < 52; ++b)
    for (int g = 0; g < 52; ++g)
      for (int r = 0; r < 52; ++r)
        *p++ = cv::Vec3b(static_cast<uchar>(5 * b), static_cast<uchar>(5 * g + 1),
                         static_cast<uchar>(5 * r + 2));
  cv::Mat library, own;
  cv::cvtColor(colours, library, cv::COLOR_BGR2Lab);
  convertRows(colours, own, labUsesAvx2());
  return cv::norm(library, own, cv::NORM_INF) == 0;
}

}  // namespace

bool labUsesAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

bool ownLabAvailable() {
  static const bool available = agreesWithLibrary();
  return available;
}

void convertToLabOwn(const cv::Mat& bgr, cv::Mat& lab, bool avx2) {
  convertRows(bgr, lab, avx2 && labUsesAvx2());
}

void convertToLab(const cv::Mat& bgr, cv::Mat& lab) {
  if (!ownLabAvailable()) {
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    return;
  }
  convertRows(bgr, lab, labUsesAvx2());
}

}  // namespace vistrel
