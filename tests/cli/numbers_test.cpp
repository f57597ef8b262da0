/*
 * Pins down which texts count as numbers on the command line, then how the option readers refuse a
 * value. Tables cover whole numbers, decimals and decimal prefixes; later tests compare the exact
 * wording of refusals, hold the check functions against the readers, and lay out help rows.
 * Readers return a bool and write through a pointer, so several tests preset the target to see
 * that a refusal leaves it alone.
 */
#include "cli/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "cli/options.h"

namespace vistrel {

namespace {

TEST(NumberGrammar, WholeNumbers) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t value;
  };
  // Leading zeros do not count towards overflow: 18446744073709551615, the largest 64-bit value,
  // passes with or without a zero in front, while one more is refused. The form matters as well as
  // the value, so 1.0 and 1e3 are refused although both are whole.
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"007", true, 7},
      {"0000000000000000000000007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"018446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+1", false, 0},
      {"-0", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
      {"1.0", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 42, so a refused text passes only if the reader left the target as it was.
    uint64_t v = 42;
    EXPECT_EQ(readWholeNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
  }
}

TEST(NumberGrammar, DecimalNumbers) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  // At least one digit must stand beside the point and after an exponent mark: .5 and 5. pass, a
  // lone point and 1e+ do not. 1e999 is well formed but too large for a double.
  const std::vector<Case> cases = {
      {"12.5", true, 12.5}, {"+1", true, 1},        {"-2", true, -2},    {".5", true, 0.5},
      {"5.", true, 5},      {"1.25e1", true, 12.5}, {"1E+2", true, 100}, {"007.50", true, 7.5},
      {"", false, 0},       {".", false, 0},        {"-", false, 0},     {"1e", false, 0},
      {"1e+", false, 0},    {"0x10", false, 0},     {"0x1p3", false, 0}, {"inf", false, 0},
      {"nan", false, 0},    {"1e999", false, 0},    {" 1", false, 0},    {"1 ", false, 0},
      {"1,5", false, 0},    {"1.2.3", false, 0},
  };
  for (const Case& c : cases) {
    double v = 42;
    EXPECT_EQ(readDecimalNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
  }
}

TEST(NumberGrammar, DecimalPrefixes) {
  // The length is that of the longest valid number at the start: 1e gives 1 because its exponent
  // has no digits, 0x10 gives 1 for the zero, and 0 means that no number starts there.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"0.5abc", 3}, {"1e", 1}, {"1e-2x", 4}, {"0x10", 1}, {"abc", 0}, {"-.5,", 3}, {".", 0}};
  for (const auto& [text, length] : cases) EXPECT_EQ(decimalLength(text, 0), length) << text;
}

TEST(OptionValues, RefusalsNameOptionRangeAndText) {
  std::string err;
  int n = 5;
  EXPECT_FALSE(readCount("--threads", "1025", 1, kMostThreads, &n, &err));
  EXPECT_EQ(err, "--threads takes a whole number from 1 to 1024, not \"1025\"");
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(readCount("--threads", "01024", 1, kMostThreads, &n, &err));
  EXPECT_EQ(n, 1024);
  double d = 0;
  EXPECT_FALSE(readPositive("--fps", "a frame rate", "0", kMostFps, &d, &err));
  EXPECT_EQ(err, "--fps takes a frame rate above 0 and at most 1000, not \"0\"");
  EXPECT_TRUE(readPositive("--fps", "a frame rate", "1000", kMostFps, &d, &err));
  std::string path;
  EXPECT_FALSE(readPath("--out", "", &path, &err));
  EXPECT_EQ(err, "--out needs a non-empty path");

  // A value is the next word, unless it is missing or is the next option.
  const std::vector<std::string> args = {"--out", "-x", "--maps", "--frames"};
  // The index stands on the option. Success moves it to the value, here from 0 to 1; failure
  // leaves it in place. A single dash does not make a word an option: -x is taken, --frames is
  // not.
  size_t i = 0;
  std::string value;
  ASSERT_TRUE(takeValue(args, &i, &value, &err));
  EXPECT_EQ(value, "-x");
  EXPECT_EQ(i, 1u);
  i = 2;
  EXPECT_FALSE(takeValue(args, &i, &value, &err));
  EXPECT_EQ(err, "--maps needs a value");
  EXPECT_EQ(i, 2u);
  i = 3;
  EXPECT_FALSE(takeValue(args, &i, &value, &err));
  EXPECT_EQ(err, "--frames needs a value");
}

// The limits checked on numbers (the Python module's values) accept and
// refuse exactly what the option readers do, in the same words.
TEST(OptionValues, CheckedNumbersMatchTheReaders) {
  struct Case {
    std::string text;
    double value;
  };
  for (const Case& c : std::vector<Case>{{"0.05", 0.05},
                                         {"0.1", 0.1},
                                         {"0", 0},
                                         {"-2", -2},
                                         {"1000", 1000},
                                         {"1000.5", 1000.5},
                                         {"3.5", 3.5}}) {
    std::string readErr, checkErr;
    double v = -1;
    // The reader's verdict is the expected one, so a changed limit passes only when both functions
    // change. The name given to the check must be the one the reader puts in its message.
    const bool read = readGtSigma(c.text, &v, &readErr);
    EXPECT_EQ(checkGtSigma("--gt-sigma", c.value, c.text, &checkErr), read) << c.text;
    EXPECT_EQ(checkErr, readErr) << c.text;
  }
  std::string err;
  // NaN compares false with every number, so a test for value <= 0 or value > 1000 alone would let
  // it through.
  EXPECT_FALSE(checkGtSigma("sigma", std::nan(""), "nan", &err));
  EXPECT_EQ(err, "sigma takes a number of pixels above 0 and at most 1000, not \"nan\"");
  for (int64_t n : {-3, 0, 1, 1024, 1025}) {
    std::string readErr, checkErr;
    int v = 0;
    const bool read = readCount("--threads", std::to_string(n), 1, kMostThreads, &v, &readErr);
    EXPECT_EQ(checkThreads("--threads", n, &checkErr), read) << n;
    EXPECT_EQ(checkErr, readErr) << n;
  }
}

TEST(OptionHelp, ColumnsAndContinuationLines) {
  std::ostringstream out;
  // Both options are 10 characters wide; with two spaces on either side the text starts at column
  // 14, where the continuation line is indented to.
  printHelpRows(out, {{"-h, --help", "this text"}, {"--frames N", "first line\nsecond line"}});
  EXPECT_EQ(out.str(),
            "  -h, --help  this text\n"
            "  --frames N  first line\n"
            "              second line\n");
}

}  // namespace

}  // namespace vistrel
