// vistrel-eval's command line, read without running the program.
#include "vistrel-eval/eval_command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vistrel {

namespace {

// Splits a line at whitespace into the argument list parseEvalCommand takes. There is no shell
// quoting: the token '' alone stands for an empty argument, which a stream read could never yield
// by itself.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w == "''" ? "" : w);
  return out;
}

// Every refusal is one line, and the first of several is the one given.
TEST(EvalCommand, RefusalLines) {
  struct Case {
    std::string args, line;
  };
  // Rows with several faults pin which one is reported. "--threads 0 --seed x" gives the --threads
  // line, the first on the command line. "--gaze g --fps 0" also lacks --gaze-lift, and
  // "--first-frame 2" also lacks a frame size, yet the bad value is named, so values are judged
  // before missing companions. Other rows sit one past a limit: 1000001, 1001, 1025 and
  // 18446744073709551616, which is 2^64 and no longer fits the uint64_t seed. The last merge row
  // gives no --out, so its input collides with the default output, dataset.json.
  const std::vector<Case> cases = {
      {"", "Nothing to do (vistrel-eval --help shows how to use it)"},
      {"--pred p", "No ground truth: give --fixations, --fixation-table, --gaze or --gt"},
      {"--fixations f", "--pred is missing: the folder of the maps to score"},
      {"--pred p --fixations f --gaze g --fps 25",
       "Give one ground truth: --fixations, --fixation-table, --gaze or --gt"},
      {"--pred p --gt g --fixations f",
       "Give one ground truth: --fixations, --fixation-table, --gaze or --gt"},
      {"--pred p --fixations f --gt g",
       "Give one ground truth: --fixations, --fixation-table, --gaze or --gt"},
      {"--pred p --fixations f --pred q", "--pred is given twice"},
      {"--pred p --fixations", "--fixations needs a value"},
      {"--pred --fixations f", "--pred needs a value"},
      {"--pred p --fixations f --bogus 1",
       "Unknown option --bogus (vistrel-eval --help lists the options)"},
      {"--pred p --fixations f --force",
       "Unknown option --force (vistrel-eval --help lists the options)"},
      {"--pred p --fixations f extra",
       "Unexpected argument \"extra\" (options come as --name value)"},
      {"--pred p --fixation-table t --density d", "--density goes only with --fixations"},
      {"--pred p --fixations f --first-frame 1", "--first-frame goes only with --fixation-table"},
      {"--pred p --fixation-table t",
       "--fixation-table needs the frame size of its video: --frame-size WxH or --video FILE"},
      {"--pred p --fixation-table t --frame-size 4x3 --video v.avi",
       "Give the frame size once: --frame-size or --video"},
      {"--pred p --fixations f --video v.avi", "--video goes only with --fixation-table or --gaze"},
      {"--pred p --fixation-table t --frame-size 4x-3",
       "--frame-size takes WIDTHxHEIGHT, each from 1 to 16384, not \"4x-3\""},
      {"--pred p --fixations f --pred-offset 1000001",
       "--pred-offset takes a whole number from -1000000 to 1000000, not \"1000001\""},
      {"--pred p --fixations f --pair-by position --pred-offset 0",
       "--pred-offset goes only with --pair-by number"},
      {"--pred p --fixation-table t --first-frame 2", "--first-frame takes 0 or 1, not \"2\""},
      {"--pred p --fixation-table t --first-frame +1", "--first-frame takes 0 or 1, not \"+1\""},
      {"--pred p --gaze g", "--gaze needs --fps, the frame rate of the video the maps come from"},
      // The lift changes every gaze position: it is never taken by default.
      {"--pred p --gaze g --fps 25",
       "--gaze needs --gaze-lift F: Vistrel's 0.1 moves calibrated gaze up by a tenth of the "
       "frame height (--gaze-lift 0.1 scores as Vistrel does), 0 takes the positions as "
       "recorded"},
      {"--pred p --fixations f --fps 25", "--fps goes only with --gaze or --gt"},
      {"--pred p --gaze g --fps 0", "--fps takes a frame rate above 0 and at most 1000, not \"0\""},
      {"--pred p --gaze g --fps 0x19",
       "--fps takes a frame rate above 0 and at most 1000, not \"0x19\""},
      {"--pred p --fixations f --layout videos", "--layout goes only with --gt"},
      {"--pred p --gt g --layout frames", "--layout takes \"videos\", not \"frames\""},
      {"--pred p --fixations f --gt-sigma -1",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"-1\""},
      {"--pred p --fixations f --gt-sigma 1001",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"1001\""},
      {"--pred p --fixations f --gt-sigma 0x10",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"0x10\""},
      {"--pred p --fixations f --gt-sigma inf",
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"inf\""},
      {"--pred p --fixations f --seed -3",
       "--seed takes a whole number from 0 to 18446744073709551615, not \"-3\""},
      {"--pred p --fixations f --seed 18446744073709551616",
       "--seed takes a whole number from 0 to 18446744073709551615, not "
       "\"18446744073709551616\""},
      {"--pred p --fixations f --threads 0",
       "--threads takes a whole number from 1 to 1024, not \"0\""},
      {"--pred p --fixations f --threads 1025",
       "--threads takes a whole number from 1 to 1024, not \"1025\""},
      {"--pred p --fixations f --out ''", "--out needs a non-empty path"},
      {"--pred p --fixations f --threads 0 --seed x",
       "--threads takes a whole number from 1 to 1024, not \"0\""},
      {"merge", "merge needs at least one summary file"},
      {"merge a.json --seed 1",
       "Unknown option --seed for merge (vistrel-eval --help lists the options)"},
      {"merge a.json ./a.json", "Summary ./a.json is given twice"},
      {"merge a.json --force --force", "--force is given twice"},
      {"merge a.json --out", "--out needs a value"},
      {"merge out/a.json out/dataset.json --out out/dataset.json",
       "out/dataset.json is both a summary to merge and the output"},
      {"merge a.json dataset.json", "dataset.json is both a summary to merge and the output"},
  };
  // Each row gets a fresh command and err, so nothing left by one refusal can satisfy the next.
  // EXPECT lets the remaining rows run after a mismatch, and the printed arguments tell which row
  // failed.
  for (const Case& c : cases) {
    EvalCommand command;
    std::string err;
    EXPECT_FALSE(parseEvalCommand(words(c.args), &command, &err)) << c.args;
    EXPECT_EQ(err, c.line) << c.args;
  }
}

