/*
 * Checks how the command line becomes a CommandLine and its Settings, and what the console
 * functions print. Most tests walk a table of cases: each argument list goes to parseArguments
 * with a new CommandLine and an empty error string, then the outcome, the message or the stored
 * values are compared. The weight tests also follow the values on into printSettings, and the
 * option check follows them into checkedOptionsLine. Messages and console blocks are compared as
 * text, so a change of wording in the program needs the same change here.
 */
#include "run/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "evaluation/gaze_sample.h"

namespace vistrel {

namespace {

// A comma separates pieces, it does not end them: a trailing comma leaves one more empty piece, so
// "0.2,,0.5," gives four and "," gives two. Empty text is the exception and gives none.
TEST(Split, PiecesIncludeEmptyOnes) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"0.2,,0.5,", {"0.2", "", "0.5", ""}},    {"abc", {"abc"}}, {"", {}}, {",", {"", ""}},
      {"1,2,3,4,5", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    // The vector starts with an entry of its own because split must append to what is there; a
    // split that cleared its output would lose "kept" and fail.
    std::vector<std::string> v = {"kept"};
    split(c.text, ',', v);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(v, expected) << "text: " << c.text;
  }
}

// One argument list with the four weights expected after correction, in the order in which -w
// takes its pieces: global contrast, Gaussian distribution, face, movement.
struct WeightsCase {
  std::vector<std::string> args;
  float wc, wg, wf, wm;
  std::string printed;  // the settings line's weights, as printed
};

TEST(Weights, CorrectionFollowsPrecedence) {
  // Weights that -w does not name keep their present value before the correction, and each -w is
  // corrected before the next is read. So "0.6" leaves 0.6, 0.25, 0.15, 0, and a following
  // "0.2,0.5" replaces only the first two: face stays at 0.15 although the new total is just 0.85.
  // A fifth piece has no effect, and an empty list changes nothing.
  const std::vector<WeightsCase> cases = {
      {{}, 0.25f, 0.25f, 0.25f, 0.25f, "0.25 0.25 0.25 0.25"},
      {{"-w", "0.5"}, 0.5f, 0.25f, 0.25f, 0, "0.5 0.25 0.25 0"},
      {{"-w", "0.75,0.5"}, 0.75f, 0.25f, 0, 0, "0.75 0.25 0 0"},
      {{"-w", "2,1,1,1"}, 1, 0, 0, 0, "1 0 0 0"},
      {{"-w", "-1,0.5,0.5,0.5"}, 0, 0.5f, 0.5f, 0, "0 0.5 0.5 0"},
      {{"-w", "0.1,0.1,0.1,0.1"}, 0.1f, 0.1f, 0.1f, 0.1f, "0.1 0.1 0.1 0.1"},
      {{"-w", "0.1,0.1,0.1,0.1,0.9"}, 0.1f, 0.1f, 0.1f, 0.1f, "0.1 0.1 0.1 0.1"},
      {{"-w", "0.1"}, 0.1f, 0.25f, 0.25f, 0.25f, "0.1 0.25 0.25 0.25"},
      {{"-w", "1"}, 1, 0, 0, 0, "1 0 0 0"},
      {{"-w", ""}, 0.25f, 0.25f, 0.25f, 0.25f, "0.25 0.25 0.25 0.25"},
      {{"-w", "0.3,0.3,0.3,0.3"}, 0.3f, 0.3f, 0.3f, 1 - (0.3f + 0.3f + 0.3f), "0.3 0.3 0.3 0.1"},
      {{"-w", "0.7,0.7"}, 0.7f, 1 - 0.7f, 0, 0, "0.7 0.3 0 0"},
      {{"-w", "0.6", "-w", "0.2,0.5"}, 0.2f, 0.5f, 1 - (0.6f + 0.25f), 0, "0.2 0.5 0.15 0"},
      {{"-w", "0.5abc, 0.25"}, 0.5f, 0.25f, 0.25f, 0, "0.5 0.25 0.25 0"},
  };
  for (const WeightsCase& c : cases) {
    CommandLine line;
    // A reference, taken before parsing, so the checks below see what parseArguments stores.
    const Settings& s = line.settings;
    // The data path keeps the list from being empty in the first case, as no arguments at all give
    // Usage instead of Run.
    std::vector<std::string> args = {"-p", "x.avi"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    ASSERT_EQ(parseArguments(args, &line, &err), ParseOutcome::Run) << err;
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    // The floats are compared exactly. That is why the table writes some of them as the
    // subtraction that yields them: 1 - 0.7f need not be the same float as 0.3f.
    EXPECT_EQ(s.w_globalContrast, c.wc) << label;
    EXPECT_EQ(s.w_gaussianDist, c.wg) << label;
    EXPECT_EQ(s.w_face, c.wf) << label;
    EXPECT_EQ(s.w_movement, c.wm) << label;
    std::ostringstream out;
    printSettings(out, s);
    std::istringstream parts(c.printed);
    std::string a, b, f, m;
    // Extraction stops at white space, so printed must hold four words separated by spaces.
    parts >> a >> b >> f >> m;
    // The newline after the last weight is part of the search, so extra digits such as 0.15000001
    // would not pass for 0.15.
    EXPECT_NE(out.str().find("Weights | Global contrast: " + a + " Gaussian distribussion: " + b +
                             " Face: " + f + " Movement: " + m + "\n"),
              std::string::npos)
        << out.str();
  }
}

// The message is compared with the whole error text, so an outcome without a refusal must also
// leave that text empty.
struct ParseCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string message;  // first message line, "" for none
};

