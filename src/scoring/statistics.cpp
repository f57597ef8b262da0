/*
 * Turns one value per video into spreads, intervals and p-values. spreadOverVideos gets its t
 * factor from studentTQuantile, which inverts centralTProbability by bisection. comparePaired
 * reduces two models to their differences, then gives the same differences to the mean, the
 * bootstrap and the Wilcoxon test. adjustComparisons comes last, once every wilcoxonP is filled
 * in, because Holm's factors depend on how many p-values there are.
 */
#include "scoring/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "results/score_table.h"

namespace vistrel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793238462643383279502884;

// P(-t < T < t) for Student's t with dof degrees of freedom, t >= 0
// (Abramowitz & Stegun 26.7.3 for odd, 26.7.4 for even degrees of freedom).
// With theta = atan(t / sqrt(dof)), sin and cos come from t directly, and the
// terms, which shrink, are added from the smallest up.
double centralTProbability(double t, int dof) {
  const double nu = dof, r = nu + t * t;
  const double c2 = nu / r;  // cos^2 theta
  std::vector<double> terms;
  if (dof % 2 == 1) {
    // (2 / pi) (theta + sin cos (1 + 2/3 c^2 + 2.4/(3.5) c^4 + ... + c^(dof-3))).
    double term = 1;
    // One degree of freedom adds no term, which leaves 2 / pi * atan(t); five give the two terms 1
    // and 2/3 c2.
    for (int k = 1; 2 * k + 1 <= dof; ++k) {
      terms.push_back(term);
      term *= c2 * (2.0 * k) / (2.0 * k + 1);
    }
    double sum = 0;
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) sum += *it;
    const double sinCos = t * std::sqrt(nu) / r;
    return 2 / kPi * (std::atan(t / std::sqrt(nu)) + sinCos * sum);
  }
  // sin (1 + 1/2 c^2 + 1.3/(2.4) c^4 + ... + c^(dof-2)).
  double term = 1;
  // Two degrees of freedom give the single term 1, so the result is t / sqrt(2 + t^2).
  for (int k = 0; 2 * k + 2 <= dof; ++k) {
    terms.push_back(term);
    term *= c2 * (2.0 * k + 1) / (2.0 * k + 2);
  }
  double sum = 0;
  for (auto it = terms.rbegin(); it != terms.rend(); ++it) sum += *it;
  return t / std::sqrt(r) * sum;
}

}  // namespace

MeanStd meanAndStd(const std::vector<double>& values) {
  // The results' own arithmetic, so the two cannot drift apart.
  const MetricSummary s = summarize(values);
  MeanStd out;
  out.mean = s.mean;
  out.std = s.std;
  out.count = s.count;
  return out;
}

double studentTQuantile(double p, int dof) {
  if (p == 0.5) return 0;
  if (p < 0.5) return -studentTQuantile(1 - p, dof);
  // By symmetry P(T <= t) = p means that the central part holds 2p - 1: p = 0.975 looks for 0.95.
  const double target = 2 * p - 1;
  double lo = 0, hi = 1;
  // Doubles hi until the answer lies in [lo, hi]. For p = 0.975 and dof = 1 the answer is near
  // 12.7, so the search starts from [8, 16].
  while (centralTProbability(hi, dof) < target) {
    lo = hi;
    hi *= 2;
  }
  // The probability rises with t: halve [lo, hi] until the two ends are
  // adjacent doubles, then take the end whose probability is closer.
  for (;;) {
    const double mid = lo + (hi - lo) / 2;
    // Between adjacent doubles the midpoint rounds to one of the ends, which is what stops the
    // loop.
    if (!(mid > lo && mid < hi)) break;
    (centralTProbability(mid, dof) < target ? lo : hi) = mid;
  }
  return std::abs(centralTProbability(lo, dof) - target) <
                 std::abs(centralTProbability(hi, dof) - target)
             ? lo
             : hi;
}

