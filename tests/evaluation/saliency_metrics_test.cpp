#include "evaluation/saliency_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <set>

#include "evaluation/ground_truth.h"
#include "evaluation/judd_jitter.h"
#include "reference/auc_judd_reference.h"
#include "reference/score_frame_reference.h"
#include "simd/simd.h"
#include "test_support.h"

namespace vistrel {
namespace {

const double kEps = std::numeric_limits<double>::epsilon();

// An 8-bit map from its rows of values.
cv::Mat grey(const std::vector<std::vector<int>>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uchar>(y, x) = static_cast<uchar>(rows[y][x]);
  return m;
}

cv::Mat fixations(cv::Size size, const std::vector<cv::Point>& points) {
  return fixationMap(points, size);
}

// A 64 x 64 map: 255 at four fixations, 0 elsewhere (or the reverse).
struct FourFixations {
  std::vector<cv::Point> points = {{5, 7}, {40, 12}, {22, 50}, {60, 60}};
  cv::Mat fix = fixations({64, 64}, points);
  cv::Mat perfect = fix * 255;
  cv::Mat inverted = 255 - perfect;
};

FrameRng rng(int frame = 0, uint64_t seed = 0) { return FrameRng(seed, frame, FrameRng::kJudd); }

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FrameRng, DrawsDependOnSeedFrameAndStreamOnly) {
  FrameRng a(7, 3, FrameRng::kBorji), b(7, 3, FrameRng::kBorji);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next(), b.next());
  // Pinned: published scores depend on these exact draws.
  FrameRng pinned(0, 0, FrameRng::kJudd);
  const uint64_t first = pinned.next(), second = pinned.next();
  EXPECT_EQ(first, 0x26604c9094e1c653ull) << std::hex << first;
  EXPECT_EQ(second, 0xe81ae5be3b5fa4ecull) << std::hex << second;
  std::set<uint64_t> starts;
  for (uint64_t seed : {0, 1})
    for (int frame : {-1, 0, 1, 2})
      for (FrameRng::Stream s : {FrameRng::kJudd, FrameRng::kBorji, FrameRng::kShuffled})
        starts.insert(FrameRng(seed, frame, s).next());
  EXPECT_EQ(starts.size(), 24u);
}

TEST(FrameRng, UniformAndBoundedDraws) {
  FrameRng r(1, 1, FrameRng::kJudd);
  double lowest = 1, highest = 0;
  for (int i = 0; i < 10000; ++i) {
    const double u = r.uniform01();
    lowest = std::min(lowest, u), highest = std::max(highest, u);
  }
  EXPECT_GE(lowest, 0);
  EXPECT_LT(lowest, 0.01);
  EXPECT_LT(highest, 1);
  EXPECT_GT(highest, 0.99);
  for (uint64_t n : {1ull, 3ull, 1000ull, (1ull << 63) + 5}) {
    std::map<uint64_t, int> seen;
    uint64_t highest = 0;
    for (int i = 0; i < 30000; ++i) {
      const uint64_t v = r.below(n);
      ASSERT_LT(v, n);
      ++seen[v];
      highest = std::max(highest, v);
    }
    if (n <= 1000) {
      EXPECT_EQ(seen.size(), n);
    }
    EXPECT_GE(highest, n / 10 * 9);
  }
  FrameRng t(2, 0, FrameRng::kBorji);
  std::map<uint64_t, int> thirds;
  for (int i = 0; i < 30000; ++i) ++thirds[t.below(3)];
  for (const auto& [value, count] : thirds) EXPECT_NEAR(count, 10000, 300) << value;
}

TEST(AucJudd, KnownAnswers) {
  const FourFixations four;
  const cv::Mat line = grey({{0, 1, 2, 3, 4}});
  const cv::Mat constant(64, 64, CV_8UC1, cv::Scalar(90));
  struct Case {
    const char* what;
    cv::Mat S, fix;
    bool jitter;
    double expected;
  };
  const std::vector<Case> cases = {
      {"perfect map", four.perfect, four.fix, true, 1},
      // Ties among fixations: each threshold counts the other tied fixations
      // as false positives, 1 - (F - 1) / (2 (N - F)).
      {"perfect map without jitter", four.perfect, four.fix, false, 1 - 3.0 / (2 * 4092)},
      // Every threshold passes all N - F other pixels: only the first step adds.
      {"inverted map", four.inverted, four.fix, true, 1.0 / 8},
      // Thresholds 1 and 0.25: (0, 0), (0, 1/2), (2/3, 1), (1, 1).
      {"two of five", line, fixations(line.size(), {{4, 0}, {1, 0}}), false, 0.5 + 1.0 / 3},
      {"one fixation on the maximum", line, fixations(line.size(), {{4, 0}}), false, 1},
      {"duplicate points on one pixel", line, fixations(line.size(), {{4, 0}, {4, 0}}), false, 1},
      {"no fixation", line, fixations(line.size(), {}), false, NAN},
      {"every pixel a fixation", line,
       fixations(line.size(), {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}), false, NAN},
      {"constant map", constant, four.fix, false, NAN},
  };
  for (const Case& c : cases) {
    FrameRng r = rng();
    const double v = aucJudd(c.S, c.fix, c.jitter, r);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.what << ": " << v;
    } else {
      EXPECT_NEAR(v, c.expected, 1e-14) << c.what;
    }
  }
  // With jitter a constant map gets a score: the random values order it.
  FrameRng r = rng();
  const double jittered = aucJudd(constant, four.fix, true, r);
  EXPECT_GE(jittered, 0);
  EXPECT_LE(jittered, 1);
}

// Saliency-like maps of real frames: the blurred grey frame, with a few dozen
// fixations (some on one pixel, some on ties) drawn from a fixed generator.
struct RealFrame {
  cv::Mat S, fix;
};