// Parsing does not stop at the first refusal, since a later --help still wins. For "--frames 0 -h"
// the outcome is Help and the refusal's message is dropped; without the -h that message is the one
// reported, even if more refusals follow.
TEST(ParseArguments, OutcomesAndMessages) {
  // The second case has nine short words, one above the limit of eight. A value may start with a
  // single dash: "--seed -1" is read as a value and refused for its range, and "--gaze-lift -0.05"
  // is accepted. --gt-sigma has two refusals, one for values outside 0 to 1000 and one for those
  // above 0 but below 0.1. Limits are tried on both sides where it matters, as with 999999999 and
  // 99999999999 for --frames.
  const std::vector<ParseCase> cases = {
      {{}, ParseOutcome::Usage, ""},
      {{"-p", "a.avi", "-c", "b", "-o", "1", "-w", "0.2", "x"},
       ParseOutcome::TooManyWords,
       "Nine or more words of short options and values: at most four pairs"},
      {{"-x", "1"}, ParseOutcome::Rejected, "Invalid input type -x"},
      {{"-P", "a"}, ParseOutcome::Rejected, "Invalid input type -P"},
      {{"--p", "a"}, ParseOutcome::Rejected, "Invalid input type --p"},
      {{"-p", "a", "-o"}, ParseOutcome::Rejected, "Missing value after -o"},
      {{"-w"}, ParseOutcome::Rejected, "Missing value after -w"},
      {{"-w", "0.5,,0.2"},
       ParseOutcome::Rejected,
       "Invalid weight in -w 0.5,,0.2: piece 2 is empty"},
      {{"-w", "abc"},
       ParseOutcome::Rejected,
       "Invalid weight in -w abc: piece 1 \"abc\" is not a number"},
      {{"-w", "0.1,1e99"},
       ParseOutcome::Rejected,
       "Invalid weight in -w 0.1,1e99: piece 2 \"1e99\" is outside the 32-bit float range"},
      {{"-w", "nan"},
       ParseOutcome::Rejected,
       "Invalid weight in -w nan: piece 1 \"nan\" is not a number"},
      {{"-p", "a", "--help"}, ParseOutcome::Help, ""},
      {{"--version"}, ParseOutcome::Version, ""},
      {{"--maps"}, ParseOutcome::Rejected, "--maps needs a value"},
      // A long option's value may not look like the next long option.
      {{"--out", "--help"}, ParseOutcome::Help, ""},
      {{"--out", "--frames", "3"}, ParseOutcome::Rejected, "--out needs a value"},
      {{"-p", "a", "--frames", "--threads", "2"}, ParseOutcome::Rejected, "--frames needs a value"},
      // -h is --help, and help wins over a refusal before or after it.
      {{"-h"}, ParseOutcome::Help, ""},
      {{"--frames", "0", "-h"}, ParseOutcome::Help, ""},
      {{"-x", "1", "--help"}, ParseOutcome::Help, ""},
      {{"--version", "--frames", "0"}, ParseOutcome::Version, ""},
      // The first of two refusals is the one reported.
      {{"--frames", "0", "--threads", "0"},
       ParseOutcome::Rejected,
       "--frames takes a whole number from 1 to 999999999, not \"0\""},
      {{"--frames", "0"},
       ParseOutcome::Rejected,
       "--frames takes a whole number from 1 to 999999999, not \"0\""},
      {{"--frames", "2x"},
       ParseOutcome::Rejected,
       "--frames takes a whole number from 1 to 999999999, not \"2x\""},
      {{"--frames", "99999999999"},
       ParseOutcome::Rejected,
       "--frames takes a whole number from 1 to 999999999, not \"99999999999\""},
      {{"--frames", "999999999"}, ParseOutcome::Run, ""},
      {{"--threads", "0"},
       ParseOutcome::Rejected,
       "--threads takes a whole number from 1 to 1024, not \"0\""},
      {{"--seed", "-1"},
       ParseOutcome::Rejected,
       "--seed takes a whole number from 0 to 18446744073709551615, not \"-1\""},
      {{"--seed", "18446744073709551616"},
       ParseOutcome::Rejected,
       "--seed takes a whole number from 0 to 18446744073709551615, not \"18446744073709551616\""},
      {{"--gt-sigma", "0"},
       ParseOutcome::Rejected,
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"0\""},
      {{"--gt-sigma", "1000.5"},
       ParseOutcome::Rejected,
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"1000.5\""},
      {{"--gt-sigma", "nan"},
       ParseOutcome::Rejected,
       "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"nan\""},
      {{"--gaze-lift", "1.5"},
       ParseOutcome::Rejected,
       "--gaze-lift takes a fraction of the frame height from -1 to 1, not \"1.5\""},
      {{"--gaze-lift", "0.1x"},
       ParseOutcome::Rejected,
       "--gaze-lift takes a fraction of the frame height from -1 to 1, not \"0.1x\""},
      {{"--gaze-lift", "nan"},
       ParseOutcome::Rejected,
       "--gaze-lift takes a fraction of the frame height from -1 to 1, not \"nan\""},
      {{"--gaze-lift", ""},
       ParseOutcome::Rejected,
       "--gaze-lift takes a fraction of the frame height from -1 to 1, not \"\""},
      {{"--gaze-lift", "-0.05"}, ParseOutcome::Run, ""},
      // sigma squared underflows: the density would be all zero.
      {{"--gt-sigma", "1e-170"},
       ParseOutcome::Rejected,
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"1e-170\""},
      {{"--gt-sigma", "0.099"},
       ParseOutcome::Rejected,
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"0.099\""},
      {{"--out", ""}, ParseOutcome::Rejected, "--out needs a non-empty path"},
      {{"--probe", "a.avi"}, ParseOutcome::Probe, ""},
      {{"--output-name", "a.avi", "--output-name", "b.avi"}, ParseOutcome::OutputNames, ""},
      {{"--output-name", "a.avi", "--probe", "b.avi"}, ParseOutcome::Probe, ""},
      {{"--output-name", ""}, ParseOutcome::Rejected, "--output-name needs a non-empty path"},
      {{"--probe", "a.avi", "--probe", "b.avi", "--threads", "2", "--frames", "3"},
       ParseOutcome::Probe,
       ""},
      {{"--probe", "a.avi", "--threads", "x"},
       ParseOutcome::Rejected,
       "--threads takes a whole number from 1 to 1024, not \"x\""},
      {{"-p", "a", "--check-options"},
       ParseOutcome::Rejected,
       "--check-options comes first, before the command line it checks"},
      {{"--colour", "1"}, ParseOutcome::Rejected, "Invalid input type --colour"},
      // Long options do not count towards the limit of eight words.
      {{"-p", "a", "-c", "b", "-o", "1", "-w", "0.2", "--frames", "3"}, ParseOutcome::Run, ""},
      {{"--maps", "m"}, ParseOutcome::Run, ""},
  };
  for (const ParseCase& c : cases) {
    CommandLine line;
    std::string err;
    const ParseOutcome outcome = parseArguments(c.args, &line, &err);
    // The arguments joined by spaces, to tell the cases apart when one fails.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(outcome, c.outcome) << joined;
    EXPECT_EQ(err, c.message) << joined;
  }
}