VideoSpread spreadOverVideos(const std::vector<double>& videoValues, double alpha) {
  std::vector<double> values;
  for (double v : videoValues)
    if (!std::isnan(v)) values.push_back(v);
  const MeanStd m = meanAndStd(values);
  VideoSpread out;
  out.mean = m.mean;
  out.std = m.std;
  out.videos = m.count;
  // A single video would mean zero degrees of freedom, so its interval stays NaN.
  if (m.count > 1) {
    const double half = studentTQuantile(1 - alpha / 2, static_cast<int>(m.count - 1)) * m.std /
                        std::sqrt(static_cast<double>(m.count));
    out.interval = {m.mean - half, m.mean + half};
  }
  return out;
}

uint64_t SplitMix64::next() {
  // Only the constant is added to the state; the mixing below works on the copy z and never feeds
  // back.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t SplitMix64::below(uint64_t n) {
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  // The rejection bound is below n, so a low half of n or more is accepted without the costly
  // division. For n = 3 the bound is 1 and only a low half of 0 is redrawn; for a power of two it
  // is 0 and nothing is.
  if (static_cast<uint64_t>(m) < n) {
    const uint64_t floor = (0 - n) % n;  // 2^64 mod n: the draws that would favour low values
    while (static_cast<uint64_t>(m) < floor) m = static_cast<unsigned __int128>(next()) * n;
  }
  return static_cast<uint64_t>(m >> 64);
}

double quantileType7(const std::vector<double>& sorted, double q) {
  // For 10000 values and q = 0.025, h is 249.975: the result lies 0.975 of the way from
  // sorted[249] to sorted[250].
  const double h = (sorted.size() - 1) * q;
  const size_t j = static_cast<size_t>(std::floor(h));
  // At q = 1, or with one value, there is no right neighbour to read.
  if (j + 1 >= sorted.size()) return sorted.back();
  return sorted[j] + (h - j) * (sorted[j + 1] - sorted[j]);
}

Interval bootstrapMeanInterval(const std::vector<double>& values, uint64_t seed, int resamples,
                               double alpha) {
  const uint64_t n = values.size();
  SplitMix64 rng(seed);
  std::vector<double> means(resamples);
  // One generator runs through all resamples, so changing the order or number of draws changes
  // every later mean.
  for (double& mean : means) {
    double sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += values[rng.below(n)];
    mean = sum / n;
  }
  std::sort(means.begin(), means.end());
  return {quantileType7(means, alpha / 2), quantileType7(means, 1 - alpha / 2)};
}

double wilcoxonSignedRankP(const std::vector<double>& differences) {
  std::vector<double> d;
  for (double v : differences)
    if (v != 0) d.push_back(v);
  const int n = static_cast<int>(d.size());
  if (n == 0) return 1;
  // Doubled mid-ranks of |d|: a group of equal values at ranks i..j (from 1)
  // gets (i + j) / 2 each, i + j doubled.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return std::abs(d[a]) < std::abs(d[b]); });
  std::vector<int> doubledRank(n);
  double tieTerm = 0;  // sum of g^3 - g over the groups
  for (int i = 0; i < n;) {
    int j = i;
    while (j + 1 < n && std::abs(d[order[j + 1]]) == std::abs(d[order[i]])) ++j;
    // Doubling keeps shared ranks whole, so that they can index counts below. Absolute values 1,
    // 2, 2, 5 get 2, 5, 5, 8.
    for (int k = i; k <= j; ++k) doubledRank[order[k]] = (i + 1) + (j + 1);
    const double g = j - i + 1;
    // An untied value is a group of one and adds 0.
    tieTerm += g * g * g - g;
    i = j + 1;
  }
  int64_t doubledT = 0;
  for (int i = 0; i < n; ++i)
    if (d[i] > 0) doubledT += doubledRank[i];

  if (n > kWilcoxonExactMax) {
    const double T = doubledT / 2.0;
    const double mean = n * (n + 1.0) / 4;
    const double variance = n * (n + 1.0) * (2.0 * n + 1) / 24 - tieTerm / 48;
    const double z = (T - mean) / std::sqrt(variance);
    return std::min(1.0, std::erfc(std::abs(z) / std::sqrt(2.0)));
  }
  // counts[s]: sign patterns whose positive doubled ranks sum to s (at most
  // 2^25 of them: exact in 64 bits).
  const int total = std::accumulate(doubledRank.begin(), doubledRank.end(), 0);
  // Ties leave the rank sum unchanged, so total is n(n + 1), at most 650 entries for n = 25.
  std::vector<uint64_t> counts(total + 1, 0);
  counts[0] = 1;
  int reach = 0;
  for (int r : doubledRank) {
    // Goes downwards so that counts[s] does not yet include this rank; upwards, the same rank
    // could be added twice. reach is the largest sum possible so far, which keeps s + r within
    // total.
    for (int s = reach; s >= 0; --s) counts[s + r] += counts[s];
    reach += r;
  }
  uint64_t atOrBelow = 0, atOrAbove = 0;
  // Doubled ranks 2, 4, 6, all positive, give doubledT = 12: all 8 patterns are at or below it and
  // one is at or above, so p = 2 * 1/8 = 0.25.
  for (int s = 0; s <= total; ++s) (s <= doubledT ? atOrBelow : atOrAbove) += counts[s];
  atOrAbove += counts[doubledT];  // the observed value counts on both sides
  const double patterns = std::ldexp(1.0, n);
  return std::min(1.0, 2 * (std::min(atOrBelow, atOrAbove) / patterns));
}

