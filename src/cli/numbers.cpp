/*
 * Reads command-line numbers in two stages: strict scanners check the whole text against the
 * grammar, then the option's own range is applied. digitsFrom underlies both grammars, and the
 * option readers convert through readWholeNumber or readDecimalNumber before they compare with
 * their limits. Each reader writes *value only on success, so a caller's default survives a
 * refusal. Text that breaks the grammar is refused in the words used for a number out of range.
 */
#include "cli/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace vistrel {

namespace {

// Compares characters directly, so neither the locale nor a negative char matters, as they would
// with std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The count of digits from text[at] on.
size_t digitsFrom(const std::string& text, size_t at) {
  // An index equal to the text's size gives 0, which decimalLength relies on after a trailing
  // point or "e".
  size_t n = 0;
  while (at + n < text.size() && isDigit(text[at + n])) ++n;
  return n;
}

}  // namespace

bool readWholeNumber(const std::string& text, uint64_t* value) {
  // The empty text needs its own test: its 0 digits equal its size of 0.
  if (text.empty() || digitsFrom(text, 0) != text.size()) return false;
  uint64_t v = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v at
    // 1844674407370955161, a next digit of 5 gives exactly 2^64 - 1 and passes, while 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

size_t decimalLength(const std::string& text, size_t at) {
  size_t end = at;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const size_t whole = digitsFrom(text, end);
  end += whole;
  size_t fraction = 0;
  if (end < text.size() && text[end] == '.') {
    fraction = digitsFrom(text, end + 1);
    // The point counts with digits on either side, so "1." has length 2 and ".5" also 2, while a
    // lone "." or "+." ends as 0 below.
    if (whole + fraction > 0) end += 1 + fraction;
  }
  if (whole + fraction == 0) return 0;
  // An exponent counts only when it has digits.
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    // Looks ahead with its own index, so that in "1e+" the end stays after the 1 and the length is
    // 1.
    size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exponent = digitsFrom(text, e);
    if (exponent > 0) end = e + exponent;
  }
  return end - at;
}

bool readDecimalNumber(const std::string& text, double* value) {
  if (text.empty() || decimalLength(text, 0) != text.size()) return false;
  // The text is plain decimal by now, which strtod reads alike in every
  // locale that keeps "." as its point; the tool never changes the locale.
  const double v = std::strtod(text.c_str(), nullptr);
  // Text in the grammar can still overflow a double: "1e999" becomes infinity and is refused here.
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string numberText(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

namespace {

std::string positiveRefusal(const std::string& option, const std::string& what, double most,
                            const std::string& text) {
  return option + " takes " + what + " above 0 and at most " + numberText(most) + ", not \"" +
         text + "\"";
}

std::string countRefusal(const std::string& option, uint64_t low, uint64_t high,
                         const std::string& text) {
  return option + " takes a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + ", not \"" + text + "\"";
}

}  // namespace

bool readCount(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
               uint64_t* value, std::string* err) {
  uint64_t v = 0;
  if (readWholeNumber(text, &v) && v >= low && v <= high) {
    *value = v;
    return true;
  }
  *err = countRefusal(option, low, high, text);
  return false;
}

bool readCount(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
               int* value, std::string* err) {
  uint64_t v = 0;
  // The range is checked at 64 bits, before narrowing, so a huge number cannot wrap into range;
  // the cast then fits because high is at most INT_MAX.
  if (!readCount(option, text, low, high, &v, err)) return false;
  *value = static_cast<int>(v);
  return true;
}

bool readPositive(const std::string& option, const std::string& what, const std::string& text,
                  double most, double* value, std::string* err) {
  double v = 0;
  if (readDecimalNumber(text, &v) && v > 0 && v <= most) {
    *value = v;
    return true;
  }
  *err = positiveRefusal(option, what, most, text);
  return false;
}

bool readGazeLift(const std::string& option, const std::string& text, double* value,
                  std::string* err) {
  double v = 0;
  // Both ends are allowed, and so are 0 and negative values, which readPositive would refuse.
  if (readDecimalNumber(text, &v) && v >= -kMostGazeLift && v <= kMostGazeLift) {
    *value = v;
    return true;
  }
  *err = option + " takes a fraction of the frame height from " + numberText(-kMostGazeLift) +
         " to " + numberText(kMostGazeLift) + ", not \"" + text + "\"";
  return false;
}

bool checkGtSigma(const std::string& option, double v, const std::string& text, std::string* err) {
  // Written as a negated range because every comparison with NaN is false: NaN fails the inner
  // test and is refused.
  if (!(v > 0 && v <= kMostGtSigma)) {
    *err = positiveRefusal(option, "a number of pixels", kMostGtSigma, text);
    return false;
  }
  if (v < kLeastGtSigma) {
    *err = option + " takes at least " + numberText(kLeastGtSigma) +
           " pixels (a narrower Gaussian makes no density), not \"" + text + "\"";
    return false;
  }
  return true;
}

bool readGtSigma(const std::string& text, double* value, std::string* err) {
  double v = std::numeric_limits<double>::quiet_NaN();  // refused as out of range
  // The result can be ignored: on failure v keeps its NaN, which checkGtSigma turns into the
  // out-of-range refusal.
  readDecimalNumber(text, &v);
  if (!checkGtSigma("--gt-sigma", v, text, err)) return false;
  *value = v;
  return true;
}

bool checkThreads(const std::string& option, int64_t v, std::string* err) {
  if (v >= 1 && static_cast<uint64_t>(v) <= kMostThreads) return true;
  *err = countRefusal(option, 1, kMostThreads, std::to_string(v));
  return false;
}

bool readPath(const std::string& option, const std::string& text, std::string* value,
              std::string* err) {
  if (text.empty()) {
    *err = option + " needs a non-empty path";
    return false;
  }
  *value = text;
  return true;
}

}  // namespace vistrel