// A short option takes the next word as its value whatever it looks like. Here -p takes "-c", so
// no -c is given and the csv path keeps its default, and the second -o replaces the first.
TEST(ParseArguments, StoresValuesVerbatimLastOneWins) {
  std::string err;
  CommandLine c;
  ASSERT_EQ(parseArguments({"-p", "-c", "-o", "3", "-o", "5"}, &c, &err), ParseOutcome::Run);
  EXPECT_EQ(c.settings.dataPath, "-c");
  EXPECT_EQ(c.settings.csvPath, "no_csv_data");
  EXPECT_EQ(c.settings.outputType, "5");

  // The first --maps is the value of -p, and only the second one is read as the option that sets
  // the maps folder.
  CommandLine t;
  ASSERT_EQ(parseArguments({"-p", "--maps", "--frames", "12", "--maps", "out"}, &t, &err),
            ParseOutcome::Run);
  EXPECT_EQ(t.settings.dataPath, "--maps");  // a value, even when it looks like an option
  EXPECT_EQ(t.settings.maxFrames, 12);
  EXPECT_EQ(t.settings.mapsDir, "out");

  // Leading zeros are allowed and do not mean octal: "0003" is 3. The seed is the largest 64-bit
  // value, which must survive a leading zero too, and 1.25e1 is exactly 12.5, so comparing doubles
  // for equality is sound.
  CommandLine u;
  ASSERT_EQ(parseArguments({"--seed", "018446744073709551615", "--gt-sigma", "1.25e1",
                            "--no-jitter", "--threads", "0003", "--out", "o", "--metrics", "m/x"},
                           &u, &err),
            ParseOutcome::Run);
  EXPECT_EQ(u.settings.seed, 18446744073709551615ull);
  EXPECT_EQ(u.settings.gtSigma, 12.5);
  EXPECT_FALSE(u.settings.jitter);
  EXPECT_EQ(u.settings.threads, 3);
  EXPECT_EQ(u.settings.outDir, "o");
  EXPECT_EQ(u.settings.metricsPrefix, "m/x");

  // --probe is the exception to the last one winning: its videos add up in the order given. Other
  // options on the same line are still stored.
  CommandLine p;
  ASSERT_EQ(parseArguments({"--probe", "a b.avi", "-w", "0.5", "--probe", "c.avi"}, &p, &err),
            ParseOutcome::Probe);
  EXPECT_EQ(p.probeVideos, (std::vector<std::string>{"a b.avi", "c.avi"}));
  EXPECT_EQ(p.settings.w_globalContrast, 0.5f);

  // The lift of the gaze map and the metrics: by default the tenth the gaze
  // map has always used.
  EXPECT_EQ(Settings().gazeLift, kDefaultGazeLift);
  // Zero is a valid lift, and the later 0.25 replaces it.
  CommandLine v;
  ASSERT_EQ(parseArguments({"--gaze-lift", "0", "--gaze-lift", "0.25"}, &v, &err),
            ParseOutcome::Run);
  EXPECT_EQ(v.settings.gazeLift, 0.25);
}