std::vector<RealFrame> realFrames() {
  std::vector<RealFrame> frames;
  cv::RNG pick(5);
  for (int index : {10, 80, 200}) {
    cv::Mat im = testing_support::sampleFrame("Megamind.avi", index), S;
    cv::cvtColor(im, S, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(S, S, cv::Size(31, 31), 0);
    std::vector<cv::Point> points;
    for (int i = 0; i < 36; ++i)
      points.push_back({pick.uniform(0, S.cols), pick.uniform(0, S.rows)});
    points.push_back(points[3]);
    frames.push_back({S, fixationMap(points, S.size())});
  }
  return frames;
}

TEST(AucBorji, KnownAnswers) {
  const FourFixations four;
  // Fixations at 39, the rest at 31, and one pixel each at 0 and 100: rescaled
  // 0.39 against 0.31, apart only for thresholds finer than 0.1.
  cv::Mat close(64, 64, CV_8UC1, cv::Scalar(31));
  close.at<uchar>(0, 0) = 0;
  close.at<uchar>(0, 1) = 100;
  for (const cv::Point& p : four.points) close.at<uchar>(p) = 39;
  struct Case {
    const char* what;
    cv::Mat S, fix;
    double step, expected, tolerance;
  };
  // Random negatives rarely land on one of the 4 fixations among 4096 pixels.
  const std::vector<Case> cases = {
      {"perfect map", four.perfect, four.fix, 0.1, 1, 0.01},
      {"inverted map", four.inverted, four.fix, 0.1, 0, 0.01},
      {"values within one step", close, four.fix, 0.1, 0.5, 0.01},
      {"values a finer step apart", close, four.fix, 0.01, 1, 0.01},
      {"one fixation", four.perfect, fixations({64, 64}, {{5, 5}}), 0.1, NAN, 0},
      {"constant map", cv::Mat(64, 64, CV_8UC1, cv::Scalar(7)), four.fix, 0.1, NAN, 0},
  };
  for (const Case& c : cases) {
    FrameRng r(0, 0, FrameRng::kBorji);
    const double v = aucBorji(c.S, c.fix, r, 100, c.step);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.what << ": " << v;
    } else {
      EXPECT_NEAR(v, c.expected, c.tolerance) << c.what;
    }
  }
  // Each split of the perfect map scores 1 - h / (2F), h its negatives that
  // hit a fixation: the mean is a multiple of 1 / (200 F).
  FrameRng r(0, 11, FrameRng::kBorji);
  const double misses = (1 - aucBorji(four.perfect, four.fix, r)) * 200 * 4;
  EXPECT_NEAR(misses, std::round(misses), 1e-9);
}

TEST(AucShuffled, KnownAnswers) {
  const FourFixations four;
  const cv::Size size(64, 64);
  const cv::Mat elsewhere = fixations(size, {{1, 1}, {2, 30}, {50, 3}, {33, 33}, {9, 60}});
  // Bright at this frame's fixations and at two of the other frames'.
  cv::Mat centreBias = four.perfect.clone();
  centreBias.at<uchar>(1, 1) = centreBias.at<uchar>(30, 2) = 255;
  struct Case {
    const char* what;
    cv::Mat S, other;
    double expected;
  };
  const std::vector<Case> cases = {
      {"other frames' fixations all dark", four.perfect, elsewhere, 1},
      // The negatives are those two bright pixels: TPR = FPR at every threshold.
      {"other frames' fixations as bright", centreBias, fixations(size, {{1, 1}, {2, 30}}), 0.5},
      // Both of the two other pixels are taken (min(F, 2)), one bright, one dark,
      // and FPR divides by 2: (0, 0), (1/2, 1), (1, 1).
      {"fewer other pixels than fixations", centreBias, fixations(size, {{1, 1}, {9, 60}}), 0.75},
      {"no other frame", four.perfect, cv::Mat::zeros(size, CV_8UC1), NAN},
  };
  for (const Case& c : cases) {
    FrameRng r(0, 0, FrameRng::kShuffled);
    const double v = aucShuffled(c.S, four.fix, c.other, r);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.what << ": " << v;
    } else {
      EXPECT_DOUBLE_EQ(v, c.expected) << c.what;
    }
  }
}

TEST(PlainMetrics, KnownAnswers) {
  const cv::Mat ramp = grey({{0, 1, 2, 3}});
  const cv::Mat raised = grey({{10, 11, 12, 13}});
  cv::Mat lone = cv::Mat::zeros(8, 8, CV_8UC1);
  lone.at<uchar>(3, 4) = 255;
  const cv::Mat loneFix = fixations({8, 8}, {{4, 3}});
  const cv::Mat zero = grey({{0, 0, 0, 0}});
  const cv::Mat flat = grey({{7, 7, 7, 7}});
  const double nan = NAN;
  struct Case {
    const char* what;
    double value, expected;
  };
  const std::vector<Case> cases = {
      // Mean 1.5, sample deviation sqrt(5 / 3).
      {"NSS of the top of a ramp", nss(ramp, grey({{0, 0, 0, 1}})), 1.5 / std::sqrt(5.0 / 3)},
      {"NSS on one pixel pair", nss(ramp, grey({{0, 0, 1, 1}})), 1 / std::sqrt(5.0 / 3)},
      // (255 - 255/64) / (255/8).
      {"NSS of a lone peak", nss(lone, loneFix), 7.875},
      {"NSS of a constant map", nss(flat, grey({{0, 1, 0, 0}})), nan},
      {"NSS without fixations", nss(ramp, zero), nan},
      {"CC of proportional maps", cc(grey({{1, 2, 3, 4}}), grey({{2, 4, 6, 8}})), 1},
      {"CC of reversed maps", cc(grey({{1, 2, 3, 4}}), grey({{4, 3, 2, 1}})), -1},
      {"CC with two values swapped", cc(grey({{1, 2, 3, 4}}), grey({{1, 3, 2, 4}})), 0.8},
      {"CC of a constant map", cc(flat, ramp), nan},
      {"CC against a constant density", cc(ramp, flat), nan},
      // [0, 1/6, 1/3, 1/2] against [1/2, 1/3, 1/6, 0].
      {"SIM of a ramp and its reverse", sim(ramp, grey({{3, 2, 1, 0}})), 1.0 / 3},
      {"SIM after rescaling", sim(raised, grey({{3, 2, 1, 0}})), 1.0 / 3},
      {"SIM of the same shape", sim(ramp, grey({{0, 2, 4, 6}})), 1},
      {"SIM of an all-zero map", sim(zero, ramp), 0},
      {"SIM of a constant map", sim(flat, ramp), nan},
      // P = [1/4, 1/4, 1/2, 0], Q = [1/4, 1/4, 0, 1/2].
      {"KLD", kld(grey({{1, 1, 2, 0}}), grey({{1, 1, 0, 2}})),
       2 * 0.25 * std::log(kEps + 0.25 / (0.25 + kEps)) + 0.5 * std::log(kEps + 0.5 / kEps)},
      {"KLD of a scaled copy", kld(grey({{2, 2, 4, 0}}), grey({{1, 1, 0, 2}})),
       2 * 0.25 * std::log(kEps + 0.25 / (0.25 + kEps)) + 0.5 * std::log(kEps + 0.5 / kEps)},
      {"KLD of an all-zero map", kld(zero, grey({{0, 0, 0, 5}})), std::log(kEps + 1 / kEps)},
      {"KLD of equal maps", kld(ramp, ramp),
       (std::log(kEps + (1.0 / 6) / (1.0 / 6 + kEps)) +
        2 * std::log(kEps + (2.0 / 6) / (2.0 / 6 + kEps)) +
        3 * std::log(kEps + 0.5 / (0.5 + kEps))) /
           6},
  };
  for (const Case& c : cases) {
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(c.value)) << c.what << ": " << c.value;
    } else {
      EXPECT_NEAR(c.value, c.expected, 1e-12 * std::max(1.0, std::abs(c.expected))) << c.what;
    }
  }
}

