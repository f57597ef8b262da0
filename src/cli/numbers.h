#pragma once

// The command line's one number grammar and the limits of the numbers both
// programs take, so that Vistrel and vistrel-eval read "--threads 0004" or
// "--gt-sigma 1e1" alike and refuse alike. Includes nothing of the tool.
//
//   whole number:   decimal digits only ("007" is 7); no sign, no blank, no
//                   hexadecimal, nothing after the digits
//   decimal number: an optional sign, digits with at most one ".", at least
//                   one digit, then optionally e or E, a sign and digits;
//                   finite. No hexadecimal, no "inf", no "nan", no blank.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vistrel {

// The most threads either program runs with. A run never starts more than
// it has frames for, so a large value costs nothing but its threads' stacks;
// beyond this it is a typing error rather than a machine.
inline constexpr uint64_t kMostThreads = 1024;
// The most frames --frames takes (the frame counts a video may announce).
inline constexpr uint64_t kMostFrames = 999999999;
// The widest density blur, in pixels: its cost grows with its width, and
// wider than this is no density.
inline constexpr double kMostGtSigma = 1000;
// The narrowest: far narrower ones leave no Gaussian to speak of (sigma
// squared underflows to 0 from about 1e-162 on, and the density becomes all
// zero), and below a tenth of a pixel every density is the fixation map.
inline constexpr double kLeastGtSigma = 0.1;
// The highest frame rate a gaze recording is timed by.
inline constexpr double kMostFps = 1000;
// The furthest gaze positions may be moved up (or, negative, down), as a
// fraction of the frame height.
inline constexpr double kMostGazeLift = 1;

// Reads text as a whole number. False when it breaks the grammar or passes
// 2^64 - 1; *value is then unchanged.
bool readWholeNumber(const std::string& text, uint64_t* value);

// The length of the longest decimal number that starts at text[at] (0 when
// none does): "0.5abc" holds one of length 3, "1e" one of length 1, "0x10"
// one of length 1.
size_t decimalLength(const std::string& text, size_t at);

// Reads text as a decimal number. False when it breaks the grammar or is not
// finite as a double; *value is then unchanged.
bool readDecimalNumber(const std::string& text, double* value);

// A number as the console prints it (6 significant digits, no trailing zeros).
std::string numberText(double v);

// Option values, each false with err = the one line that names the option,
// what it takes and the text it was given:
//   OPTION takes a whole number from LOW to HIGH, not "TEXT"
bool readCount(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
               uint64_t* value, std::string* err);
// REQUIRES: high <= INT_MAX.
bool readCount(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
               int* value, std::string* err);
//   OPTION takes WHAT above 0 and at most MOST, not "TEXT"
// (what: "a number of pixels", "a frame rate").
bool readPositive(const std::string& option, const std::string& what, const std::string& text,
                  double most, double* value, std::string* err);
//   OPTION takes a fraction of the frame height from -1 to 1, not "TEXT"
// (the bound is kMostGazeLift).
bool readGazeLift(const std::string& option, const std::string& text, double* value,
                  std::string* err);
// --gt-sigma's value: readPositive up to kMostGtSigma, then
//   --gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "TEXT"
bool readGtSigma(const std::string& text, double* value, std::string* err);

// The same limits for callers that are handed numbers, not text (the Python
// module): false with err worded as the readers word it, OPTION being the
// caller's name for the value and TEXT the value as the caller shows it.
//   density sigma v: the refusals of readGtSigma (NaN is out of range)
bool checkGtSigma(const std::string& option, double v, const std::string& text, std::string* err);
//   threads v, 1 to kMostThreads: the refusal of readCount
bool checkThreads(const std::string& option, int64_t v, std::string* err);
//   OPTION needs a non-empty path
bool readPath(const std::string& option, const std::string& text, std::string* value,
              std::string* err);

}  // namespace vistrel