// The first piece, 0.5, is a good number, but the second refuses the whole list. The contrast
// weight must still have its default of 0.25, so no piece may be stored before the last one has
// been read.
TEST(ParseArguments, RejectedWeightChangesNoWeight) {
  CommandLine c;
  std::string err;
  ASSERT_EQ(parseArguments({"-w", "0.5,abc"}, &c, &err), ParseOutcome::Rejected);
  EXPECT_EQ(c.settings.w_globalContrast, 0.25f);
}

// Weights are read from the start of each piece as decimal numbers: text
// after the number is ignored, and no hexadecimal, infinity or nan is a number.
TEST(ParseArguments, WeightPiecesAreDecimal) {
  struct Case {
    std::string piece;
    float weight;  // the first weight after correction; -1: refused
  };
  // Reading stops at the first character that cannot continue a decimal number: "0x10" yields the
  // 0 before the x, and "1e" yields 1 because no exponent follows.
  const std::vector<Case> cases = {
      {"0.5abc", 0.5f}, {" 0.5", 0.5f}, {"0x10", 0}, {"5e-1", 0.5f},
      {".5", 0.5f},     {"1e", 1},      {"inf", -1}, {"-nan", -1},
  };
  for (const Case& k : cases) {
    CommandLine c;
    std::string err;
    const ParseOutcome outcome = parseArguments({"-w", k.piece}, &c, &err);
    // A negative value can mark a refusal because correction never leaves a weight below 0.
    if (k.weight < 0) {
      EXPECT_EQ(outcome, ParseOutcome::Rejected) << k.piece;
      continue;
    }
    ASSERT_EQ(outcome, ParseOutcome::Run) << k.piece << ": " << err;
    EXPECT_EQ(c.settings.w_globalContrast, k.weight) << k.piece;
  }
}