// The deterministic metrics of a map S (any depth) against their definitions
// written out in floating point.
void expectDefinitions(const RealFrame& f) {
  {
    const cv::Mat density = densityMap(f.fix, 14.4);
    cv::Mat s, d;
    f.S.convertTo(s, CV_64F);
    density.convertTo(d, CV_64F);
    cv::Scalar mean, sd;
    cv::meanStdDev(s, mean, sd);
    const double N = s.total(), sampleSd = sd[0] * std::sqrt(N / (N - 1));
    double nssSum = 0, F = 0;
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.cols; ++x)
        if (f.fix.at<uchar>(y, x)) nssSum += (s.at<double>(y, x) - mean[0]) / sampleSd, ++F;
    EXPECT_NEAR(nss(f.S, f.fix), nssSum / F, 1e-9 * std::abs(nssSum / F));

    cv::Mat a = s / 255, b = d / 255;
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa);
    cv::meanStdDev(b, mb, sb);
    const double pearson = cv::mean((a - ma[0]).mul(b - mb[0]))[0] / (sa[0] * sb[0]);
    EXPECT_NEAR(cc(f.S, density), pearson, 1e-9 * std::abs(pearson));

    double minS, maxS, minD, maxD;
    cv::minMaxLoc(s, &minS, &maxS);
    cv::minMaxLoc(d, &minD, &maxD);
    cv::Mat p = (s - minS) / (maxS - minS), q = (d - minD) / (maxD - minD);
    p /= cv::sum(p)[0];
    q /= cv::sum(q)[0];
    const double overlap = cv::sum(cv::min(p, q))[0];
    EXPECT_NEAR(sim(f.S, density), overlap, 1e-9 * overlap);

    cv::Mat P = s / cv::sum(s)[0], Q = d / cv::sum(d)[0], ratio, logs;
    cv::divide(Q, P + kEps, ratio);
    cv::log(ratio + kEps, logs);
    const double divergence = cv::sum(Q.mul(logs))[0];
    EXPECT_NEAR(kld(f.S, density), divergence, 1e-9 * divergence);
  }
}

TEST(PlainMetrics, FollowTheDefinitionsOnRealFrames) {
  for (const RealFrame& f : realFrames()) expectDefinitions(f);
}

// Float maps with values between the grey levels: the maps a model gives
// before any rounding.
std::vector<RealFrame> realFloatFrames() {
  std::vector<RealFrame> frames;
  for (const RealFrame& f : realFrames()) {
    cv::Mat grey, S;
    f.S.convertTo(grey, CV_32F);
    cv::GaussianBlur(grey, S, cv::Size(9, 9), 0);
    frames.push_back({S * 0.37 + 0.01, f.fix});
  }
  return frames;
}

TEST(PlainMetrics, FollowTheDefinitionsOnFloatMaps) {
  for (const RealFrame& f : realFloatFrames()) {
    expectDefinitions(f);
    cv::Mat asDouble;
    f.S.convertTo(asDouble, CV_64F);
    expectDefinitions({asDouble, f.fix});
  }
}

// SIM and KLD of float maps take their per-level terms from tables and divide
// a row at a time: the same bits as the terms computed pixel by pixel.
TEST(PlainMetrics, FloatSimAndKldSameBitsAsPixelByPixel) {
  for (const RealFrame& f : realFloatFrames()) {
    cv::Mat S;
    f.S.convertTo(S, CV_64F);
    for (double sigma : {14.4, 40.0}) {
      const cv::Mat density = densityMap(f.fix, sigma);
      EXPECT_TRUE(sameDouble(sim(S, density), simPlainReal(S, density))) << sigma;
      EXPECT_TRUE(sameDouble(kld(S, density), kldPlainReal(S, density))) << sigma;
      EXPECT_TRUE(sameDouble(kld(f.S, density), kldPlainReal(S, density))) << sigma;
    }
  }
}

