#include "simd/simd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "colour/histogram.h"
#include "colour/lab.h"
#include "colour/palette.h"
#include "cue_blur.h"
#include "cues/cascade_engine.h"
#include "cues/farneback.h"
#include "evaluation/judd_jitter.h"
#include "evaluation/saliency_metrics.h"
#include "evaluation/similarity_overlap.h"
#include "test_support.h"

namespace vistrel {

namespace {

using simd::Form;

}  // namespace

namespace simd {
void PrintTo(Form form, std::ostream* os) { *os << name(form); }
}  // namespace simd

namespace {

// Every kernel with a vector form, and the widest form it has in a build
// with vector code on x86-64.
struct KernelCase {
  std::function<std::vector<simd::Choice>()> choices;
  Form widest;
};
const std::vector<KernelCase>& kernels() {
  static const std::vector<KernelCase> k = {
      {judd_jitter::choices, Form::avx2},
      {[] { return std::vector<simd::Choice>{labChoice()}; }, Form::avx2},
      {[] { return std::vector<simd::Choice>{paletteChoice()}; }, Form::avx2},
      {[] { return std::vector<simd::Choice>{histogramChoice()}; }, Form::sse2},
      {[] { return std::vector<simd::Choice>{cueBlurChoice()}; }, Form::avx2},
      {[] { return std::vector<simd::Choice>{cascadeEngineChoice()}; }, Form::avx2},
      {[] { return std::vector<simd::Choice>{farnebackChoice()}; }, Form::avx2},
      {[] { return std::vector<simd::Choice>{similarity_overlap::choice()}; }, Form::sse2},
  };
  return k;
}

// Restores the detected setting after each test.
class Dispatch : public testing::Test {
 protected:
  void TearDown() override { simd::restoreDetected(); }
};

// Under every processor and switch, each kernel runs the widest form it has
// that the setting allows, and its calls take that form's function.
TEST_F(Dispatch, EveryKernelRunsTheWidestFormTheSettingAllows) {
  struct Case {
    Form processor;
    bool plainForced;
    Form widest;  // what the kernels may take in a build with x86-64 vector code
  };
  const Case cases[] = {
      {Form::avx2, false, Form::avx2},   {Form::avx2, true, Form::plain},
      {Form::sse2, false, Form::sse2},   {Form::sse2, true, Form::plain},
      {Form::plain, false, Form::plain}, {Form::plain, true, Form::plain},
  };
  for (const Case& c : cases) {
    simd::setCurrent({c.processor, c.plainForced});
    const Form allowed = VISTREL_SIMD_X86 ? c.widest : Form::plain;
    EXPECT_EQ(simd::widest(), allowed);
    for (const KernelCase& k : kernels())
      for (const simd::Choice& choice : k.choices()) {
        const std::string where = std::string(choice.kernel) + ", processor " +
                                  simd::name(c.processor) + (c.plainForced ? ", plain forced" : "");
        EXPECT_EQ(choice.widestForm, VISTREL_SIMD_X86 ? k.widest : Form::plain) << where;
        // Each kernel has one vector form: it runs that or the plain one.
        const Form expected = choice.widestForm <= allowed ? choice.widestForm : Form::plain;
        EXPECT_EQ(choice.runs, expected) << where;
      }
  }
}

// The switch forces the plain forms and lifting it restores the processor's.
TEST_F(Dispatch, ForcePlainKeepsTheProcessorsAnswer) {
  const simd::Setting detected = simd::detected();
  simd::forcePlain(true);
  EXPECT_EQ(simd::widest(), Form::plain);
  EXPECT_EQ(simd::current().processor, detected.processor);
  EXPECT_EQ(labChoice().runs, Form::plain);
  simd::forcePlain(false);
  EXPECT_EQ(simd::current().plainForced, false);
  EXPECT_EQ(simd::widest(), VISTREL_SIMD_X86 ? detected.processor : Form::plain);
}

// VISTREL_CPU=plain forces the plain forms; any other value, or none, leaves
// the processor's choice.
TEST_F(Dispatch, OnlyVistrelCpuPlainForcesThePlainForms) {
  const struct {
    const char* value;
    bool plain;
  } cases[] = {{"plain", true}, {nullptr, false}, {"", false}, {"avx2", false}, {"PLAIN", false}};
  for (const auto& c : cases) {
    const simd::Setting s = simd::settingFrom(Form::avx2, c.value);
    EXPECT_EQ(s.plainForced, c.plain) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(s.processor, Form::avx2);
  }
  const char* env = std::getenv("VISTREL_CPU");
  EXPECT_EQ(simd::detected().plainForced, env != nullptr && std::strcmp(env, "plain") == 0);
}

// The CPU check agrees with what the kernel reports of this processor.
TEST_F(Dispatch, CpuCheckAgreesWithTheProcessorsFlags) {
#if VISTREL_SIMD_X86
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool avx2 = false, found = false;
  while (!found && std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0) {
      found = true;
      avx2 = (line + " ").find(" avx2 ") != std::string::npos;
    }
  if (!found) GTEST_SKIP() << "no /proc/cpuinfo flags here";
  EXPECT_EQ(simd::detected().processor, avx2 ? Form::avx2 : Form::sse2);
#else
  EXPECT_EQ(simd::detected().processor, Form::plain);
#endif
}

// The SSE2 kernels against their plain forms on real frames (the other
// kernels' tests compare theirs): the histogram's channel ranges through
// calculateHistogram on whole frames and on views (rows apart, odd widths),
// and SIM's overlap of a real-valued map, an odd width leaving a last pixel.
TEST(VectorForms, HistogramAndSimilarityAsTheirPlainFormsOnRealFrames) {
  const cv::Mat megamind = testing_support::sampleFrame("Megamind.avi", 150);
  const std::vector<cv::Mat> frames = {megamind, testing_support::sampleFrame("vtest.avi", 40),
                                       testing_support::sampleFrame("tree.avi", 20),
                                       megamind(cv::Rect(13, 7, 301, 200)),
                                       megamind(cv::Rect(301, 251, 17, 3))};
  cv::Mat squares;
  fillSquares(squares, 2048);
  int n = 0;
  for (const cv::Mat& frame : frames) {
    BinStatistics forms[2];
    for (const bool plain : {false, true})
      testing_support::withForms(plain, [&] { forms[plain] = calculateHistogram(frame, squares); });
    EXPECT_EQ(forms[0].LL, forms[1].LL) << "frame " << n;
    EXPECT_EQ(forms[0].AA, forms[1].AA) << "frame " << n;
    EXPECT_EQ(forms[0].BB, forms[1].BB) << "frame " << n;
    EXPECT_EQ(cv::norm(forms[0].histogramIndex, forms[1].histogramIndex, cv::NORM_INF), 0)
        << "frame " << n;

    // A map of real values from the frame's grey levels, scored against a
    // density from another of its channels.
    cv::Mat grey, real, density;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(real, CV_64F, 1 / 7.0, 0.3);
    cv::extractChannel(frame, density, 2);
    double scores[2];
    for (const bool plain : {false, true})
      testing_support::withForms(plain, [&] { scores[plain] = sim(real, density); });
    if (frame.total() > 100) {  // the tiny one may be flat
      EXPECT_GT(scores[0], 0) << "frame " << n;
    }
    EXPECT_EQ(std::memcmp(&scores[0], &scores[1], sizeof(double)), 0)
        << "frame " << n << ": " << scores[0] << " against " << scores[1];
    ++n;
  }
}

}  // namespace

}  // namespace vistrel