// What --check-options prints: the options given, each once, in the order
// first given, the whole numbers with their value as read.
TEST(ParseArguments, CheckOptionsNamesWhatWasGiven) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string line;  // checkedOptionsLine, or the refusal
  };
  // In the second case --out and -p are each given twice but listed once, at their first place,
  // and 004 is printed as 4. In the third, -h appears under its long name. With nothing after
  // --check-options the outcome is Usage, as for an empty command line.
  const std::vector<Case> cases = {
      {{"--check-options"}, ParseOutcome::Usage, ""},
      {{"--check-options", "--out", "x", "-p", "a", "--threads", "004", "-p", "b", "--out", "y"},
       ParseOutcome::Run,
       "--out -p --threads=4"},
      {{"--check-options", "-w", "0.2", "--frames", "07", "--no-jitter", "--seed", "9", "-h"},
       ParseOutcome::Help,
       "-w --frames=7 --no-jitter --seed=9 --help"},
      {{"--check-options", "--threads", "2000"},
       ParseOutcome::Rejected,
       "--threads takes a whole number from 1 to 1024, not \"2000\""},
      {{"--check-options", "-o", "1", "-o", "2", "-o", "3", "-o", "4", "-p", "a"},
       ParseOutcome::TooManyWords,
       "Nine or more words of short options and values: at most four pairs"},
      {{"--check-options", "--check-options"},
       ParseOutcome::Rejected,
       "--check-options comes first, before the command line it checks"},
  };
  for (const Case& k : cases) {
    CommandLine c;
    std::string err;
    const ParseOutcome outcome = parseArguments(k.args, &c, &err);
    // The flag must be set for refused command lines as well, so that a caller can tell a check
    // from a run whatever the outcome.
    EXPECT_TRUE(c.checkOnly);
    EXPECT_EQ(outcome, k.outcome) << k.line;
    // The expected text stands for the message after a refusal and for the list of options
    // otherwise.
    const bool refused = outcome == ParseOutcome::Rejected || outcome == ParseOutcome::TooManyWords;
    EXPECT_EQ(refused ? err : checkedOptionsLine(c), k.line);
  }
}

// The help is made from the tables: every option of both is in it, with
// the name of its value, and -h is --help.
TEST(Console, HelpListsEveryOption) {
  std::ostringstream help;
  printHelp(help);
  const std::string text = help.str();
  // The loop runs over pointers because a braced list cannot hold references to the two tables.
  for (const auto* table : {&shortOptions(), &longOptions()})
    for (const Option<CommandLine>& o : *table) {
      const std::string words = optionWords(o.name, o.alias, o.value);
      // The two spaces before and the one after tie the match to a whole entry, so an option that
      // is merely mentioned in running text or begins a longer name does not count.
      EXPECT_NE(text.find("  " + words + " "), std::string::npos) << words;
    }
  // The usage block comes first, word for word, then what corrects it.
  std::ostringstream usage;
  outputHowToUse(usage);
  // A search backwards from position 0 can match only there, so this tests that the help starts
  // with the usage block.
  EXPECT_EQ(text.rfind(usage.str(), 0), 0u);
  EXPECT_NE(text.find("without -c no gaze data is read"), std::string::npos);
  // The usage block names -o values up to 6d, so "6e" has to come from the text after it.
  EXPECT_NE(text.find("6e"), std::string::npos);
  for (const std::string alias : {"-h", "--help"}) {
    CommandLine c;
    std::string err;
    EXPECT_EQ(parseArguments({alias}, &c, &err), ParseOutcome::Help) << alias;
  }
}

// The three functions write to one stream in turn, and default settings fill the last block. The
// comparison covers the joined text, rule lines included, but not which function prints which
// rule.
TEST(Console, BannerUsageAndSettingsBlock) {
  std::ostringstream out;
  printBanner(out);
  outputHowToUse(out);
  Settings s;
  printSettings(out, s);
  const std::string rule = "--------------------------------------\n";
  EXPECT_EQ(out.str(),
            rule + "VISTREL | v 01/2019\n" + rule + "How to Use:\n" +
                "./Vistrel -c /path/to/csv/folder/ -p /path/to/video/file -o "
                "0|1|2|3|4|5|6a|6b|6c|6d\n" +
                "Parameter -c is optional. If there is no -c parameter then the default folder "
                "is ./csv/\n" +
                "Parameter -o is optional. If there is no -o parameter then as output will be "
                "used 'divided in four' version of video. For parameters description go to user "
                "guide.\n" +
                rule + "Data path: ./input.avi\n" + "Occulography csv path: no_csv_data\n" +
                "Weights | Global contrast: 0.25 Gaussian distribussion: 0.25 Face: 0.25 "
                "Movement: 0.25\n" +
                rule);
}

}  // namespace

}  // namespace vistrel