TEST(EvalCommand, AcceptedCommandsFillTheirFields) {
  EvalCommand v;
  std::string err;
  // The numbers are written in unusual but accepted ways. Leading zeros do not mean octal: 0300
  // must give 300, not 192. An exponent is allowed, so 1.5e1 gives 15, while the hexadecimal forms
  // are among the refusals above.
  ASSERT_TRUE(parseEvalCommand(words("--pred m/sm_ --gaze g --fps 23.976 --gaze-lift 0.1 "
                                     "--seed 0007 --gt-sigma 1.5e1 --no-jitter --threads 0300"),
                               &v, &err))
      << err;
  EXPECT_EQ(v.mode, EvalMode::kVideo);
  EXPECT_EQ(v.prediction, "m/sm_");
  EXPECT_EQ(v.groundTruth.kind, GroundTruthSource::Kind::kGaze);
  EXPECT_EQ(v.groundTruth.path, "g");
  // The field is a float, so the literal needs its f: 23.976 has no exact binary form, and the
  // double would compare unequal.
  EXPECT_EQ(v.groundTruth.fps, 23.976f);
  EXPECT_EQ(v.options.seed, 7u);
  EXPECT_EQ(v.options.gtSigma, 15.0);
  EXPECT_FALSE(v.options.jitter);
  EXPECT_EQ(v.options.threads, 300);
  // No --out was given, so this is the default prefix.
  EXPECT_EQ(v.out, "metrics");
  // Exact equality is meant: 0.1 typed by the user must give the very same double as the built-in
  // lift, or the scores could differ from Vistrel's own.
  EXPECT_EQ(v.groundTruth.gazeLift, kDefaultGazeLift);
  EvalCommand lifted;
  // A value may begin with a single dash. "-0.5" is read as the lift, whereas "--pred --fixations
  // f" above is refused as a missing value.
  ASSERT_TRUE(parseEvalCommand(words("--pred m --gaze g --fps 25 --gaze-lift -0.5"), &lifted, &err))
      << err;
  EXPECT_EQ(lifted.groundTruth.gazeLift, -0.5);

  EvalCommand t;
  // Zero-padded values pass here too: "01" is frame 1 and "0640x360" is 640 by 360, though "+1" is
  // refused above. Naming --pair-by number together with --pred-offset is allowed; only position
  // pairing rules the offset out.
  ASSERT_TRUE(parseEvalCommand(words("--pred p --fixation-table t.csv --first-frame 01 --out s/x "
                                     "--frame-size 0640x360 --pred-offset -1 --pair-by number"),
                               &t, &err))
      << err;
  EXPECT_EQ(t.groundTruth.kind, GroundTruthSource::Kind::kFixationTable);
  EXPECT_EQ(t.groundTruth.firstFrame, 1);
  EXPECT_EQ(t.groundTruth.frameSize, cv::Size(640, 360));
  // predOffset is optional, and an empty optional compares unequal to any value, so this also
  // checks that it was set.
  EXPECT_EQ(t.options.predOffset, -1);
  EXPECT_EQ(t.options.pairing, Pairing::kNumber);
  EXPECT_EQ(t.out, "s/x");

  EvalCommand f;
  ASSERT_TRUE(parseEvalCommand(words("--pred p --fixations f --pair-by position --dense-fixations"),
                               &f, &err))
      << err;
  EXPECT_EQ(f.options.pairing, Pairing::kPosition);
  // Without the option it must stay empty rather than become 0. scoreVideo tells the two apart:
  // with none given it refuses numbering from 0 against numbering from 1 as ambiguous, while an
  // explicit 0 settles the question.
  EXPECT_FALSE(f.options.predOffset);
  EXPECT_TRUE(f.groundTruth.denseFixations);
  EvalCommand g;
  // A lift of 0 is a real choice, positions as recorded, and must not be mistaken for a missing
  // --gaze-lift. --video is accepted beside --gaze as well as beside a fixation table.
  ASSERT_TRUE(parseEvalCommand(words("--pred p --gaze g --fps 25 --gaze-lift 0 --video clip.avi"),
                               &g, &err))
      << err;
  EXPECT_EQ(g.video, "clip.avi");

  EvalCommand d;
  // --gt in place of a single video's ground truth is what selects dataset mode. The root goes to
  // its own field, not to groundTruth.path, and the default output is the same as for one video.
  ASSERT_TRUE(parseEvalCommand(words("--pred P --gt G --layout videos"), &d, &err)) << err;
  EXPECT_EQ(d.mode, EvalMode::kDataset);
  EXPECT_EQ(d.groundTruthRoot, "G");
  EXPECT_EQ(d.out, "metrics");

  EvalCommand m;
  // Operands and options may mix. "-odd.json" counts as a file despite its dash, and --force takes
  // no value, so the b.json after it is still a summary.
  ASSERT_TRUE(parseEvalCommand(words("merge a.json -odd.json --force b.json"), &m, &err)) << err;
  EXPECT_EQ(m.mode, EvalMode::kMerge);
  // Summaries keep the order of the command line.
  EXPECT_EQ(m.summaries, (std::vector<std::string>{"a.json", "-odd.json", "b.json"}));
  EXPECT_TRUE(m.force);
  EXPECT_EQ(m.out, "dataset.json");

  // compare: models and baselines many times, the scoring settings shared.
  EvalCommand c;
  // Models and baselines are interleaved with other options to show that each list collects its
  // own entries in the order given, whatever stands between them.
  ASSERT_TRUE(parseEvalCommand(words("compare --gt G --model a=A --baseline humans --model "
                                     "b=B:sm_ --seed 9 --baseline centre --no-jitter --threads 3 "
                                     "--first-frame 1 --reference b --sauc-negatives other-videos "
                                     "--gt-sigma 2 --out D"),
                               &c, &err))
      << err;
  EXPECT_EQ(c.mode, EvalMode::kCompare);
  const CompareOptions& o = c.compare;
  EXPECT_EQ(o.groundTruthRoot, "G");
  // ASSERT, because models[1] is indexed below and would be out of bounds in a shorter list.
  ASSERT_EQ(o.models.size(), 2u);
  // "b=B:sm_" splits at the equals sign and the colon into name, root and file prefix.
  EXPECT_EQ(o.models[1].name, "b");
  EXPECT_EQ(o.models[1].root, "B");
  EXPECT_EQ(o.models[1].prefix, "sm_");
  EXPECT_EQ(o.baselines, (std::vector<Baseline>{Baseline::kHumans, Baseline::kCentre}));
  EXPECT_EQ(o.reference, "b");
  EXPECT_EQ(o.negatives, ShuffledNegatives::kOtherVideos);
  EXPECT_EQ(o.firstFrame, 1);
  // The shared settings must arrive in compare's own scoring options, not in command.options,
  // which the single-video cases above check.
  EXPECT_EQ(o.scoring.seed, 9u);
  EXPECT_EQ(o.scoring.gtSigma, 2.0);
  EXPECT_FALSE(o.scoring.jitter);
  EXPECT_EQ(o.scoring.threads, 3);
  EXPECT_EQ(o.out, "D");

  EvalCommand r;
  // The folder given to report is stored in out, the field that holds the output path in the other
  // modes.
  ASSERT_TRUE(parseEvalCommand(words("report runs/deep"), &r, &err)) << err;
  EXPECT_EQ(r.mode, EvalMode::kReport);
  EXPECT_EQ(r.out, "runs/deep");
}

