#include "run/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "version.h"

namespace vistrel {

namespace {

const char* const kRule = "--------------------------------------";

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

bool isPositiveWholeNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  value = std::atoi(text.c_str());
  return value >= 1;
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

ParseResult parseArguments(const std::vector<std::string>& args, Settings& s) {
  ParseResult result;
  if (args.empty()) {
    result.outcome = ParseOutcome::Usage;
    return result;
  }
  auto reject = [&result](const std::string& line) {
    result.outcome = ParseOutcome::Rejected;
    if (!line.empty()) result.messages.push_back(line);
    return result;
  };
  auto isShortOption = [](const std::string& w) {
    return w == "-p" || w == "-c" || w == "-o" || w == "-w";
  };

  // Long options come out first, so that what remains is read exactly as the
  // short options always were. A word right after a short option is its value,
  // even when it looks like a long option.
  std::vector<std::string> rest;
  bool help = false, version = false;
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
    } else if (word == "--version") {
      version = true;
    } else if (word == "--maps" || word == "--frames") {
      if (i + 1 >= args.size()) return reject("Missing value after " + word);
      const std::string& value = args[++i];
      if (word == "--maps") {
        if (value.empty()) return reject("--maps needs a folder name");
        s.mapsDir = value;
      } else if (!isPositiveWholeNumber(value, s.maxFrames)) {
        return reject("--frames takes a whole number of at least 1, not \"" + value + "\"");
      }
    } else {
      return reject("Invalid input type " + word);
    }
  }
  if (help) {
    result.outcome = ParseOutcome::Help;
    return result;
  }
  if (version) {
    result.outcome = ParseOutcome::Version;
    return result;
  }
  if (rest.size() >= 9) return reject("");

  for (size_t i = 0; i < rest.size(); i += 2) {
    const std::string& word = rest[i];
    if (!isShortOption(word)) return reject("Invalid input type " + word);
    if (i + 1 >= rest.size()) return reject("Missing value after " + word);
    const std::string& value = rest[i + 1];
    if (word == "-p") s.dataPath = value;
    if (word == "-c") s.csvPath = value;
    if (word == "-o") s.outputType = value;
    if (word == "-w") {
      const std::string error = applyWeights(value, s);
      if (!error.empty()) return reject(error);
    }
  }
  return result;
}

}  // namespace vistrel
