#pragma once

// vistrel-eval's command line: the options of scoring (one video or a
// dataset) and of merge, each in a table that the parser reads and the help
// lists (cli/options.h), their numbers read with the shared grammar
// (cli/numbers.h). Touches no file.

#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "scoring/compare.h"
#include "scoring/video_scoring.h"

namespace vistrel {

enum class EvalMode { kHelp, kVersion, kVideo, kDataset, kMerge, kCompare, kReport };

// What a command line asks of vistrel-eval. An option is one line of its
// table and, where it stores a value, one field here.
struct EvalCommand {
  EvalMode mode = EvalMode::kVideo;
  std::string prediction;       // --pred
  std::string groundTruthRoot;  // --gt (a dataset)
  bool dataset = false;         // --gt was given
  GroundTruthSource groundTruth;
  bool hasGroundTruth = false;         // --fixations, --fixation-table or --gaze was given
  std::string out;                     // --out, or the mode's default once parsed
  ScoringOptions options;              // threads: as set before parsing unless --threads
  std::vector<std::string> summaries;  // merge: the summary files
  bool force = false;                  // merge --force
  std::string video;                   // --video: the ground truth's frame size comes from it
  bool replace = false;       // --replace (a dataset): remove an earlier run's results from --out
  bool allowMissing = false;  // --allow-missing: frames or videos on one side only, status 0
  // compare: the models, baselines, reference and negatives; its ground
  // truth, output and scoring options are the fields above until parsed.
  CompareOptions compare;
  // report: the dataset-mode folder is out.
  bool help = false, version = false;
  std::vector<std::string> given;  // the option words given (long names), in order
};

// The options of scoring and of merge, in the order the help lists them.
const OptionTable<EvalCommand>& scoringOptions();
const OptionTable<EvalCommand>& mergeOptions();
const OptionTable<EvalCommand>& compareOptions();

// The whole help: how to call the program, then both tables.
void printEvalHelp(std::ostream& out);

// Reads the arguments after the program name into c: "merge" as the first
// word makes it a merge, whose words not beginning with "--" are the
// summaries; "compare" a comparison (--model and --baseline may come many
// times), filling c->compare whole; "report DIR" the report of a folder. --help (or -h) in the
// place of an option wins over everything else, then --version, then the first refusal. False with
// err, the one line to print. REQUIRES: c holds a default EvalCommand (c->options.threads may be
// set).
bool parseEvalCommand(const std::vector<std::string>& args, EvalCommand* c, std::string* err);

}  // namespace vistrel
