#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "settings.h"

namespace vistrel {

// Appends to v the pieces of s cut at every c: the text before the first c,
// between each two, and after the last (any may be empty). An empty s yields
// no piece. v is not cleared first.
void split(const std::string& s, char c, std::vector<std::string>& v);

void printBanner(std::ostream& out);
void outputHowToUse(std::ostream& out);
// The usage text followed by the long options (--help).
void printHelp(std::ostream& out);
void printVersion(std::ostream& out);
// The five-line settings block shown before a run.
void printSettings(std::ostream& out, const Settings& s);

// Keeps the four weights non-negative with a sum of at most 1, giving
// precedence to contrast, then distribution, faces and motion (32-bit float).
void correctWeights(Settings& s);

enum class ParseOutcome {
  Run,       // settings filled, go on
  Usage,     // no arguments: usage, exit 0
  Help,      // --help: exit 0
  Version,   // --version: exit 0
  Probe,     // --probe VIDEO: one line on the video, exit 0 (1 when unreadable)
  Rejected,  // bad command line: message line (maybe none), usage, exit 2
};

// Reads the arguments after the program name into s. Long options (--name)
// are taken out first; the rest is read as pairs of -p, -c, -o, -w and a value.
// Rejected: err holds the line to print before the usage, or nothing when the
// usage alone says it (nine or more option words).
ParseOutcome parseArguments(const std::vector<std::string>& args, Settings* s, std::string* err);

}  // namespace vistrel