// Maps where AUC-Judd's jitter decides most of the order: a dark background
// holding most pixels with fixations on it, and a bright plateau holding half
// the frame with fixations on it (at 255 the jitter is coarser than a value's
// last bit, so pixels tie with thresholds).
std::vector<RealFrame> jitterBoundFrames() {
  cv::Mat blobs = cv::Mat::zeros(180, 320, CV_8UC1);
  cv::circle(blobs, {80, 60}, 15, cv::Scalar(200), cv::FILLED);
  cv::circle(blobs, {250, 120}, 9, cv::Scalar(90), cv::FILLED);
  cv::GaussianBlur(blobs, blobs, cv::Size(15, 15), 0);
  cv::Mat plateau(180, 320, CV_8UC1, cv::Scalar(255));
  plateau(cv::Rect(0, 0, 160, 180)) = cv::Scalar(17);
  cv::RNG pick(11);
  std::vector<cv::Point> onBackground, onPlateau;
  for (int i = 0; i < 20; ++i) {
    onBackground.push_back({pick.uniform(0, 320), pick.uniform(0, 180)});
    onPlateau.push_back({pick.uniform(160, 320), pick.uniform(0, 180)});
  }
  onPlateau.push_back({3, 3});
  return {{blobs, fixationMap(onBackground, blobs.size())},
          {plateau, fixationMap(onPlateau, plateau.size())}};
}

// AUC-Judd places most pixels by their draws' bits, counts others by level,
// and draws the jitter by pixel index, with AVX2 kernels where the processor
// has them: on real frames, float maps and maps where the jitter decides, in
// both kernel forms, it gives the literal form's value to the last bit and
// leaves the stream where one draw per pixel would.
TEST(AucJudd, SameBitsAsTheLiteralForm) {
  std::vector<std::pair<std::string, RealFrame>> maps;
  int n = 0;
  for (const RealFrame& f : realFrames()) maps.push_back({"frame " + std::to_string(n++), f});
  n = 0;
  for (const RealFrame& f : realFloatFrames()) {
    maps.push_back({"float frame " + std::to_string(n), f});
    cv::Mat asDouble;
    f.S.convertTo(asDouble, CV_64F);
    maps.push_back({"double frame " + std::to_string(n++), {asDouble, f.fix}});
  }
  n = 0;
  for (const RealFrame& f : jitterBoundFrames()) {
    maps.push_back({"jitter-bound map " + std::to_string(n), f});
    cv::Mat asFloat;
    f.S.convertTo(asFloat, CV_32F, 1 / 255.0);
    maps.push_back({"jitter-bound map as float " + std::to_string(n++), {asFloat, f.fix}});
  }
  for (const auto& [what, f] : maps)
    for (bool jitter : {false, true})
      for (uint64_t seed : {3ull, 77ull}) {
        FrameRng literal(seed, 5, FrameRng::kJudd);
        const double expected = aucJuddLiteral(f.S, f.fix, jitter, literal);
        EXPECT_GT(expected, 0.1) << what;
        for (bool plain : {false, true}) {
          simd::forcePlain(plain);
          FrameRng fast(seed, 5, FrameRng::kJudd);
          EXPECT_TRUE(sameDouble(aucJudd(f.S, f.fix, jitter, fast), expected))
              << what << (jitter ? " with jitter" : "") << " seed " << seed
              << (plain ? ", plain kernels" : "");
          FrameRng afterLiteral = literal;
          EXPECT_EQ(fast.next(), afterLiteral.next()) << what;
        }
        simd::forcePlain(false);
      }
}

// The kernels against the stream drawn in turn, on row lengths that leave
// every tail of a vector, and on the largest pixel indices.
TEST(AucJudd, JitterKernelsDrawTheStream) {
  const uint64_t state = FrameRng(9, 2, FrameRng::kJudd).state();
  std::vector<uint64_t> inTurn;
  FrameRng r(9, 2, FrameRng::kJudd);
  for (int i = 0; i < 300; ++i) inTurn.push_back(r.next() >> 11);
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < 300; i += 3) indices.push_back(i);
  for (uint32_t i : {299u, 0u, 7u}) indices.push_back(i);
  const std::vector<uint32_t> far = {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 123456789u, 5u};
  for (bool plain : {false, true}) {
    simd::forcePlain(plain);
    std::vector<uint64_t> bits(indices.size());
    judd_jitter::drawBits(state, indices.data(), indices.size(), bits.data());
    for (size_t j = 0; j < indices.size(); ++j)
      EXPECT_EQ(bits[j], inTurn[indices[j]]) << "index " << indices[j];
    std::vector<uint64_t> row(300);
    judd_jitter::rowBits(state, 0, row.size(), row.data());
    EXPECT_EQ(row, inTurn);
    judd_jitter::rowBits(state, 0xFFFFFFFDu, 7, row.data());
    for (int x = 0; x < 7; ++x) {
      FrameRng skipped(9, 2, FrameRng::kJudd);
      skipped.skip(0xFFFFFFFDull + x);
      EXPECT_EQ(row[x], skipped.next() >> 11) << "index 0xFFFFFFFD + " << x;
    }
    std::vector<uint64_t> farBits(far.size());
    judd_jitter::drawBits(state, far.data(), far.size(), farBits.data());
    for (size_t j = 0; j < far.size(); ++j) {
      FrameRng skipped(9, 2, FrameRng::kJudd);
      skipped.skip(far[j]);
      EXPECT_EQ(farBits[j], skipped.next() >> 11) << "index " << far[j];
    }
    for (size_t n : {0, 1, 3, 4, 5, 8, 13}) {
      std::vector<double> v(n), s(n);
      for (size_t x = 0; x < n; ++x) v[x] = x % 3 == 0 ? 1e-9 * x : 200.0 - x;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      judd_jitter::jitterRow(state, 40, v.data(), n, true, s.data(), &lo, &hi);
      double expectedLo = std::numeric_limits<double>::infinity(), expectedHi = -expectedLo;
      FrameRng row(9, 2, FrameRng::kJudd);
      row.skip(40);
      for (size_t x = 0; x < n; ++x) {
        const double e = v[x] + row.uniform01() / 1e7;
        EXPECT_TRUE(sameDouble(s[x], e)) << n << " values, pixel " << x;
        expectedLo = std::min(expectedLo, e), expectedHi = std::max(expectedHi, e);
      }
      EXPECT_EQ(lo, expectedLo);
      EXPECT_EQ(hi, expectedHi);
      if (n < 2) continue;  // no range to rescale by
      // Thresholds among the values, on them, and beyond them; few enough to
      // be compared one by one, and so many that values are searched.
      for (int many : {0, 100}) {
        std::vector<double> thresholds = {-1, 0.25, 0.5, 0.5, 1, 2};
        thresholds.push_back((s[n - 1] - lo) / (hi - lo));
        for (int j = 0; j < many; ++j) thresholds.push_back(j / 50.0 - 0.5);
        std::sort(thresholds.begin(), thresholds.end());
        std::vector<int64_t> counts(thresholds.size() + 1), expected(thresholds.size() + 1);
        judd_jitter::placeValues(s.data(), n, lo, hi - lo, thresholds.data(), thresholds.size(),
                                 counts.data());
        for (double value : s)
          ++expected[std::upper_bound(thresholds.begin(), thresholds.end(),
                                      (value - lo) / (hi - lo)) -
                     thresholds.begin()];
        EXPECT_EQ(counts, expected) << n << " values, " << thresholds.size() << " thresholds";
      }
    }
  }
  simd::forcePlain(false);
}

