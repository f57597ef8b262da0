/*
 * Turns the words of a command line into a filled CommandLine and one ParseOutcome, and prints the
 * console text. Two option tables pair each word with a small function that stores its value; the
 * same tables feed the help rows, so parser and help stay in step. parseArguments goes over the
 * words twice: first it applies the long options and sets the short pairs aside, then it applies
 * those pairs. Weights pass through applyWeights, which reads the pieces before storing any and
 * then calls correctWeights to bound them.
 */
#include "run/cli.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/numbers.h"
#include "version.h"

namespace vistrel {

namespace {

const char* const kRule = "--------------------------------------";
// At most four pairs of short option words; more and the usage is shown.
const size_t kMostShortWords = 8;

// Why a piece of a -w value was refused; applyWeights picks the wording of its message from this.
enum class PieceError { None, Empty, NotANumber, OutOfRange };

// Reads a weight as a decimal number from its start: leading blanks are
// skipped and text after the number is ignored ("0.5abc" is 0.5).
PieceError readWeight(const std::string& piece, float& value) {
  // Catches only a piece without characters, such as the middle one of "0.5,,0.2". A piece made of
  // blanks passes this test and is left to decimalLength.
  if (piece.empty()) return PieceError::Empty;
  size_t at = 0;
  while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at]))) ++at;
  const size_t length = decimalLength(piece, at);
  if (length == 0) return PieceError::NotANumber;
  // strtof gets only the characters that decimalLength measured, so its own wider grammar
  // (hexadecimal, for instance) cannot reach further into the text.
  const float v = std::strtof(piece.substr(at, length).c_str(), nullptr);
  // strtof answers a number too large for a float with infinity: 1e39 ends here, as the largest
  // float is about 3.4e38. value is written only after this test, so a refused piece leaves it as
  // it was.
  if (std::isinf(v)) return PieceError::OutOfRange;
  value = v;
  return PieceError::None;
}

// Applies one -w value; false with err when a piece is not a weight, and
// then no weight changes.
bool applyWeights(const std::string& value, Settings* s, std::string* err) {
  // An empty value is accepted and leaves the weights as they are, without a call to
  // correctWeights.
  if (value.empty()) return true;
  std::vector<std::string> pieces;
  split(value, ',', pieces);
  // The order here gives the pieces their meaning and has to match C,D,F,M in the help text of -w.
  float* targets[4] = {&s->w_globalContrast, &s->w_gaussianDist, &s->w_face, &s->w_movement};
  float read[4];
  // Pieces after the fourth are not looked at, so their text cannot cause a refusal.
  const size_t used = pieces.size() < 4 ? pieces.size() : 4;
  // The numbers go to a local array first. Writing straight to the settings would leave "0.5,x"
  // half applied when its second piece is refused.
  for (size_t i = 0; i < used; ++i) {
    const PieceError e = readWeight(pieces[i], read[i]);
    if (e == PieceError::None) continue;
    std::ostringstream line;
    line << "Invalid weight in -w " << value << ": piece " << (i + 1);
    if (e == PieceError::Empty) line << " is empty";
    if (e == PieceError::NotANumber) line << " \"" << pieces[i] << "\" is not a number";
    if (e == PieceError::OutOfRange)
      line << " \"" << pieces[i] << "\" is outside the 32-bit float range";
    *err = line.str();
    return false;
  }
  // Weights without a piece keep their earlier value, which still counts in the correction. With
  // all four at 0.25, "-w 0.7" gives 0.7 and 0.25, cuts faces to about 0.05 and sets motion to 0.
  for (size_t i = 0; i < used; ++i) *targets[i] = read[i];
  correctWeights(*s);
  return true;
}

using Line = CommandLine;
using Err = std::string;

// parseArguments removes a leading --check-options before it looks at the tables, so this function
// answers only for the word found at a later place, as in "--seed 1 --check-options".
bool refuseCheckOptions(const std::string&, Line*, Err* err) {
  *err = "--check-options comes first, before the command line it checks";
  return false;
}

}  // namespace

