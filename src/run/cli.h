#pragma once

// Vistrel's command line and console text: the pairs of short options (-p,
// -c, -o, -w and a value), the long options read with the shared number
// grammar (cli/numbers.h), the usage and the help made from the option tables.

#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "settings.h"

namespace vistrel {

// Appends to v the pieces of s cut at every c: the text before the first c,
// between each two, and after the last (any may be empty). An empty s yields
// no piece. v is not cleared first.
void split(const std::string& s, char c, std::vector<std::string>& v);

// What a command line asks of Vistrel.
struct CommandLine {
  Settings settings;
  std::vector<std::string> probeVideos;  // --probe, in the order given
  std::vector<std::string> nameVideos;   // --output-name, in the order given
  bool help = false;
  bool version = false;
  // The first word was --check-options: the rest is checked, nothing runs.
  bool checkOnly = false;
  // The option words given (long names for aliases), each once, in the order
  // first given.
  std::vector<std::string> given;
};

// The tables the parser reads and the help lists: the short options, taken
// in pairs with their value, and the long options.
const OptionTable<CommandLine>& shortOptions();
const OptionTable<CommandLine>& longOptions();

void printBanner(std::ostream& out);
// The usage block, word for word as scripts know it.
void outputHowToUse(std::ostream& out);
// The usage block, what it leaves out or says wrong, and every option of both
// tables (--help, -h).
void printHelp(std::ostream& out);
void printVersion(std::ostream& out);
// The five-line settings block shown before a run.
void printSettings(std::ostream& out, const Settings& s);
// What --check-options prints for a command line it accepts: the option
// words given, in the order first given, separated by blanks, the whole
// numbers with the value as read ("-w --frames=3 --threads=4 --out").
std::string checkedOptionsLine(const CommandLine& c);

// Keeps the four weights non-negative with a sum of at most 1, giving
// precedence to contrast, then distribution, faces and motion (32-bit float).
void correctWeights(Settings& s);

enum class ParseOutcome {
  Run,           // settings filled, go on
  Usage,         // no arguments: usage, exit 0
  Help,          // --help or -h: exit 0
  Version,       // --version: exit 0
  Probe,         // --probe VIDEO...: one line on each video
  OutputNames,   // --output-name VIDEO...: one line on each video's name
  Rejected,      // bad command line: err holds the line; usage, exit 2
  TooManyWords,  // nine or more short option words: usage alone (err holds a
                 // line for --check-options), exit 2
};

// Reads the arguments after the program name into c. Long options (--name,
// and -h) are taken out first; the rest is read as pairs of -p, -c, -o, -w and
// a value. The word after a short option is its value whatever it looks like;
// a long option's value may not begin with "--". --help (or -h) anywhere wins
// over every other outcome, then --version, then the first refusal, then
// --probe, then --output-name. With --check-options first, c->checkOnly is set and the rest is
// read as a command line of its own (none at all is Usage).
// REQUIRES: c holds a default CommandLine.
ParseOutcome parseArguments(const std::vector<std::string>& args, CommandLine* c, std::string* err);

}  // namespace vistrel
