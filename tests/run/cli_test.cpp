#include "run/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vistrel {

namespace {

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
    std::vector<std::string> v = {"kept"};
    split(c.text, ',', v);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(v, expected) << "text: " << c.text;
  }
}

struct WeightsCase {
  std::vector<std::string> args;
  float wc, wg, wf, wm;
  std::string printed;  // the settings line's weights, as printed
};

TEST(Weights, CorrectionFollowsPrecedence) {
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
    Settings s;
    std::vector<std::string> args = {"-p", "x.avi"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(parseArguments(args, &s, nullptr), ParseOutcome::Run);
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(s.w_globalContrast, c.wc) << label;
    EXPECT_EQ(s.w_gaussianDist, c.wg) << label;
    EXPECT_EQ(s.w_face, c.wf) << label;
    EXPECT_EQ(s.w_movement, c.wm) << label;
    std::ostringstream out;
    printSettings(out, s);
    std::istringstream parts(c.printed);
    std::string a, b, f, m;
    parts >> a >> b >> f >> m;
    EXPECT_NE(out.str().find("Weights | Global contrast: " + a + " Gaussian distribussion: " + b +
                             " Face: " + f + " Movement: " + m + "\n"),
              std::string::npos)
        << out.str();
  }
}

struct ParseCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string message;  // first message line, "" for none
};

TEST(ParseArguments, OutcomesAndMessages) {
  const std::vector<ParseCase> cases = {
      {{}, ParseOutcome::Usage, ""},
      {{"-p", "a.avi", "-c", "b", "-o", "1", "-w", "0.2", "x"}, ParseOutcome::Rejected, ""},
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
      {{"--maps"}, ParseOutcome::Rejected, "Missing value after --maps"},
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
      // sigma squared underflows: the density would be all zero.
      {{"--gt-sigma", "1e-170"},
       ParseOutcome::Rejected,
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"1e-170\""},
      {{"--gt-sigma", "0.099"},
       ParseOutcome::Rejected,
       "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "
       "\"0.099\""},
      {{"--out", ""}, ParseOutcome::Rejected, "--out needs a path"},
      {{"--probe", "a.avi"}, ParseOutcome::Probe, ""},
      {{"--colour", "1"}, ParseOutcome::Rejected, "Invalid input type --colour"},
      // Long options do not count towards the limit of eight words.
      {{"-p", "a", "-c", "b", "-o", "1", "-w", "0.2", "--frames", "3"}, ParseOutcome::Run, ""},
      {{"--maps", "m"}, ParseOutcome::Run, ""},
  };
  for (const ParseCase& c : cases) {
    Settings s;
    std::string err;
    const ParseOutcome outcome = parseArguments(c.args, &s, &err);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(outcome, c.outcome) << joined;
    EXPECT_EQ(err, c.message) << joined;
  }
}

TEST(ParseArguments, StoresValuesVerbatimLastOneWins) {
  Settings s;
  ASSERT_EQ(parseArguments({"-p", "-c", "-o", "3", "-o", "5"}, &s, nullptr), ParseOutcome::Run);
  EXPECT_EQ(s.dataPath, "-c");
  EXPECT_EQ(s.csvPath, "no_csv_data");
  EXPECT_EQ(s.outputType, "5");

  Settings t;
  ASSERT_EQ(parseArguments({"-p", "--maps", "--frames", "12", "--maps", "out"}, &t, nullptr),
            ParseOutcome::Run);
  EXPECT_EQ(t.dataPath, "--maps");  // a value, even when it looks like an option
  EXPECT_EQ(t.maxFrames, 12);
  EXPECT_EQ(t.mapsDir, "out");

  Settings u;
  ASSERT_EQ(parseArguments({"--seed", "18446744073709551615", "--gt-sigma", "12.5", "--no-jitter",
                            "--threads", "3", "--out", "o", "--metrics", "m/x"},
                           &u, nullptr),
            ParseOutcome::Run);
  EXPECT_EQ(u.seed, 18446744073709551615ull);
  EXPECT_EQ(u.gtSigma, 12.5);
  EXPECT_FALSE(u.jitter);
  EXPECT_EQ(u.threads, 3);
  EXPECT_EQ(u.outDir, "o");
  EXPECT_EQ(u.metricsPrefix, "m/x");
}

TEST(ParseArguments, RejectedWeightChangesNoWeight) {
  Settings s;
  ASSERT_EQ(parseArguments({"-w", "0.5,abc"}, &s, nullptr), ParseOutcome::Rejected);
  EXPECT_EQ(s.w_globalContrast, 0.25f);
}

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