std::vector<double> holmAdjust(const std::vector<double>& pValues) {
  std::vector<size_t> order;
  for (size_t i = 0; i < pValues.size(); ++i)
    if (!std::isnan(pValues[i])) order.push_back(i);
  // Sorts indices rather than values, so each result can go back to its own place.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return pValues[a] < pValues[b]; });
  std::vector<double> adjusted(pValues.size(), kNaN);
  const size_t m = order.size();
  double running = 0;
  for (size_t j = 0; j < m; ++j) {
    // The running maximum keeps a larger p-value from ending up with a smaller adjusted one. For
    // 0.01, 0.04, 0.03 the products in sorted order are 0.03, 0.06, 0.04, and the last is raised
    // to 0.06.
    running = std::max(running, std::min(1.0, (m - j) * pValues[order[j]]));
    adjusted[order[j]] = running;
  }
  return adjusted;
}

std::vector<double> pairedDifferences(const std::vector<double>& model,
                                      const std::vector<double>& reference) {
  std::vector<double> d;
  for (size_t i = 0; i < model.size(); ++i)
    if (!std::isnan(model[i]) && !std::isnan(reference[i])) d.push_back(model[i] - reference[i]);
  return d;
}

PairedComparison comparePaired(const std::vector<double>& model,
                               const std::vector<double>& reference, uint64_t seed, int resamples) {
  const std::vector<double> d = pairedDifferences(model, reference);
  PairedComparison out;
  out.videos = static_cast<int64_t>(d.size());
  // Without a shared video the fields stay NaN; the bootstrap needs at least one value to draw
  // from.
  if (d.empty()) return out;
  out.meanDifference = meanAndStd(d).mean;
  out.interval = bootstrapMeanInterval(d, seed, resamples);
  out.wilcoxonP = wilcoxonSignedRankP(d);
  return out;
}

void adjustComparisons(std::vector<PairedComparison>* comparisons) {
  std::vector<double> p;
  // A comparison without videos passes its NaN along, which keeps positions aligned and does not
  // raise the count for the others.
  for (const PairedComparison& c : *comparisons) p.push_back(c.wilcoxonP);
  const std::vector<double> adjusted = holmAdjust(p);
  for (size_t i = 0; i < adjusted.size(); ++i) (*comparisons)[i].holmP = adjusted[i];
}

void adjustComparisons(std::vector<PairedComparison>* comparisons,
                       const std::vector<int>& families) {
  // A sorted copy without repeats gives each family number one pass.
  std::vector<int> seen = families;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (int family : seen) {
    std::vector<size_t> members;
    std::vector<double> p;
    for (size_t i = 0; i < families.size(); ++i)
      if (families[i] == family) members.push_back(i), p.push_back((*comparisons)[i].wilcoxonP);
    const std::vector<double> adjusted = holmAdjust(p);
    for (size_t j = 0; j < members.size(); ++j) (*comparisons)[members[j]].holmP = adjusted[j];
  }
}

}  // namespace vistrel
