#include "run/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "evaluation/ground_truth.h"
#include "version.h"

namespace vistrel {

namespace {

const char* const kRule = "--------------------------------------";

// The largest frame count and thread count the command line takes.
const int kMaxFrames = 999999999;
const int kMaxThreads = 1024;
// The density blur's cost grows with its width; wider than this is no density.
const double kMostGtSigma = 1000;

enum class PieceError { None, Empty, NotANumber, OutOfRange };

// Reads a weight as a number from its start; text after the number is ignored.
PieceError readWeight(const std::string& piece, float& value) {
  if (piece.empty()) return PieceError::Empty;
  const char* begin = piece.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  if (end == begin) return PieceError::NotANumber;
  if (std::isnan(v)) return PieceError::NotANumber;
  if (std::isinf(v)) return PieceError::OutOfRange;
  value = v;
  return PieceError::None;
}

// Applies one -w value; returns an error line, or an empty text when it is fine.
std::string applyWeights(const std::string& value, Settings& s) {
  if (value.empty()) return "";
  std::vector<std::string> pieces;
  split(value, ',', pieces);
  float* targets[4] = {&s.w_globalContrast, &s.w_gaussianDist, &s.w_face, &s.w_movement};
  float read[4];
  const size_t used = pieces.size() < 4 ? pieces.size() : 4;
  for (size_t i = 0; i < used; ++i) {
    const PieceError e = readWeight(pieces[i], read[i]);
    if (e == PieceError::None) continue;
    std::ostringstream line;
    line << "Invalid weight in -w " << value << ": piece " << (i + 1);
    if (e == PieceError::Empty) line << " is empty";
    if (e == PieceError::NotANumber) line << " \"" << pieces[i] << "\" is not a number";
    if (e == PieceError::OutOfRange)
      line << " \"" << pieces[i] << "\" is outside the 32-bit float range";
    return line.str();
  }
  for (size_t i = 0; i < used; ++i) *targets[i] = read[i];
  correctWeights(s);
  return "";
}

// A whole number in [low, high], written with digits only.
bool readWholeNumber(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  const long long v = std::atoll(text.c_str());
  if (v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

bool readSeed(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

bool readPositiveNumber(const std::string& text, double most, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || !(v > 0) || v > most) return false;
  *value = v;
  return true;
}

}  // namespace

void split(const std::string& s, char c, std::vector<std::string>& v) {
  if (s.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(c, start);
    if (at == std::string::npos) {
      v.push_back(s.substr(start));
      return;
    }
    v.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

void printBanner(std::ostream& out) {
  out << kRule << std::endl;
  // The banner's wording is what stored transcripts hold: keep it as it is.
  out << "VISTREL | v " << kVersionDate << std::endl;
  out << kRule << std::endl;
}

void outputHowToUse(std::ostream& out) {
  out << "How to Use:" << std::endl;
  out << "./Vistrel -c /path/to/csv/folder/ -p /path/to/video/file -o 0|1|2|3|4|5|6a|6b|6c|6d"
      << std::endl;
  out << "Parameter -c is optional. If there is no -c parameter then the default folder is ./csv/"
      << std::endl;
  out << "Parameter -o is optional. If there is no -o parameter then as output will be used "
         "'divided in four' version of video. For parameters description go to user guide."
      << std::endl;
}

void printHelp(std::ostream& out) {
  outputHowToUse(out);
  out << "Options:" << std::endl;
  out << "  -p PATH        input video (default ./input.avi)" << std::endl;
  out << "  -c FOLDER      folder of eye-tracking CSV files (default: no gaze data)" << std::endl;
  out << "  -o TYPE        output type: 0 1 2 3 4 5 6a 6b 6c 6d 6e (default 0)" << std::endl;
  out << "  -w C,D,F,M     weights of contrast, distribution, faces, motion (default "
         "0.25 each)"
      << std::endl;
  out << "  --maps DIR     write every frame's saliency map (and cue maps) as PNG files to DIR"
      << std::endl;
  out << "  --frames N     process at most the first N frames" << std::endl;
  out << "  --help         this text" << std::endl;
  out << "  --version      the tool's version" << std::endl;
}

void printVersion(std::ostream& out) { out << "Vistrel " << kVersionDate << std::endl; }

void printSettings(std::ostream& out, const Settings& s) {
  out << kRule << std::endl;
  out << "Data path: " << s.dataPath << std::endl;
  out << "Occulography csv path: " << s.csvPath << std::endl;
  out << "Weights | Global contrast: " << s.w_globalContrast
      << " Gaussian distribussion: " << s.w_gaussianDist << " Face: " << s.w_face
      << " Movement: " << s.w_movement << std::endl;
  out << kRule << std::endl;
}

void correctWeights(Settings& s) {
  float& wc = s.w_globalContrast;
  float& wg = s.w_gaussianDist;
  float& wf = s.w_face;
  float& wm = s.w_movement;
  if (wc < 0) wc = 0;
  if (wg < 0) wg = 0;
  if (wf < 0) wf = 0;
  if (wm < 0) wm = 0;
  if (wc >= 1) {
    wc = 1;
    wm = 0;
  }
  if (wc + wg > 1) {
    wg = 1 - wc;
    wm = 0;
  }
  if (wc + wg + wf > 1) {
    wf = 1 - (wc + wg);
    wm = 0;
  }
  if (wc + wg + wf + wm > 1) wm = 1 - (wc + wg + wf);
}

ParseOutcome parseArguments(const std::vector<std::string>& args, Settings* s, std::string* err) {
  if (args.empty()) return ParseOutcome::Usage;
  auto reject = [err](const std::string& line) {
    if (err) *err = line;
    return ParseOutcome::Rejected;
  };
  auto isShortOption = [](const std::string& w) {
    return w == "-p" || w == "-c" || w == "-o" || w == "-w";
  };

  // Long options come out first, so that what remains is read exactly as the
  // short options always were. A word right after a short option is its value,
  // even when it looks like a long option.
  std::vector<std::string> rest;
  bool help = false, version = false, probe = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (isShortOption(word)) {
      rest.push_back(word);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      rest.push_back(word);
      continue;
    }
    if (word == "--help") {
      help = true;
      continue;
    }
    if (word == "--version") {
      version = true;
      continue;
    }
    if (word == "--no-jitter") {
      s->jitter = false;
      continue;
    }
    const bool takesValue = word == "--maps" || word == "--frames" || word == "--out" ||
                            word == "--metrics" || word == "--seed" || word == "--gt-sigma" ||
                            word == "--threads" || word == "--probe";
    if (!takesValue) return reject("Invalid input type " + word);
    if (i + 1 >= args.size()) return reject("Missing value after " + word);
    const std::string& value = args[++i];
    if (word == "--maps" || word == "--out" || word == "--metrics" || word == "--probe") {
      if (value.empty()) return reject(word + " needs a path");
      if (word == "--maps") s->mapsDir = value;
      if (word == "--out") s->outDir = value;
      if (word == "--metrics") s->metricsPrefix = value;
      if (word == "--probe") {
        s->dataPath = value;
        probe = true;
      }
    } else if (word == "--frames") {
      if (!readWholeNumber(value, 1, kMaxFrames, &s->maxFrames))
        return reject("--frames takes a whole number from 1 to " + std::to_string(kMaxFrames) +
                      ", not \"" + value + "\"");
    } else if (word == "--threads") {
      if (!readWholeNumber(value, 1, kMaxThreads, &s->threads))
        return reject("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) +
                      ", not \"" + value + "\"");
    } else if (word == "--seed") {
      if (!readSeed(value, &s->seed))
        return reject("--seed takes a whole number from 0 to 18446744073709551615, not \"" + value +
                      "\"");
    } else if (word == "--gt-sigma") {
      if (!readPositiveNumber(value, kMostGtSigma, &s->gtSigma))
        return reject("--gt-sigma takes a number of pixels above 0 and at most 1000, not \"" +
                      value + "\"");
      if (s->gtSigma < kLeastGtSigma)
        return reject(
            "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no "
            "density), not \"" +
            value + "\"");
    }
  }
  if (help) return ParseOutcome::Help;
  if (version) return ParseOutcome::Version;
  if (probe) return ParseOutcome::Probe;
  if (rest.size() >= 9) return reject("");

  for (size_t i = 0; i < rest.size(); i += 2) {
    const std::string& word = rest[i];
    if (!isShortOption(word)) return reject("Invalid input type " + word);
    if (i + 1 >= rest.size()) return reject("Missing value after " + word);
    const std::string& value = rest[i + 1];
    if (word == "-p") s->dataPath = value;
    if (word == "-c") s->csvPath = value;
    if (word == "-o") s->outputType = value;
    if (word == "-w") {
      const std::string error = applyWeights(value, *s);
      if (!error.empty()) return reject(error);
    }
  }
  return ParseOutcome::Run;
}

}  // namespace vistrel
