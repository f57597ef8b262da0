/*
 * Converts 8-bit BGR to 8-bit Lab in integers: one table turns each byte into a linear level,
 * three weighted sums of the levels index a cube-root table, and the roots, scaled and
 * differenced, give L, a and b. The tables and the comparison with OpenCV are each computed once,
 * on first use. convertToLab needs the comparison's verdict first, and the comparison itself runs
 * convertRows, which builds the tables and picks the kernel form.
 */
#include "colour/lab.h"

#include <cstdint>
#include <opencv2/core/softfloat.hpp>
#include <opencv2/imgproc.hpp>

#include "colour/lab_kernel.h"
#include "simd/simd.h"

namespace vistrel {

namespace {

using namespace lab_kernel;

// Entries are 32 bits wide because the AVX2 form gathers them as 32-bit lanes.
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
    // The quotient is rounded to float before it is widened; dividing in double could change an
    // entry.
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
    // Entry i holds the root for the linear value i / levels. At i = 0 the linear foot gives 32768
    // * 16 / 116, stored as 4520.
    t.root[i] = cvRound(unit * (x < foot ? cv::mulAdd(x, slope, bias) : cv::cbrt(x)));
  }
  return t;
}

const LabTables& tables() {
  static const LabTables t = buildTables();
  return t;
}

const simd::Kernel<decltype(&plain::convert)> kConvert{plain::convert, nullptr,
                                                       VISTREL_SIMD_FORM(avx2::convert)};

void convertRows(const cv::Mat& bgr, cv::Mat& lab) {
  // create keeps a matrix that already has this size and type, so lab may be a view with gaps
  // between its rows; hence both matrices are tested for continuity.
  lab.create(bgr.rows, bgr.cols, CV_8UC3);
  const LabTables& t = tables();
  const auto convert = kConvert.chosen();
  // Continuous frames are one long row.
  const bool whole = bgr.isContinuous() && lab.isContinuous();
  const int rows = whole ? 1 : bgr.rows;
  const int64_t n = whole ? int64_t{bgr.rows} * bgr.cols : bgr.cols;
  for (int y = 0; y < rows; ++y)
    convert(bgr.ptr<uint8_t>(y), lab.ptr<uint8_t>(y), n, t.gamma, t.root);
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
  // Calls convertRows directly: convertToLab would re-enter the static initialisation in
  // ownLabAvailable that is waiting for this result.
  convertRows(colours, own);
  return cv::norm(library, own, cv::NORM_INF) == 0;
}

}  // namespace

namespace lab_kernel::plain {

namespace {

inline uint8_t toByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void convert(const uint8_t* src, uint8_t* dst, int64_t n, const int32_t* gamma,
             const int32_t* root) {
  for (int64_t i = 0; i < n; ++i, src += 3, dst += 3) {
    const int B = gamma[src[0]], G = gamma[src[1]], R = gamma[src[2]];
    // Adding half a unit before the shift rounds to nearest: with 12 bits, a sum of 6144 (1.5
    // units) gives index 2, and 6143 gives 1. The index must stay below kRootEntries, as nothing
    // here checks it.
    const int fX = root[(B * kToXyz[0] + G * kToXyz[1] + R * kToXyz[2] + kHalfXyz) >> kXyzBits];
    const int fY = root[(B * kToXyz[3] + G * kToXyz[4] + R * kToXyz[5] + kHalfXyz) >> kXyzBits];
    const int fZ = root[(B * kToXyz[6] + G * kToXyz[7] + R * kToXyz[8] + kHalfXyz) >> kXyzBits];
    dst[0] = toByte((kLScale * fY + kLShift + kHalfRoot) >> kRootBits);
    dst[1] = toByte((500 * (fX - fY) + kAbOffset + kHalfRoot) >> kRootBits);
    dst[2] = toByte((200 * (fY - fZ) + kAbOffset + kHalfRoot) >> kRootBits);
  }
}

}  // namespace lab_kernel::plain

simd::Choice labChoice() { return simd::choiceOf("convertToLab", kConvert); }

// The verdict holds for the whole run and comes from the kernel form chosen at the first call.
bool ownLabAvailable() {
  static const bool available = agreesWithLibrary();
  return available;
}

void convertToLabOwn(const cv::Mat& bgr, cv::Mat& lab) { convertRows(bgr, lab); }

void convertToLab(const cv::Mat& bgr, cv::Mat& lab) {
  if (!ownLabAvailable()) {
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    return;
  }
  convertRows(bgr, lab);
}

}  // namespace vistrel