// The table is built at the first call and lives until the program ends, so the Option pointers
// that parseArguments takes from it stay valid. The functions that cannot fail use the comma
// operator to assign and then return true.
const OptionTable<CommandLine>& shortOptions() {
  static const OptionTable<CommandLine> table = {
      {"-p", "PATH", "the input video (default ./input.avi)",
       [](const std::string& v, Line* c, Err*) { return c->settings.dataPath = v, true; }},
      {"-c", "FOLDER", "folder of eye-tracking CSV files (default: no gaze data)",
       [](const std::string& v, Line* c, Err*) { return c->settings.csvPath = v, true; }},
      {"-o", "TYPE", "what the output shows: 0 1 2 3 4 5 6a 6b 6c 6d 6e (default 0)",
       [](const std::string& v, Line* c, Err*) { return c->settings.outputType = v, true; }},
      {"-w", "C,D,F,M",
       "weights of contrast, spatial distribution, faces, motion\n"
       "(default 0.25 each); fewer than four set the first ones",
       [](const std::string& v, Line* c, Err* e) { return applyWeights(v, &c->settings, e); }},
  };
  return table;
}

// Long options are applied in the first pass of parseArguments, in the order given. Most of the
// functions set one field; those of --probe and --output-name append, so that repeating the option
// adds a video.
const OptionTable<CommandLine>& longOptions() {
  static const OptionTable<CommandLine> table = {
      {"--out", "DIR",
       "everything the run writes goes under DIR: the video,\n"
       "AUC/, metrics.csv and metrics.json (default: the video\n"
       "beside the input, ./AUC/, no metric files)",
       [](const std::string& v, Line* c, Err* e) {
         return readPath("--out", v, &c->settings.outDir, e);
       }},
      {"--maps", "DIR", "also write every frame's maps as PNG files into DIR",
       [](const std::string& v, Line* c, Err* e) {
         return readPath("--maps", v, &c->settings.mapsDir, e);
       }},
      {"--metrics", "PREFIX",
       "score every frame; write PREFIX.csv and PREFIX.json\n"
       "(default: none, or DIR/metrics under --out)",
       [](const std::string& v, Line* c, Err* e) {
         return readPath("--metrics", v, &c->settings.metricsPrefix, e);
       }},
      {"--seed", "N", "seed of the metrics' random draws, 0 to 2^64 - 1\n(default 0)",
       [](const std::string& v, Line* c, Err* e) {
         // The bounds passed here and the range named in the help text are written separately:
         // change both together. The same holds for --frames and --threads below.
         return readCount("--seed", v, 0, UINT64_MAX, &c->settings.seed, e);
       }},
      {"--gt-sigma", "PX",
       "blur in pixels of the density made from gaze, from 0.1\n"
       "to 1000 (default: 2 % of the frame width)",
       [](const std::string& v, Line* c, Err* e) {
         return readGtSigma(v, &c->settings.gtSigma, e);
       }},
      {"--no-jitter", "", "AUC-Judd without its tie-breaking random values",
       [](const std::string&, Line* c, Err*) { return c->settings.jitter = false, true; }},
      {"--gaze-lift", "F",
       "move gaze positions up by F of the frame height, -1 to 1,\n"
       "in the gaze map and the metrics' fixations (default 0.1)",
       [](const std::string& v, Line* c, Err* e) {
         return readGazeLift("--gaze-lift", v, &c->settings.gazeLift, e);
       }},
      {"--frames", "N", "process at most the first N frames, 1 to 999999999\n(default: all)",
       [](const std::string& v, Line* c, Err* e) {
         return readCount("--frames", v, 1, kMostFrames, &c->settings.maxFrames, e);
       }},
      {"--threads", "N", "threads the run may use, 1 to 1024 (default: all cores)",
       [](const std::string& v, Line* c, Err* e) {
         return readCount("--threads", v, 1, kMostThreads, &c->settings.threads, e);
       }},
      {"--probe", "VIDEO",
       "run nothing: print one line on VIDEO (give it again for\n"
       "more videos) as a run with the other options would\n"
       "take it: frames=N width=W height=H fps=F threads=T\n"
       "workers=K library_threads=L frames_in_flight=I\n"
       "memory_mb=M video=VIDEO (N: the frames it would process,\n"
       "0 when unknown; M: the memory a batch task asks for);\n"
       "exit 1 when a video cannot be opened",
       [](const std::string& v, Line* c, Err* e) {
         // Read into a local first, so that a refused value adds no entry to probeVideos; a
         // non-empty list is what makes parseArguments answer Probe.
         std::string path;
         if (!readPath("--probe", v, &path, e)) return false;
         c->probeVideos.push_back(path);
         return true;
       }},
      {"--output-name", "VIDEO",
       "run nothing, open nothing: print name=NAME video=VIDEO\n"
       "(give it again for more videos), NAME being what the\n"
       "results of VIDEO are named after: its file name up to\n"
       "the last \".\" (under --out DIR: DIR/NAME_output.avi)",
       [](const std::string& v, Line* c, Err* e) {
         std::string path;
         if (!readPath("--output-name", v, &path, e)) return false;
         c->nameVideos.push_back(path);
         return true;
       }},
      {"--check-options", "",
       "as the first word: read the command line after it and\n"
       "run nothing; print the option words given (whole\n"
       "numbers as --name=N) and exit 0, or the line that\n"
       "refuses it and exit 2",
       refuseCheckOptions},
      {"--help", "", "this text",
       [](const std::string&, Line* c, Err*) { return c->help = true, true; }, "-h"},
      {"--version", "", "the version line",
       [](const std::string&, Line* c, Err*) { return c->version = true, true; }},
  };
  return table;
}