TEST(ChooseOtherFrames, TenOthersAtRandomFromTheFramesWithFixations) {
  std::vector<int> frames;
  for (int k = 0; k < 40; k += 2) frames.push_back(k);
  const std::vector<int> chosen = chooseOtherFrames(frames, 10, 0);
  ASSERT_EQ(chosen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
  EXPECT_EQ(std::set<int>(chosen.begin(), chosen.end()).size(), 10u);
  for (int k : chosen) {
    EXPECT_NE(k, 10);
    EXPECT_EQ(k % 2, 0);
  }
  // Another seed or frame chooses otherwise; a frame without fixations of its
  // own chooses among all of them.
  EXPECT_NE(chooseOtherFrames(frames, 10, 1), chosen);
  EXPECT_NE(chooseOtherFrames(frames, 12, 0), chosen);
  EXPECT_EQ(chooseOtherFrames(frames, 11, 0).size(), 10u);
  // Every frame is chosen about equally often over many frames.
  std::map<int, int> times;
  for (int k = 0; k < 2000; ++k)
    for (int f : chooseOtherFrames(frames, 1000 + k, 0)) ++times[f];
  ASSERT_EQ(times.size(), frames.size());
  for (const auto& [f, n] : times) EXPECT_NEAR(n, 1000, 120) << f;
  // Fewer than ten others: all of them.
  EXPECT_EQ(chooseOtherFrames({3, 5, 9}, 5, 0), (std::vector<int>{3, 9}));
  EXPECT_TRUE(chooseOtherFrames({5}, 5, 0).empty());
}

struct ScoredFrame {
  cv::Mat S, fix, density, others;
};

std::vector<ScoredFrame> scoredFrames() {
  std::vector<ScoredFrame> out;
  const std::vector<RealFrame> frames = realFrames();
  // The other frames' union: the fixations of the two other frames (72 pixels
  // for 36 fixations, so shuffled AUC draws among them).
  for (size_t i = 0; i < frames.size(); ++i) {
    const cv::Mat others =
        frames[(i + 1) % frames.size()].fix | frames[(i + 2) % frames.size()].fix;
    out.push_back({frames[i].S, frames[i].fix, densityMap(frames[i].fix, 14.4), others});
  }
  return out;
}

bool sameScores(const FrameScores& a, const FrameScores& b) {
  const auto x = metricValues(a), y = metricValues(b);
  for (int m = 0; m < kMetricCount; ++m)
    if (!sameDouble(x[m], y[m])) return false;
  return a.fixations == b.fixations;
}

TEST(ScoreFrame, ReproducibleFromSeedAndFrameAlone) {
  const std::vector<ScoredFrame> frames = scoredFrames();
  std::vector<FrameScores> forward;
  for (size_t k = 0; k < frames.size(); ++k) {
    const ScoredFrame& f = frames[k];
    forward.push_back(scoreFrame(f.S, f.fix, f.density, f.others, 42, k, true));
    EXPECT_EQ(forward.back().fixations, 36);
    for (double v : metricValues(forward.back())) EXPECT_FALSE(std::isnan(v)) << k;
  }
  // Scored again, in reverse order: the same bits.
  for (size_t k = frames.size(); k-- > 0;) {
    const ScoredFrame& f = frames[k];
    EXPECT_TRUE(sameScores(scoreFrame(f.S, f.fix, f.density, f.others, 42, k, true), forward[k]))
        << k;
  }
  // Another seed: other random scores, the same deterministic ones. Without
  // jitter AUC-Judd changes, the other random scores do not.
  const ScoredFrame& f = frames[0];
  const FrameScores other = scoreFrame(f.S, f.fix, f.density, f.others, 43, 0, true);
  EXPECT_NE(other.aucBorji, forward[0].aucBorji);
  EXPECT_NE(other.sauc, forward[0].sauc);
  EXPECT_NE(other.aucJudd, forward[0].aucJudd);
  EXPECT_TRUE(sameDouble(other.nss, forward[0].nss) && sameDouble(other.kld, forward[0].kld));
  const FrameScores plain = scoreFrame(f.S, f.fix, f.density, f.others, 42, 0, false);
  EXPECT_NE(plain.aucJudd, forward[0].aucJudd);
  EXPECT_TRUE(sameDouble(plain.aucBorji, forward[0].aucBorji));
  EXPECT_TRUE(sameDouble(plain.sauc, forward[0].sauc));
}

bool sameBits(const FrameScores& a, const std::array<uint64_t, kMetricCount>& bits) {
  const auto x = metricValues(a);
  for (int m = 0; m < kMetricCount; ++m)
    if (std::memcmp(&x[m], &bits[m], sizeof(double)) != 0) return false;
  return true;
}

// The scores of 8-bit maps are published: these bits were written by the
// metrics before they read other depths, and every depth holding the same
// values must give them again.
TEST(ScoreFrame, EightBitScoresAndTheirEqualsInEveryDepth) {
  const std::vector<std::array<uint64_t, kMetricCount>> pinned = {
      {0x3fe065b82f4b6898ull, 0x3fde8785a02c7feeull, 0x3fdbb3f5617839a6ull, 0xbfc20c6282e5da8aull,
       0xbf9f910bbbec34abull, 0x3fd009bbeeb6b1ddull, 0x4000c55358735c2cull},
      {0x3fdfec2882776e44ull, 0x3fde8785a02c7feeull, 0x3fdbb3f5617839a6ull, 0xbfc20c6282e5da8aull,
       0xbf9f910bbbec34abull, 0x3fd009bbeeb6b1ddull, 0x4000c55358735c2cull},
      {0x3fe332a1ef0c18cfull, 0x3fe21bbfc75d2bdfull, 0x3fe1696f1f7a8031ull, 0x3fc5d45c8893e202ull,
       0x3fb93b3e50ada57eull, 0x3fd2e73cdc8a6be8ull, 0x3ffd4d2a5a504f7eull},
      {0x3fe2ec781f91359dull, 0x3fe21bbfc75d2bdfull, 0x3fe1696f1f7a8031ull, 0x3fc5d45c8893e202ull,
       0x3fb93b3e50ada57eull, 0x3fd2e73cdc8a6be8ull, 0x3ffd4d2a5a504f7eull},
      {0x3fe1f49336765ab6ull, 0x3fe135a23250a7e4ull, 0x3fdfed5a63df2180ull, 0x3fb859c02f13dfb2ull,
       0x3fa4acff842dde95ull, 0x3fd0f6f9e1e83759ull, 0x4001ce067bcd43beull},
      {0x3fe1268d42b11c42ull, 0x3fe135a23250a7e4ull, 0x3fdfed5a63df2180ull, 0x3fb859c02f13dfb2ull,
       0x3fa4acff842dde95ull, 0x3fd0f6f9e1e83759ull, 0x4001ce067bcd43beull},
  };
  const std::vector<ScoredFrame> frames = scoredFrames();
  for (size_t k = 0; k < frames.size(); ++k) {
    const ScoredFrame& f = frames[k];
    for (int depth : {CV_8U, CV_16U, CV_32F, CV_64F}) {
      cv::Mat S;
      f.S.convertTo(S, depth);
      for (bool jitter : {true, false}) {
        const FrameScores scores = scoreFrame(S, f.fix, f.density, f.others, 42, k, jitter);
        EXPECT_TRUE(sameBits(scores, pinned[2 * k + (jitter ? 0 : 1)]))
            << "frame " << k << " depth " << depth << (jitter ? " with jitter" : "");
      }
    }
  }
}

// The scores do not change when every value is multiplied by a power of two:
// a float map between the grey levels, scored in double, against the 8-bit one.
TEST(ScoreFrame, FloatMapsScaledByTwoScoreAsTheirGreyMaps) {
  const std::vector<ScoredFrame> frames = scoredFrames();
  for (size_t k = 0; k < frames.size(); ++k) {
    const ScoredFrame& f = frames[k];
    cv::Mat half;
    f.S.convertTo(half, CV_32F, 0.5);
    const auto grey = metricValues(scoreFrame(f.S, f.fix, f.density, f.others, 42, k, false));
    const auto real = metricValues(scoreFrame(half, f.fix, f.density, f.others, 42, k, false));
    for (int m = 0; m < kMetricCount; ++m)
      EXPECT_NEAR(real[m], grey[m], 1e-12 * std::max(1.0, std::abs(grey[m])))
          << kMetricNames[m] << " frame " << k;
  }
}

// A float map equal to an 8-bit map divided by 255 (in float or in double)
// scores as the 8-bit map to the last bit, AUC-Judd's jitter included. Any
// positive multiple of a float map, from 1e-300 to 1e300 and up to the
// largest float, scores as the map itself: AUC-Judd's jitter is relative to
// the map's range, and no sum overflows or vanishes.
TEST(ScoreFrame, FloatMapsScoreAsTheirNormalisedSelves) {
  const std::vector<ScoredFrame> frames = scoredFrames();
  for (size_t k = 0; k < frames.size(); ++k) {
    const ScoredFrame& f = frames[k];
    cv::Mat f32(f.S.size(), CV_32FC1), f64(f.S.size(), CV_64FC1);
    for (int y = 0; y < f.S.rows; ++y)
      for (int x = 0; x < f.S.cols; ++x) {
        f32.at<float>(y, x) = static_cast<float>(f.S.at<uchar>(y, x)) / 255.0f;
        f64.at<double>(y, x) = f.S.at<uchar>(y, x) / 255.0;
      }
    for (bool jitter : {true, false}) {
      const FrameScores grey = scoreFrame(f.S, f.fix, f.density, f.others, 42, k, jitter);
      EXPECT_TRUE(sameScores(scoreFrame(f32, f.fix, f.density, f.others, 42, k, jitter), grey))
          << "frame " << k << " float";
      EXPECT_TRUE(sameScores(scoreFrame(f64, f.fix, f.density, f.others, 42, k, jitter), grey))
          << "frame " << k << " double";
    }
    // A map that is no 8-bit map, and its multiples.
    cv::Mat base;
    f.S.convertTo(base, CV_64F, 0.37, 0.11);
    // AUC-Borji's fixed thresholds k / 10 meet some of this map's rescaled
    // values exactly, which a multiple rounds either way: a split's point moves.
    const auto tolerance = [](int m, double v) {
      return (m == 1 ? 1e-3 : 1e-9) * std::max(1.0, std::abs(v));
    };
    const auto expected = metricValues(scoreFrame(base, f.fix, f.density, f.others, 42, k, true));
    for (double scale : {1e-300, 1e-9, 1 / 3.0, 7.0, 1e300}) {
      const auto scaled =
          metricValues(scoreFrame(base * scale, f.fix, f.density, f.others, 42, k, true));
      for (int m = 0; m < kMetricCount; ++m)
        EXPECT_NEAR(scaled[m], expected[m], tolerance(m, expected[m]))
            << kMetricNames[m] << " frame " << k << " times " << scale;
    }
    cv::Mat largest;
    double lowest, highest;
    cv::minMaxLoc(base, &lowest, &highest);
    base.convertTo(largest, CV_32F, std::numeric_limits<float>::max() / highest);
    const auto atLargest =
        metricValues(scoreFrame(largest, f.fix, f.density, f.others, 42, k, true));
    for (int m = 0; m < kMetricCount; ++m)
      EXPECT_NEAR(atLargest[m], expected[m], std::max(1e-6, tolerance(m, expected[m])))
          << kMetricNames[m] << " frame " << k << " up to the largest float";
  }
}

TEST(ScoreFrame, FramesWithoutScores) {
  const FourFixations four;
  const cv::Mat density = densityMap(four.fix, 2);
  // No fixations: nothing is scored.
  const cv::Mat none = cv::Mat::zeros(64, 64, CV_8UC1);
  const FrameScores empty = scoreFrame(four.perfect, none, none, four.fix, 0, 0, true);
  EXPECT_EQ(empty.fixations, 0);
  for (double v : metricValues(empty)) EXPECT_TRUE(std::isnan(v));
  // A constant map is scored as the uniform map (below); no other frame: no
  // shuffled AUC.
  const cv::Mat flat(64, 64, CV_8UC1, cv::Scalar(30));
  const FrameScores constant = scoreFrame(flat, four.fix, density, cv::Mat(), 0, 0, true);
  EXPECT_EQ(constant.fixations, 4);
  EXPECT_TRUE(constant.flatPrediction);
  EXPECT_TRUE(std::isnan(constant.sauc));
  // Duplicate points on one pixel count once.
  std::vector<cv::Point> twice = four.points;
  twice.push_back(four.points[0]);
  const cv::Mat fixTwice = fixationMap(twice, {64, 64});
  EXPECT_TRUE(sameScores(scoreFrame(four.perfect, fixTwice, density, none, 0, 0, true),
                         scoreFrame(four.perfect, four.fix, density, none, 0, 0, true)));
}

// scoreFrame computes the seven metrics of an 8-bit map together; each must
// keep the bits of its own function, on real frames (blurred, and equalised
// as the tool's maps are) and on the maps where a metric has no score.
TEST(ScoreFrame, SameBitsAsMetricByMetric) {
  struct Case {
    std::string what;
    cv::Mat S, fix, density, others;
  };
  std::vector<Case> cases;
  const std::vector<ScoredFrame> frames = scoredFrames();
  for (size_t k = 0; k < frames.size(); ++k) {
    const ScoredFrame& f = frames[k];
    const std::string name = "frame " + std::to_string(k);
    cases.push_back({name, f.S, f.fix, f.density, f.others});
    cases.push_back({name + " without other frames", f.S, f.fix, f.density, cv::Mat()});
    cv::Mat equalised;
    cv::equalizeHist(f.S, equalised);
    cases.push_back({name + " equalised, fixations of 255", equalised, f.fix * 255,
                     densityMap(f.fix, 40), f.others});
    cases.push_back({name + " with a density of zeros", f.S, f.fix,
                     cv::Mat::zeros(f.S.size(), CV_8UC1), f.others});
    cases.push_back({name + " whose other frames have no fixation", f.S, f.fix, f.density,
                     cv::Mat::zeros(f.S.size(), CV_8UC1)});
  }
  const FourFixations four;
  const cv::Mat density = densityMap(four.fix, 2), ones(64, 64, CV_8UC1, cv::Scalar(1));
  const cv::Mat flat(64, 64, CV_8UC1, cv::Scalar(30)), zeros = cv::Mat::zeros(64, 64, CV_8UC1);
  cases.push_back({"perfect", four.perfect, four.fix, density, four.fix});
  cases.push_back({"inverted", four.inverted, four.fix, density, four.fix});
  cases.push_back({"constant", flat, four.fix, density, four.fix});
  cases.push_back({"all zero", zeros, four.fix, density, four.fix});
  cases.push_back({"constant density", four.perfect, four.fix, ones * 7, four.fix});
  cases.push_back({"every pixel fixated", four.perfect, ones, density, four.fix});
  cases.push_back({"one fixation", four.perfect, fixations({64, 64}, {{5, 7}}), density, four.fix});
  cases.push_back({"no fixation", four.perfect, zeros, density, four.fix});
  for (const Case& c : cases)
    for (bool jitter : {true, false})
      for (uint64_t seed : {0ull, 42ull}) {
        const FrameScores fused = scoreFrame(c.S, c.fix, c.density, c.others, seed, 3, jitter);
        const FrameScores plain =
            scoreFrameMetricByMetric(c.S, c.fix, c.density, c.others, seed, 3, jitter);
        EXPECT_TRUE(sameScores(fused, plain) && fused.emptyDensity == plain.emptyDensity &&
                    fused.flatPrediction == plain.flatPrediction)
            << c.what << (jitter ? " with jitter" : "") << " seed " << seed;
        // One metric at a time, by the same rules. The distribution metrics
        // read no fixations, so they score frames without any too.
        for (const MetricDescriptor& m : kMetrics) {
          const bool readsFixations = m.score != &FrameScores::cc && m.score != &FrameScores::sim &&
                                      m.score != &FrameScores::kld;
          if (fused.fixations == 0 && !readsFixations) continue;
          EXPECT_TRUE(
              sameDouble(scoreMetric(m.score, c.S, c.fix, c.density, c.others, seed, 3, jitter),
                         fused.*m.score))
              << c.what << " " << m.name << (jitter ? " with jitter" : "") << " seed " << seed;
        }
      }
}

// SIM and KLD of the uniform distribution, P = 1 / N, against a density
// rescaled to [0, 1] and normalised, in plain double loops.
double uniformSim(const cv::Mat& density) {
  double lo, hi;
  cv::minMaxLoc(density, &lo, &hi);
  cv::Mat q;
  density.convertTo(q, CV_64F);
  q = (q - lo) / (hi - lo);
  q /= cv::sum(q)[0];
  double total = 0;
  for (int i = 0; i < static_cast<int>(q.total()); ++i)
    total += std::min(1.0 / q.total(), q.at<double>(i));
  return total;
}
double uniformKld(const cv::Mat& density) {
  cv::Mat q;
  density.convertTo(q, CV_64F);
  q /= cv::sum(q)[0];
  double total = 0;
  for (int i = 0; i < static_cast<int>(q.total()); ++i) {
    const double v = q.at<double>(i);
    total += v * std::log(kEps + v / (1.0 / q.total() + kEps));
  }
  return total;
}

// A map with no spread carries no information: every metric scores it as the
// uniform map, whatever its value, with or without jitter and seed.
TEST(ScoreFrame, AMapWithoutSpreadIsTheUniformMap) {
  const FourFixations four;
  const cv::Mat density = densityMap(four.fix, 3);
  const cv::Mat others = fixations({64, 64}, {{10, 10}, {30, 31}, {50, 8}});
  for (int value : {0, 1, 77, 255})
    for (bool jitter : {true, false}) {
      SCOPED_TRACE(std::to_string(value) + (jitter ? " jitter" : ""));
      const cv::Mat flat(64, 64, CV_8UC1, cv::Scalar(value));
      const FrameScores s = scoreFrame(flat, four.fix, density, others, 9, 3, jitter);
      EXPECT_TRUE(s.flatPrediction);
      EXPECT_FALSE(s.emptyDensity);
      EXPECT_EQ(s.aucJudd, 0.5);
      EXPECT_EQ(s.aucBorji, 0.5);
      EXPECT_EQ(s.sauc, 0.5);
      EXPECT_EQ(s.nss, 0);
      EXPECT_EQ(s.cc, 0);
      EXPECT_NEAR(s.sim, uniformSim(density), 1e-12);
      EXPECT_NEAR(s.kld, uniformKld(density), 1e-9);
      EXPECT_GT(s.kld, 0);
    }
  // The uniform map against a density that is the uniform map itself.
  const cv::Mat blank = cv::Mat::zeros(8, 8, CV_8UC1);
  cv::Mat ramp(8, 8, CV_8UC1);
  for (int i = 0; i < 64; ++i) ramp.at<uchar>(i) = static_cast<uchar>(i);
  EXPECT_NEAR(simUniform(ramp), uniformSim(ramp), 1e-15);
  EXPECT_TRUE(std::isnan(simUniform(cv::Mat(8, 8, CV_8UC1, cv::Scalar(4)))));
  // The ground truth's own conditions still hold: one fixation has no
  // AUC-Borji, a fixation on every pixel no AUC-Judd.
  const cv::Mat one = fixations({8, 8}, {{2, 3}});
  const FrameScores single = scoreFrame(blank, one, densityMap(one, 1), cv::Mat(), 0, 0, true);
  EXPECT_EQ(single.aucJudd, 0.5);
  EXPECT_TRUE(std::isnan(single.aucBorji) && std::isnan(single.sauc));
  const cv::Mat all(8, 8, CV_8UC1, cv::Scalar(1));
  EXPECT_TRUE(std::isnan(scoreFrame(blank, all, ramp, cv::Mat(), 0, 0, true).aucJudd));
  // A map with any spread is scored as before.
  cv::Mat almost = cv::Mat(64, 64, CV_8UC1, cv::Scalar(30));
  almost.at<uchar>(0, 0) = 31;
  const FrameScores spread = scoreFrame(almost, four.fix, density, others, 9, 3, false);
  EXPECT_FALSE(spread.flatPrediction);
  EXPECT_NE(spread.nss, 0);
}

// A density with no mass on a frame with fixations leaves nothing for CC,
// SIM and KLD to compare with (KLD would be 0, the best possible score).
TEST(ScoreFrame, ADensityWithoutMassGivesNoDistributionScores) {
  const FourFixations four;
  const cv::Mat zero = cv::Mat::zeros(64, 64, CV_8UC1);
  cv::Mat S = four.perfect.clone();
  S.at<uchar>(0, 0) = 9;
  for (const cv::Mat& map : {S, cv::Mat(64, 64, CV_8UC1, cv::Scalar(5))}) {
    const FrameScores s = scoreFrame(map, four.fix, zero, cv::Mat(), 0, 0, false);
    EXPECT_TRUE(s.emptyDensity);
    EXPECT_TRUE(std::isnan(s.cc) && std::isnan(s.sim) && std::isnan(s.kld));
    EXPECT_FALSE(std::isnan(s.aucJudd) || std::isnan(s.nss));
  }
}

TEST(ScoreFrame, MapsOfTheWrongKindAreRefused) {
  const cv::Mat S(8, 8, CV_8UC1, cv::Scalar(1)), fix = fixations({8, 8}, {{1, 1}});
  EXPECT_THROW(scoreFrame(S, fixations({9, 8}, {{1, 1}}), S, cv::Mat(), 0, 0, true), cv::Exception);
  EXPECT_THROW(scoreFrame(cv::Mat(8, 8, CV_8UC3), fix, S, cv::Mat(), 0, 0, true), cv::Exception);
  EXPECT_THROW(scoreFrame(cv::Mat(8, 8, CV_32SC1), fix, S, cv::Mat(), 0, 0, true), cv::Exception);
  EXPECT_THROW(nss(cv::Mat(8, 8, CV_32FC2), fix), cv::Exception);
  EXPECT_THROW(cc(cv::Mat(8, 8, CV_32FC1), cv::Mat(8, 8, CV_32FC1)), cv::Exception);
}

}  // namespace
}  // namespace vistrel