// --help and -h win over anything else on the line, then --version.
TEST(EvalCommand, HelpAndVersionWin) {
  // Several rows would be refused without the winning option: an unknown name, --pred with no
  // value, --threads 0, merge with no files. "--pred --help" also shows that --help is not
  // swallowed as the value of --pred, and "--version -h" that help wins even when it comes second.
  const std::vector<std::pair<std::string, EvalMode>> cases = {
      {"--help", EvalMode::kHelp},
      {"-h", EvalMode::kHelp},
      {"--bogus --help", EvalMode::kHelp},
      {"--pred --help", EvalMode::kHelp},
      {"merge -h", EvalMode::kHelp},
      {"compare --model x -h", EvalMode::kHelp},
      {"--version --threads 0", EvalMode::kVersion},
      {"merge --version", EvalMode::kVersion},
      {"--version -h", EvalMode::kHelp},
  };
  for (const auto& [args, mode] : cases) {
    EvalCommand c;
    std::string err;
    // ASSERT ends the whole test at the first refused row, since the mode of a failed parse says
    // nothing.
    ASSERT_TRUE(parseEvalCommand(words(args), &c, &err)) << args << ": " << err;
    EXPECT_EQ(c.mode, mode) << args;
  }
}

// Checks the printed help against the option tables themselves, so an option added to a table
// without a help entry fails here.
TEST(EvalCommand, HelpListsEveryOption) {
  std::ostringstream help;
  printEvalHelp(help);
  const std::string text = help.str();
  // The tables are taken by address to avoid copying them. All are searched in the one help text,
  // so an option found in several tables is satisfied by a single entry.
  for (const auto* table : {&scoringOptions(), &mergeOptions(), &compareOptions()})
    for (const Option<EvalCommand>& o : *table) {
      const std::string w = optionWords(o.name, o.alias, o.value);
      // The two spaces before and the one after tie the match to a whole entry. Without the last
      // one, "--gt" would also be found at the start of "--gt-sigma".
      EXPECT_NE(text.find("  " + w + " "), std::string::npos) << w;
    }
}

}  // namespace

}  // namespace vistrel