// Empty pieces are kept, so that positions still count: "a,,b," gives "a", "", "b" and "".
// applyWeights relies on this to name the empty piece.
void split(const std::string& s, char c, std::vector<std::string>& v) {
  // Without this return the loop would find no separator and push one empty piece for an empty s.
  if (s.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(c, start);
    if (at == std::string::npos) {
      // After a trailing separator start equals the length of s; substr allows that and yields the
      // empty last piece.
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
  // The usage block stays word for word; what follows it corrects it.
  outputHowToUse(out);
  out << "\nIn fact: without -c no gaze data is read (no folder is looked for),\n"
         "-o also takes 6e, and every option is listed below (the README describes\n"
         "the outputs).\n"
         "\nVistrel -p VIDEO [-c FOLDER] [-o TYPE] [-w C,D,F,M] [long options]\n"
         "Short options come in pairs with their value, at most four pairs; the word\n"
         "after one is its value, whatever it looks like. The last -p, -c, -o wins;\n"
         "each -w applies in turn.\n"
         "\nShort options:\n";
  printHelpRows(out, helpRows(shortOptions()));
  out << "\nLong options (whole numbers in decimal digits, other numbers in decimal\n"
         "notation; a value may not begin with --):\n";
  printHelpRows(out, helpRows(longOptions()));
  out << "\nExit status: 0 done (or the usage without arguments), 1 a video or result\n"
         "could not be read or written, 2 a command line or input refused.\n"
      << std::flush;
}

void printVersion(std::ostream& out) { out << "Vistrel " << kVersionDate << std::endl; }

// Shows the weights as they are stored: after parseArguments these are the corrected ones, which
// can differ from the numbers typed after -w.
void printSettings(std::ostream& out, const Settings& s) {
  out << kRule << std::endl;
  out << "Data path: " << s.dataPath << std::endl;
  out << "Occulography csv path: " << s.csvPath << std::endl;
  out << "Weights | Global contrast: " << s.w_globalContrast
      << " Gaussian distribussion: " << s.w_gaussianDist << " Face: " << s.w_face
      << " Movement: " << s.w_movement << std::endl;
  out << kRule << std::endl;
}

// Works from c.given and the settings, so it should be called only after parseArguments has
// accepted the line.
std::string checkedOptionsLine(const CommandLine& c) {
  std::string line;
  for (const std::string& name : c.given) {
    if (!line.empty()) line += ' ';
    line += name;
    // A name stands in given once, while the number comes from the settings: "--frames 3 --frames
    // 5" prints a single "--frames=5".
    if (name == "--frames") line += "=" + std::to_string(c.settings.maxFrames);
    if (name == "--threads") line += "=" + std::to_string(c.settings.threads);
    if (name == "--seed") line += "=" + std::to_string(c.settings.seed);
  }
  return line;
}

void correctWeights(Settings& s) {
  float& wc = s.w_globalContrast;
  float& wg = s.w_gaussianDist;
  float& wf = s.w_face;
  float& wm = s.w_movement;
  // Negative weights have to go before the sums are tested: -1 and 1.5 add up to 0.5 and would
  // hide that the second is above 1.
  if (wc < 0) wc = 0;
  if (wg < 0) wg = 0;
  if (wf < 0) wf = 0;
  if (wm < 0) wm = 0;
  if (wc >= 1) {
    wc = 1;
    wm = 0;
  }
  // wc is at most 1 by now, so the remainder given to wg cannot be negative. The same reasoning
  // holds for wf in the next step.
  if (wc + wg > 1) {
    wg = 1 - wc;
    wm = 0;
  }
  if (wc + wg + wf > 1) {
    wf = 1 - (wc + wg);
    wm = 0;
  }
  // Motion is lowered only here, when the first three weights fit and it is the one that exceeds
  // 1; where an earlier weight was cut, motion has been set to 0 already.
  if (wc + wg + wf + wm > 1) wm = 1 - (wc + wg + wf);
}

// Errors in long options are collected in the first pass, errors in short options end the second.
// Help, version and the collected refusal are therefore decided before any short option is
// applied, and c may be partly filled when the outcome is not Run.
ParseOutcome parseArguments(const std::vector<std::string>& all, CommandLine* c, std::string* err) {
  std::vector<std::string> args = all;
  if (!args.empty() && args[0] == "--check-options") {
    c->checkOnly = true;
    args.erase(args.begin());
  }
  // Holds for a call without words and for --check-options alone, since that word has just been
  // removed.
  if (args.empty()) return ParseOutcome::Usage;

  // Adds a name to c->given unless it is there, which keeps the order of first use.
  auto note = [c](const char* name) {
    for (const std::string& g : c->given)
      if (g == name) return;
    c->given.push_back(name);
  };
  // The first refusal is the one reported; the words after it are still
  // looked through for --help and --version, which win over it.
  std::string refusal;
  auto refuse = [&refusal](const std::string& line) {
    if (refusal.empty()) refusal = line;
  };

  // Long options come out first, so that what remains is read exactly as the
  // short options always were. A word right after a short option is its value,
  // even when it looks like a long option.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Short options are looked up first, together with their value: in "-p --help" the second word
    // is a path and does not ask for help.
    if (const Option<CommandLine>* s = findOption(shortOptions(), word)) {
      note(s->name);
      rest.push_back(word);
      // Steps over the value and keeps it next to its option, so rest stays aligned in pairs. A
      // short option at the very end leaves rest one word short, which the second pass reports.
      if (i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    const Option<CommandLine>* o = findOption(longOptions(), word);
    if (o == nullptr) {
      // An unknown word that starts with two dashes is refused now. Other unknown words go to
      // rest, where the second pass refuses them.
      if (word.compare(0, 2, "--") == 0) refuse("Invalid input type " + word);
      rest.push_back(word);
      continue;
    }
    std::string line;
    // The index is passed by address so that an option's value can be consumed along with it; a
    // refusal does not end the loop, because --help may still follow.
    if (applyOption(*o, args, &i, c, &line))
      note(o->name);
    else
      refuse(line);
  }
  if (c->help) return ParseOutcome::Help;
  if (c->version) return ParseOutcome::Version;
  if (!refusal.empty()) {
    *err = refusal;
    return ParseOutcome::Rejected;
  }
  // Counts every word left over, so repeated options use up pairs too: five times -w with a value
  // makes ten words and ends here.
  if (rest.size() > kMostShortWords) {
    *err = "Nine or more words of short options and values: at most four pairs";
    return ParseOutcome::TooManyWords;
  }

  // The first pass stored options and values together, so the first word that belongs to no pair
  // stands at an even index and is looked up as an option here.
  for (size_t i = 0; i < rest.size(); i += 2) {
    const std::string& word = rest[i];
    const Option<CommandLine>* o = findOption(shortOptions(), word);
    if (o == nullptr) {
      *err = "Invalid input type " + word;
      return ParseOutcome::Rejected;
    }
    if (i + 1 >= rest.size()) {
      *err = "Missing value after " + word;
      return ParseOutcome::Rejected;
    }
    // Pairs are applied in the order given, which lets a later -w start from the weights an
    // earlier one left.
    if (!o->apply(rest[i + 1], c, err)) return ParseOutcome::Rejected;
  }
  // Reached only once every option has been accepted, so a bad short option is refused even when
  // --probe is given.
  if (!c->probeVideos.empty()) return ParseOutcome::Probe;
  if (!c->nameVideos.empty()) return ParseOutcome::OutputNames;
  return ParseOutcome::Run;
}

}  // namespace vistrel
