/*
 * Turns the words of a command line into a checked EvalCommand. Options live in tables, one for
 * each way of calling the program that takes options; an entry pairs its help text with a function
 * that reads the value and stores it in the command, so parser and help work from the same
 * entries. parseEvalCommand picks the table by the first word, applies the entries it finds, and
 * only then tests how the options fit together, which lets them come in any order. The compare
 * table borrows entries from the scoring table, and the parser then copies the fields they filled
 * into the comparison's own options.
 */
#include "vistrel-eval/eval_command.h"

#include <algorithm>
#include <set>

#include "cli/numbers.h"
#include "evaluation/gaze_sample.h"
#include "readers/dataset_reader.h"
#include "results/summary_merge.h"

namespace vistrel {

namespace {

// The help text of the options spells these defaults out by hand, so a new value here needs the
// same change there.
const char* const kDefaultPrefix = "metrics";
const char* const kDefaultDatasetFolder = "metrics";
const char* const kDefaultMergeOutput = "dataset.json";
const char* const kOneGroundTruth =
    "Give one ground truth: --fixations, --fixation-table, --gaze or --gt";

using Command = EvalCommand;
using Err = std::string;
using Kind = GroundTruthSource::Kind;

// Two sources are refused whichever comes first: this tests for an earlier --gt as well as an
// earlier source of its own kind, and the entry of --gt tests for a source stored here.
bool setGroundTruth(Kind kind, const std::string& path, Command* c, Err* err) {
  if (c->hasGroundTruth || c->dataset) {
    *err = kOneGroundTruth;
    return false;
  }
  c->hasGroundTruth = true;
  c->groundTruth.kind = kind;
  c->groundTruth.path = path;
  return true;
}

// One field serves three meanings: a file prefix or a folder in scoring, a folder in compare, a
// file in merge. The defaults are filled in after parsing, once the mode is known.
bool setOut(const std::string& v, Command* c, Err* e) { return readPath("--out", v, &c->out, e); }

// "WIDTHxHEIGHT", each a whole number from 1 to kMaxMapSide.
bool readFrameSize(const std::string& text, cv::Size* size) {
  // The first x splits the text, so "1920x1080" gives "1920" and "1080", while in "640x480x3" the
  // height's text is "480x3".
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  uint64_t width = 0, height = 0;
  // The limits are tested on the 64-bit values, before the casts: narrowed first, 4294967297 could
  // become 1 and pass. A refused text leaves *size as it was.
  if (!readWholeNumber(text.substr(0, x), &width) ||
      !readWholeNumber(text.substr(x + 1), &height) || width < 1 || height < 1 ||
      width > static_cast<uint64_t>(kMaxMapSide) || height > static_cast<uint64_t>(kMaxMapSide))
    return false;
  *size = cv::Size(static_cast<int>(width), static_cast<int>(height));
  return true;
}
// The comma expression stores the flag and yields true. The mode is not set here, because the
// parser ranks help above version and any refusal once it has seen all the words.
bool setHelp(const std::string&, Command* c, Err*) { return c->help = true, true; }
bool setVersion(const std::string&, Command* c, Err*) { return c->version = true, true; }

}  // namespace

// Built on the first call and shared from then on, so references and pointers into it stay valid.
// An entry holds the long name, the placeholder of its value (empty for a flag), the help text,
// the function that applies it and, for --help, a short name. Those functions see one value at a
// time; rules between options belong in parseEvalCommand.
const OptionTable<EvalCommand>& scoringOptions() {
  static const OptionTable<EvalCommand> table = {
      {"--pred", "MAPS", "the maps to score (one video), or the root of a\ndataset's",
       [](const std::string& v, Command* c, Err*) { return c->prediction = v, true; }},
      {"--fixations", "MAPS", "ground truth: fixation maps (non-zero = fixation)",
       [](const std::string& v, Command* c, Err* e) {
         return setGroundTruth(Kind::kFixationMaps, v, c, e);
       }},
      {"--density", "MAPS",
       "with --fixations: the dataset's density maps for CC,\n"
       "SIM and KLD (default: made from the fixations)",
       [](const std::string& v, Command* c, Err*) { return c->groundTruth.density = v, true; }},
      {"--fixation-table", "FILE", "ground truth: a CSV with the columns frame, x, y\n[, subject]",
       [](const std::string& v, Command* c, Err* e) {
         return setGroundTruth(Kind::kFixationTable, v, c, e);
       }},
      {"--frame-size", "WxH",
       "with --fixation-table (needed) or --gaze: the frame\n"
       "size of the video the ground truth was recorded on",
       [](const std::string& v, Command* c, Err* e) {
         // readFrameSize only says yes or no, so the message is made here. compare reuses this
         // function and so words the refusal alike.
         if (readFrameSize(v, &c->groundTruth.frameSize)) return true;
         *e = "--frame-size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxMapSide) +
              ", not \"" + v + "\"";
         return false;
       }},
      {"--video", "FILE", "with --fixation-table or --gaze: the frame size is\nthat of this video",
       [](const std::string& v, Command* c, Err* e) {
         return readPath("--video", v, &c->video, e);
       }},
      {"--first-frame", "0|1", "with --fixation-table: the number of the first frame\n(default 0)",
       [](const std::string& v, Command* c, Err* e) {
         uint64_t first = 0;
         if (!readWholeNumber(v, &first) || first > 1) {
           *e = "--first-frame takes 0 or 1, not \"" + v + "\"";
           return false;
         }
         c->groundTruth.firstFrame = static_cast<int>(first);
         return true;
       }},
      {"--gaze", "DIR", "ground truth: a gaze folder as Vistrel -c reads it\n(needs --fps)",
       [](const std::string& v, Command* c, Err* e) {
         return setGroundTruth(Kind::kGaze, v, c, e);
       }},
      {"--fps", "F",
       "with --gaze: the frame rate of the video the maps come\nfrom, above 0 and at most 1000",
       [](const std::string& v, Command* c, Err* e) {
         double fps = 0;
         // The value is read and bounded as a double and narrowed to float only after both tests.
         // For instance, 0.0005 is above 0 but falls to the second test.
         if (!readPositive("--fps", "a frame rate", v, kMostFps, &fps, e)) return false;
         // Frames are timed in single precision: a rate it holds as 0 (or
         // nearly) times no frame.
         if (fps < 0.001) {
           *e = "--fps takes at least 0.001 frames per second, not \"" + v + "\"";
           return false;
         }
         c->groundTruth.fps = static_cast<float>(fps);
         return true;
       }},
      {"--gaze-lift", "F",
       "with --gaze (needed): move gaze positions up by F of the\n"
       "frame height, -1 to 1 (Vistrel's own: 0.1)",
       [](const std::string& v, Command* c, Err* e) {
         return readGazeLift("--gaze-lift", v, &c->groundTruth.gazeLift, e);
       }},
      {"--gt", "ROOT", "ground truth of a dataset: each sub-folder is a video",
       [](const std::string& v, Command* c, Err* e) {
         // Testing hasGroundTruth alone is enough: a second --gt never gets this far, since the
         // parser stops a repeated word first. In compare no option sets that field, so this
         // refusal cannot occur there.
         if (c->hasGroundTruth) {
           *e = kOneGroundTruth;
           return false;
         }
         c->dataset = true;
         c->groundTruthRoot = v;
         return true;
       }},
      {"--layout", "videos", "with --gt: how the dataset is laid out (only \"videos\")",
       [](const std::string& v, Command*, Err* e) {
         // Nothing is stored, as there is just one layout. The parser still records the word,
         // which is how it can refuse --layout without --gt.
         if (v == "videos") return true;
         *e = "--layout takes \"videos\", not \"" + v + "\"";
         return false;
       }},
      {"--out", "PREFIX|DIR",
       "one video: PREFIX.csv and PREFIX.json; a dataset: the\n"
       "folder of its files (default \"metrics\")",
       setOut},
      {"--gt-sigma", "PX",
       "blur of the density made from fixations, from 0.1 to\n"
       "1000 pixels (default: 2 % of the width)",
       [](const std::string& v, Command* c, Err* e) {
         // Read into a local first, so that a refused value never reaches the options.
         double sigma = 0;
         if (!readGtSigma(v, &sigma, e)) return false;
         c->options.gtSigma = sigma;
         return true;
       }},
      {"--seed", "N", "seed of the random draws of the AUCs, 0 to 2^64 - 1\n(default 0)",
       [](const std::string& v, Command* c, Err* e) {
         return readCount("--seed", v, 0, UINT64_MAX, &c->options.seed, e);
       }},
      {"--no-jitter", "", "AUC-Judd without its tie-breaking random values",
       [](const std::string&, Command* c, Err*) { return c->options.jitter = false, true; }},
      {"--pair-by", "number|position",
       "frames meet by the frame number in the file names\n"
       "(default), or by position in natural name order",
       [](const std::string& v, Command* c, Err* e) {
         if (v != "number" && v != "position") {
           *e = "--pair-by takes number or position, not \"" + v + "\"";
           return false;
         }
         // Other words were refused above, so anything but "number" is "position" here. The
         // two-way choices of compare follow the same pattern: test both words, then pick with one
         // comparison.
         c->options.pairing = v == "number" ? Pairing::kNumber : Pairing::kPosition;
         return true;
       }},
      {"--pred-offset", "N",
       "the prediction map numbered n is the ground truth's\n"
       "frame n + N, -1000000 to 1000000 (needed when one side\n"
       "counts from 0 and the other from 1)",
       [](const std::string& v, Command* c, Err* e) {
         // The sign is taken off by hand because the number is read as unsigned: "-5" is read as
         // "5", magnitude 5, and stored as -5. substr(1) runs only when there is a leading "-", so
         // an empty value cannot make it throw.
         const bool negative = v.compare(0, 1, "-") == 0;
         uint64_t magnitude = 0;
         // The limit also guarantees that the signed conversion and the negation below cannot
         // overflow.
         if (!readWholeNumber(negative ? v.substr(1) : v, &magnitude) || magnitude > 1000000) {
           *e = "--pred-offset takes a whole number from -1000000 to 1000000, not \"" + v + "\"";
           return false;
         }
         const int64_t offset = static_cast<int64_t>(magnitude);
         c->options.predOffset = negative ? -offset : offset;
         return true;
       }},
      {"--dense-fixations", "",
       "take fixation maps in which more than 5 % of the\n"
       "pixels are fixations as they are",
       [](const std::string&, Command* c, Err*) {
         return c->groundTruth.denseFixations = true, true;
       }},
      {"--threads", "N", "frames scored at once, 1 to 1024 (default: the\nnumber of cores)",
       [](const std::string& v, Command* c, Err* e) {
         // Without this option the field keeps what the caller set before parsing; the program
         // puts the number of cores there, capped at kMostThreads.
         return readCount("--threads", v, 1, kMostThreads, &c->options.threads, e);
       }},
      {"--allow-missing", "",
       "frames or videos present on one side only are expected:\n"
       "status 0 (they are still listed and counted)",
       [](const std::string&, Command* c, Err*) { return c->allowMissing = true, true; }},
      {"--allow-incomplete-maps", "",
       "score maps that the maps.json of their Vistrel run does\n"
       "not vouch for (a run that did not finish, another\n"
       "run's maps) as they are, with a note",
       [](const std::string&, Command* c, Err*) {
         return c->options.allowIncompleteMaps = true, true;
       }},
      {"--replace", "",
       "with --gt: remove the results an earlier vistrel-eval run\nleft in DIR first",
       [](const std::string&, Command* c, Err*) { return c->replace = true, true; }},
      {"--help", "", "this text", setHelp, "-h"},
      {"--version", "", "the version line", setVersion},
  };
  return table;
}

// Kept apart from the scoring table so that a scoring option after "merge" is refused as unknown
// instead of being silently ignored.
const OptionTable<EvalCommand>& mergeOptions() {
  static const OptionTable<EvalCommand> table = {
      {"--out", "FILE", "the merged summary (default dataset.json)", setOut},
      {"--force", "",
       "merge summaries made with another version, gt_sigma,\n"
       "density, seed or jitter (those settings are then\n"
       "written as null)",
       [](const std::string&, Command* c, Err*) { return c->force = true, true; }},
      {"--help", "", "this text", setHelp, "-h"},
      {"--version", "", "the version line", setVersion},
  };
  return table;
}

// Entries come in three forms: taken whole from the scoring table, taken with new help text but
// the same apply function, or written here. Borrowed functions write to the ordinary fields of the
// command (groundTruth, options, out), not to c->compare; a newly borrowed option therefore has an
// effect only if parseEvalCommand also copies its field across.
const OptionTable<EvalCommand>& compareOptions() {
  // Ground truth, output and the scoring settings are read as in dataset mode.
  const auto shared = [](const char* name) { return *findOption(scoringOptions(), name); };
  // The entries are copies, made once on the first call. Each name passed to shared must exist in
  // the scoring table, because findOption returns null for an unknown one and the pointer is
  // dereferenced; rename an option in both places together.
  static const OptionTable<EvalCommand> table = {
      shared("--gt"),
      {"--model", "NAME=ROOT[:PREFIX][,offset=N]",
       "a model's maps, ROOT/<video>/[PREFIX*] (given once per\nmodel; NAME names its row "
       "and folder); offset=N: its map\nnumbered n is the ground truth's frame n + N "
       "(default\n--pred-offset)",
       [](const std::string& v, Command* c, Err* e) {
         // A model joins the list only when its whole argument was accepted. The list keeps the
         // order of the command line, which matters because the first model is the default
         // reference.
         ModelSource m;
         if (!parseModelArgument(v, &m, e)) return false;
         c->compare.models.push_back(m);
         return true;
       }},
      {"--out", "DIR", "the folder of every file of the comparison", setOut},
      {"--reference", "NAME",
       "the model or baseline the tests compare every row with\n(default the first model)",
       [](const std::string& v, Command* c, Err*) { return c->compare.reference = v, true; }},
      {"--tests", "reference|all-pairs",
       "the pairs tests.csv compares: every row with the\nreference (default), or every pair of "
       "rows",
       [](const std::string& v, Command* c, Err* e) {
         if (v != "reference" && v != "all-pairs") {
           *e = "--tests takes reference or all-pairs, not \"" + v + "\"";
           return false;
         }
         c->compare.tests = v == "reference" ? TestPairs::kAgainstReference : TestPairs::kAllPairs;
         return true;
       }},
      {"--holm", "per-metric|all",
       "the tests Holm's adjustment runs over: each metric's\n(default) or every test at once",
       [](const std::string& v, Command* c, Err* e) {
         if (v != "per-metric" && v != "all") {
           *e = "--holm takes per-metric or all, not \"" + v + "\"";
           return false;
         }
         c->compare.holm = v == "per-metric" ? HolmFamily::kPerMetric : HolmFamily::kAll;
         return true;
       }},
      {"--baseline", "centre|prior|humans",
       "a baseline as a row of the table (given once per\nbaseline; humans needs each "
       "fixation's viewer)",
       [](const std::string& v, Command* c, Err* e) {
         // "centre" is the starting value, so it matches no branch; the last test is there only to
         // catch unknown words.
         Baseline b = Baseline::kCentre;
         if (v == "prior") {
           b = Baseline::kPrior;
         } else if (v == "humans") {
           b = Baseline::kHumans;
         } else if (v != "centre") {
           *e = "--baseline takes centre, prior or humans, not \"" + v + "\"";
           return false;
         }
         // The parser lets --baseline repeat, so duplicates are caught here by value: prior then
         // humans makes two rows, prior then prior is refused.
         std::vector<Baseline>& all = c->compare.baselines;
         if (std::find(all.begin(), all.end(), b) != all.end()) {
           *e = "--baseline " + v + " is given twice";
           return false;
         }
         all.push_back(b);
         return true;
       }},
      {"--sauc-negatives", "same-video|other-videos",
       "where shuffled AUC's negatives come from: other frames\nof the same video (default) "
       "or of other videos",
       [](const std::string& v, Command* c, Err* e) {
         if (v != "same-video" && v != "other-videos") {
           *e = "--sauc-negatives takes same-video or other-videos, not \"" + v + "\"";
           return false;
         }
         c->compare.negatives =
             v == "same-video" ? ShuffledNegatives::kSameVideo : ShuffledNegatives::kOtherVideos;
         return true;
       }},
      {"--first-frame", "0|1", "with fixation tables: the number of their first frame\n(default 0)",
       shared("--first-frame").apply},
      {"--fps", "F",
       "with gaze folders: the frame rate of every video\n(default: each video's own, from "
       "--videos)",
       shared("--fps").apply},
      {"--gaze-lift", "F",
       "with gaze folders (needed): move gaze positions up by F\nof the frame height, -1 to 1 "
       "(Vistrel's own: 0.1)",
       shared("--gaze-lift").apply},
      {"--frame-sizes", "FILE",
       "with fixation tables or gaze folders: each video's frame\nsize, a CSV video,width,height",
       [](const std::string& v, Command* c, Err* e) {
         return readPath("--frame-sizes", v, &c->compare.frameSizesFile, e);
       }},
      {"--videos", "DIR",
       "the videos (video V: the file of DIR named V.<ext>): the\nframes under the report's "
       "strips and, with fixation\ntables, each video's frame size",
       [](const std::string& v, Command* c, Err* e) {
         return readPath("--videos", v, &c->compare.videosRoot, e);
       }},
      {"--frame-size", "WxH",
       "with fixation tables: the frame size of every video\nnot given one above",
       shared("--frame-size").apply},
      shared("--pair-by"),
      shared("--pred-offset"),
      shared("--dense-fixations"),
      shared("--allow-missing"),
      shared("--allow-incomplete-maps"),
      {"--replace", "",
       "remove the files of an earlier comparison in DIR first\n(only those compare wrote)",
       [](const std::string&, Command* c, Err*) { return c->compare.replace = true, true; }},
      shared("--gt-sigma"),
      shared("--seed"),
      shared("--no-jitter"),
      shared("--threads"),
      {"--help", "", "this text", setHelp, "-h"},
      {"--version", "", "the version line", setVersion},
  };
  return table;
}

// The usage text is fixed, while the option rows come from the tables. A new option shows up in
// its rows by itself, but the examples and mode descriptions above them must be edited by hand.
void printEvalHelp(std::ostream& out) {
  out << R"(vistrel-eval: scores saliency maps against eye-tracking ground truth with
AUC-Judd, AUC-Borji, shuffled AUC, NSS, CC, SIM and KLD.

One video:
  vistrel-eval --pred MAPS GROUND-TRUTH [--out PREFIX] [options]
    GROUND-TRUTH is one of
      --fixations MAPS [--density MAPS]
      --fixation-table FILE (--frame-size WxH | --video FILE) [--first-frame 0|1]
      --gaze DIR --fps F --gaze-lift F [--frame-size WxH | --video FILE]
                     each gaze file one viewer, each sample a fixation of
                     the frame whose interval holds its time
    MAPS is a folder (.png .jpg .bmp .pgm .ppm .tif .npy .mat maps), or a
    folder and a file-name prefix: out/maps/sm_ takes out/maps/sm_*, or one
    .npy or .mat file of a whole video (.npy T x H x W, .mat H x W x T).
    Frames meet by the frame number in their names.
    Writes PREFIX.csv (one row per frame) and PREFIX.json (the summary).
A dataset:
  vistrel-eval --pred ROOT[:PREFIX] --gt ROOT [--layout videos] [--out DIR] [options]
    Each sub-folder of both roots is a video: GT/<video>/fixation/ (with
    GT/<video>/maps/ as density) or GT/<video>/ itself (maps, or gaze files
    with --fps and --gaze-lift), PRED/<video>/ (or
    PRED/<video>/maps/), its maps starting with PREFIX (ROOT:sm_ for Vistrel's
    --maps). Writes DIR/<video>.csv, DIR/<video>.json and
    DIR/dataset.json.
Merging run summaries (of Vistrel --metrics or vistrel-eval):
  vistrel-eval merge A.json B.json ... [--out dataset.json] [--force]
    Refuses summaries made with another version, gt_sigma, density, seed or
    jitter, unless --force.
Comparing models (and baselines) on one dataset:
  vistrel-eval compare --gt ROOT --model NAME=ROOT[:PREFIX][,offset=N] ... --out DIR [options]
    Ground truth as in dataset mode, ROOT/<video>.csv fixation tables (a
    subject column tells each fixation's viewer), or ROOT/<video>/ gaze folders
    (--gaze-lift F; --fps F or each video's rate from --videos DIR); a table's
    or gaze folder's frame size from --frame-sizes FILE, --videos DIR or
    --frame-size WxH.
    Writes DIR/<model>/ as
    dataset mode does, and DIR/scores.csv, summary.csv, tests.csv, table.md,
    table.tex and report.html; prints the table.
The report of a dataset-mode or compare folder, made again from its files:
  vistrel-eval report DIR

Options of scoring (whole numbers in decimal digits, other numbers in
decimal notation; a value may not begin with --):
)";
  // The literal above ends with the heading of these rows, so they have to be the next thing
  // printed.
  printHelpRows(out, helpRows(scoringOptions()));
  out << "Options of merge:\n";
  printHelpRows(out, helpRows(mergeOptions()));
  out << "Options of compare:\n";
  printHelpRows(out, helpRows(compareOptions()));
  out << "Exit status: 0 done, 1 a file could not be read or written, 2 bad command line.\n"
      << std::flush;
}

// Works in stages: choose the table, apply each word, settle help, version and the first refusal,
// then check the rules of the chosen mode and fill in its defaults. When it returns false, c may
// be partly filled and its mode may already be set, so only err is of use.
bool parseEvalCommand(const std::vector<std::string>& args, EvalCommand* c, std::string* err) {
  if (args.empty()) {
    *err = "Nothing to do (vistrel-eval --help shows how to use it)";
    return false;
  }
  // Only the first word can name a subcommand. In "--pred merge" the word merge is simply the
  // value of --pred.
  const bool merge = args[0] == "merge";
  const bool compare = args[0] == "compare";
  // report has no options and so no table; it is settled before the loop and takes exactly one
  // more word. A folder whose name begins with "-" must be written with a path in front, such as
  // ./-old.
  if (args[0] == "report") {
    if (args.size() == 2 && args[1].compare(0, 1, "-") != 0) {
      c->mode = EvalMode::kReport;
      c->out = args[1];
      return true;
    }
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h"))
      return c->mode = EvalMode::kHelp, true;
    *err = "report takes one folder: vistrel-eval report DIR";
    return false;
  }
  const OptionTable<EvalCommand>& table = merge     ? mergeOptions()
                                          : compare ? compareOptions()
                                                    : scoringOptions();
  const char* const subcommand = merge ? " for merge" : compare ? " for compare" : "";
  // Looks up long names only: the loop records the entry's name and not the word typed, so -h is
  // found as --help.
  const auto given = [c](const char* name) {
    return std::find(c->given.begin(), c->given.end(), name) != c->given.end();
  };
  // The first refusal is the one reported; the words after it are still
  // looked through for --help and --version, which win over it.
  std::string refusal;
  // An empty refusal means none so far, so later ones are dropped. With "--bogus 3 --help",
  // --bogus is refused, the stray 3 adds nothing, and --help still wins.
  const auto refuse = [&refusal](const std::string& line) {
    if (refusal.empty()) refusal = line;
  };
  // Starts after the subcommand word, if there is one. applyOption receives the address of i so
  // that it can move past an option's value.
  for (size_t i = merge || compare ? 1 : 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const Option<EvalCommand>* o = findOption(table, word);
    if (o == nullptr) {
      // merge is looser than the other modes: a word with a single dash, such as -a.json, counts
      // as a summary file, where scoring and compare call it an unknown option.
      if (merge && word.compare(0, 2, "--") != 0)
        c->summaries.push_back(word);
      else if (word.compare(0, 1, "-") != 0)
        refuse("Unexpected argument \"" + word + "\" (options come as --name value)");
      else
        refuse("Unknown option " + word + subcommand + " (vistrel-eval --help lists the options)");
      continue;
    }
    const bool repeatable =
        compare && (std::string(o->name) == "--model" || std::string(o->name) == "--baseline");
    // The value of a repeated option is not skipped but looked at as the next word. In "--seed 1
    // --seed 2" the 2 causes a second refusal, which is dropped in favour of this one.
    if (given(o->name) && !repeatable) {
      refuse(word + " is given twice");
      continue;
    }
    std::string line;
    if (!applyOption(*o, args, &i, c, &line)) refuse(line);
    // Recorded even when the value was refused. The rules below never see such a case, because a
    // refusal ends the parse before them.
    c->given.push_back(o->name);
  }
  // These three tests must keep their order, which is what makes help win over version, and
  // version over a refusal.
  if (c->help) return c->mode = EvalMode::kHelp, true;
  if (c->version) return c->mode = EvalMode::kVersion, true;
  const auto reject = [err](const std::string& line) {
    *err = line;
    return false;
  };
  if (!refusal.empty()) return reject(refusal);

  if (compare) {
    CompareOptions& o = c->compare;
    if (c->groundTruthRoot.empty()) return reject("compare needs --gt, the ground truth's root");
    if (o.models.empty())
      return reject("compare needs at least one --model NAME=ROOT[:PREFIX][,offset=N]");
    if (c->out.empty()) return reject("compare needs --out, the folder to write into");
    // Position pairing has no numbers to shift.
    if (c->options.pairing == Pairing::kPosition) {
      // The pairing is final only after the loop, so the conflict is found whether --pair-by comes
      // before or after the offset.
      if (given("--pred-offset")) return reject("--pred-offset goes only with --pair-by number");
      for (const ModelSource& m : o.models)
        if (m.offset)
          return reject("offset= of --model " + m.name + " goes only with --pair-by number");
    }
    // From here the comparison gets its own copy of what the borrowed options stored. The scoring
    // options go over whole, including the thread count set before parsing.
    o.groundTruthRoot = c->groundTruthRoot;
    o.firstFrame = c->groundTruth.firstFrame;
    o.frameSize = c->groundTruth.frameSize;
    // The rate and the lift are copied only when given, so that the comparison can tell them from
    // unset ones; without --fps each video's own rate is used. The other fields are copied with
    // their defaults.
    if (given("--fps")) o.fps = c->groundTruth.fps;
    if (given("--gaze-lift")) o.gazeLift = c->groundTruth.gazeLift;
    o.denseFixations = c->groundTruth.denseFixations;
    o.allowMissing = c->allowMissing;
    o.scoring = c->options;
    o.out = c->out;
    c->mode = EvalMode::kCompare;
    return true;
  }
  if (merge) {
    c->mode = EvalMode::kMerge;
    // The default goes in before the names are compared, so it takes part in the check: "merge
    // dataset.json b.json" without --out is refused, as its first summary is also the output.
    if (c->out.empty()) c->out = kDefaultMergeOutput;
    if (c->summaries.empty()) return reject("merge needs at least one summary file");
    // insert reports false for a name already in the set, which is how a repeated summary shows.
    // Only names are compared at this point; the files themselves are checked before the merge
    // runs.
    std::set<std::string> names;
    const std::string output = summaryName(c->out, c->out);
    for (const std::string& path : c->summaries) {
      if (!names.insert(summaryName(path, c->out)).second)
        return reject("Summary " + path + " is given twice");
      if (summaryName(path, c->out) == output)
        return reject(path + " is both a summary to merge and the output");
    }
    return true;
  }
  if (c->prediction.empty()) return reject("--pred is missing: the folder of the maps to score");
  if (!c->dataset && !c->hasGroundTruth)
    return reject("No ground truth: give --fixations, --fixation-table, --gaze or --gt");
  // With --gt the kind was never set and holds its default, so a test of it must go with
  // hasGroundTruth or dataset. Exactly one of those two is true from here on.
  const Kind kind = c->groundTruth.kind;
  const bool videoFrames =
      c->hasGroundTruth && (kind == Kind::kFixationTable || kind == Kind::kGaze);
  // One row per option that needs another: its name, whether the present choice permits it, and
  // the words for the message. With "--gaze g --density d" the --density row is given but not
  // allowed, so the line reads "--density goes only with --fixations". The first broken row is the
  // one reported. The gaze options pass with --gt because only the dataset's folders show whether
  // they hold gaze files; dataset scoring checks that later.
  const struct {
    const char* option;
    bool allowed;
    const char* with;
  } onlyWith[] = {
      {"--density", c->hasGroundTruth && kind == Kind::kFixationMaps, "--fixations"},
      {"--dense-fixations", c->dataset || kind == Kind::kFixationMaps, "--fixations or --gt"},
      {"--first-frame", c->hasGroundTruth && kind == Kind::kFixationTable, "--fixation-table"},
      {"--frame-size", videoFrames || c->dataset, "--fixation-table, --gaze or --gt"},
      {"--video", videoFrames, "--fixation-table or --gaze"},
      {"--pred-offset", c->options.pairing == Pairing::kNumber, "--pair-by number"},
      {"--fps", c->dataset || (c->hasGroundTruth && kind == Kind::kGaze), "--gaze or --gt"},
      {"--gaze-lift", c->dataset || (c->hasGroundTruth && kind == Kind::kGaze), "--gaze or --gt"},
      {"--layout", c->dataset, "--gt"},
      {"--replace", c->dataset, "--gt"},
  };
  for (const auto& rule : onlyWith)
    if (given(rule.option) && !rule.allowed)
      return reject(std::string(rule.option) + " goes only with " + rule.with);
  // Here and below the test is on the words given, not on the stored values: 0 is a valid
  // --gaze-lift and could not be told from one left out.
  if (c->hasGroundTruth && kind == Kind::kGaze && !given("--fps"))
    return reject("--gaze needs --fps, the frame rate of the video the maps come from");
  // Vistrel moves calibrated gaze up before it scores; a score of other maps
  // says whether it did the same.
  if (c->hasGroundTruth && kind == Kind::kGaze && !given("--gaze-lift"))
    return reject(std::string("--gaze needs --gaze-lift F: ") + kGazeLiftChoice);
  // Both end up in the same field, as the size read from the video is stored over
  // groundTruth.frameSize after parsing.
  if (given("--frame-size") && given("--video"))
    return reject("Give the frame size once: --frame-size or --video");
  // A table's pixels mean nothing without the frame they were measured on.
  if (c->hasGroundTruth && kind == Kind::kFixationTable && !given("--frame-size") &&
      !given("--video"))
    return reject(
        "--fixation-table needs the frame size of its video: --frame-size WxH or --video FILE");
  c->mode = c->dataset ? EvalMode::kDataset : EvalMode::kVideo;
  // An empty out stands for no --out. In a dataset the default names a folder, for one video it is
  // the start of two file names.
  if (c->out.empty()) c->out = c->dataset ? kDefaultDatasetFolder : kDefaultPrefix;
  return true;
}

}  // namespace vistrel
