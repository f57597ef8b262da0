// End-to-end: the built Vistrel run in a temporary folder, checked through its
// console transcript, exit status and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <regex>
#include <sstream>

#include "run/frame_recorder.h"
#include "run/progress.h"
#include "test_support.h"

namespace vistrel {

namespace {

using namespace testing_support;

// The path comes from a macro set at build time. Commands are handed to runIn as one shell string,
// so file names with spaces need quotes of their own inside it.
const std::string kBinary = VISTREL_BINARY;
// Must stay above kBanner: variables of one source file are initialised from top to bottom, and
// kBanner copies this string.
const std::string kRule = "--------------------------------------";
const std::vector<std::string> kBanner = {kRule, "VISTREL | v 01/2019", kRule};
// Four lines, not five: the last two literals join into one. With the three banner lines that
// makes the 7 lines the help test compares.
const std::vector<std::string> kUsage = {
    "How to Use:",
    "./Vistrel -c /path/to/csv/folder/ -p /path/to/video/file -o 0|1|2|3|4|5|6a|6b|6c|6d",
    "Parameter -c is optional. If there is no -c parameter then the default folder is ./csv/",
    "Parameter -o is optional. If there is no -o parameter then as output will be used 'divided "
    "in four' version of video. For parameters description go to user guide."};

// Joins blocks of expected lines in the order given. An empty block adds nothing, which lets a
// case without a message of its own still share the same comparison.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The closing lines carry the measured times; they are checked by shape.
void expectSummary(const std::vector<std::string>& tail) {
  // Stops this helper before tail[0] and tail[1] are read. An ASSERT in a helper returns only from
  // the helper, so the calling test goes on.
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      tail[0], std::regex("Number of processed frames per one second: [0-9.e+-]+|.*nan")))
      << tail[0];
  // The blank after "[s]" is part of the expected line; regex_match has to cover the whole string,
  // so trimming it on either side fails the test.
  EXPECT_TRUE(std::regex_match(tail[1], std::regex("Total time: [0-9.e+-]+ \\[s\\] "))) << tail[1];
}

TEST(CommandLine, NoArgumentsShowsUsage) {
  TempDir dir;
  const CommandResult r = runIn(dir.path(), kBinary);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lines(r.output), concat({kBanner, kUsage}));
}

// Exit status 2 marks a command line that was turned down. The clip does exist in the folder, so a
// missing output shows the stop came from the options and not from the input.
TEST(CommandLine, RejectedLinesExitTwoWithoutOpeningAVideo) {
  struct Case {
    std::string args;
    // Lines expected between banner and usage; empty when the usage alone is the answer.
    std::vector<std::string> message;
  };
  // The second case has nine words (four pairs and a stray x) and gets no message. In the weight
  // case "0.5,,0.2" splits into "0.5", "" and "0.2"; pieces count from 1, so the empty one is
  // piece 2.
  const std::vector<Case> cases = {
      {"-x 1", {"Invalid input type -x"}},
      {"-p a.avi -c b -o 1 -w 0.2 x", {}},
      {"-p clip.avi -o", {"Missing value after -o"}},
      {"-p clip.avi -w 0.5,,0.2", {"Invalid weight in -w 0.5,,0.2: piece 2 is empty"}},
      {"-p clip.avi --colour 1", {"Invalid input type --colour"}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so an output left by one case cannot be blamed on the next.
    TempDir dir;
    writeTestVideo(dir / "clip.avi", 3);
    const CommandResult r = runIn(dir.path(), kBinary + " " + c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(lines(r.output), concat({kBanner, c.message, kUsage})) << c.args;
    EXPECT_FALSE(fileExists(dir / "clip_output.avi")) << c.args;
  }
}

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  const CommandResult help = runIn(dir.path(), kBinary + " --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--maps DIR"), std::string::npos);
  // The usage block comes word for word after the banner.
  const std::vector<std::string> got = lines(help.output);
  // Guards the iterator range below: begin() + 7 is valid only if at least seven lines came back.
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7), concat({kBanner, kUsage}));
  const CommandResult h = runIn(dir.path(), kBinary + " -h");
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.output, help.output);
  // A long option's value may not be the next option: this is no run into a
  // folder named --help.
  const CommandResult outHelp = runIn(dir.path(), kBinary + " --out --help");
  EXPECT_EQ(outHelp.exitCode, 0);
  EXPECT_EQ(outHelp.output, help.output);
  EXPECT_FALSE(fileExists(dir / "--help"));

  const CommandResult version = runIn(dir.path(), kBinary + " --version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "Vistrel 01/2019\n");
}

// What batch scripts read: their lines alone, no banner.
TEST(CommandLine, ProbeAndCheckOptionsPrintOnlyTheirLines) {
  TempDir dir;
  writeTestVideo(dir / "clip one.avi", 5);
  // One good and one missing input in a single call: the good one still gets its line, the lines
  // keep the order of the arguments, and one failure is enough for status 1.
  CommandResult r = runIn(
      dir.path(), kBinary + " --probe 'clip one.avi' --probe gone.avi " + "--threads 2 --frames 3");
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> got = lines(r.output);
  ASSERT_EQ(got.size(), 2u) << r.output;
  // The clip has 5 frames but --frames 3 caps the reported count at 3. Sizes, rate and memory are
  // matched by shape only.
  EXPECT_TRUE(std::regex_match(
      got[0], std::regex("frames=3 width=[0-9]+ height=[0-9]+ fps=[0-9.]+ threads=2 workers=2 "
                         "library_threads=1 frames_in_flight=4 memory_mb=[0-9]+ "
                         "video=clip one\\.avi")))
      << got[0];
  EXPECT_EQ(got[1], "Video cannot be opened! video=gone.avi");

  // Neither file exists here, so the name is worked out from the text alone. Folder and extension
  // go, while the dot in "dir.d" is not taken for the start of an extension.
  r = runIn(dir.path(), kBinary + " --output-name 'dir.d/clip one.avi' --output-name x");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "name=clip one video=dir.d/clip one.avi\nname=x video=x\n");

  // Accepted options are echoed without their values, except the thread count, which comes back as
  // a plain number: 04 is printed as 4.
  r = runIn(dir.path(), kBinary + " --check-options -p x.avi -w 0.2 --threads 04 --out o");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "-p -w --threads=4 --out\n");
  // Hexadecimal notation is turned down although 0x10 would lie inside the permitted range.
  r = runIn(dir.path(), kBinary + " --check-options -p 'clip one.avi' --gt-sigma 0x10");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output,
            "--gt-sigma takes a number of pixels above 0 and at most 1000, not \"0x10\"\n");
  // The quoted file name counts as one word, so this line has ten words, five pairs, one above the
  // limit.
  r = runIn(dir.path(), kBinary + " --check-options -p 'clip one.avi' -o 1 -o 2 -o 3 -o 4");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output, "Nine or more words of short options and values: at most four pairs\n");
  EXPECT_FALSE(fileExists(dir / "clip one_output.avi"));
}

TEST(Run, TranscriptVideoAndMaps) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 12);
  // Nothing in the test creates out or out/maps; the program has to make both levels itself.
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi --maps out/maps");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> expected =
      concat({kBanner,
              {kRule, "Data path: clip.avi", "Occulography csv path: no_csv_data",
               "Weights | Global contrast: 0.25 Gaussian distribussion: 0.25 Face: 0.25 "
               "Movement: 0.25",
               kRule, "Opening video: clip_output.avi", "Processing..."}});
  // One progress line for each frame, built with the program's own progressLine, so the wording is
  // not repeated here.
  for (int k = 0; k < 12; ++k) expected.push_back(progressLine(k, 12));
  expected.push_back("Writing global AUC...");
  const std::vector<std::string> got = lines(r.output);
  // Checked before the split below: 3 banner lines, 7 header lines, 12 progress lines and the AUC
  // line make 23, and the two timing lines bring it to 25.
  ASSERT_EQ(got.size(), expected.size() + 2) << r.output;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 2), expected);
  expectSummary({got.end() - 2, got.end()});

  const VideoFacts out = readVideo(dir / "clip_output.avi");
  EXPECT_EQ(out.frames, 12);
  EXPECT_EQ(out.size, cv::Size(96, 64));
  for (int k = 0; k < 12; ++k)
    for (const std::string prefix : {"sm_", "contrast_", "distribution_", "faces_", "motion_"}) {
      // IMREAD_UNCHANGED keeps the stored depth and channel count. A greyscale read would convert
      // the image and make the type check below pass for colour files too.
      const cv::Mat map =
          cv::imread(dir / ("out/maps/" + mapFileName(prefix, k)), cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(map.empty()) << prefix << k;
      EXPECT_EQ(map.type(), CV_8UC1);
      EXPECT_EQ(map.size(), cv::Size(96, 64));
    }
  EXPECT_FALSE(fileExists(dir / "out/maps/gazemask_00000.png"));  // no gaze folder
  // Without gaze data there is nothing to score, yet the result file is still written, with zero
  // in it.
  EXPECT_EQ(readFile(dir / "AUC/globalAUCvalue.txt"), "0.000000\n");
  EXPECT_TRUE(fileExists(dir / "AUC/globalAUC.jpg"));
  // Frames 0 and 1 have no motion; frame 5 of the moving square has.
  EXPECT_EQ(cv::countNonZero(cv::imread(dir / "out/maps/motion_00001.png", cv::IMREAD_GRAYSCALE)),
            0);
  EXPECT_GT(cv::countNonZero(cv::imread(dir / "out/maps/motion_00005.png", cv::IMREAD_GRAYSCALE)),
            0);
}

TEST(Run, FramesOptionLimitsTheRun) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 12);
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -w 1 --frames 4");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The percentage is taken from the limit, not from the clip's length: 3 of 4 is 75%, while four
  // frames out of 12 could not get past 33%.
  EXPECT_NE(r.output.find("\n75%\n"), std::string::npos) << r.output;
  EXPECT_EQ(readVideo(dir / "clip_output.avi").frames, 4);
}

// A missing input does not cut the run short: the closing steps still happen and their lines are
// printed, and the failure shows in the exit status.
TEST(Run, InputThatCannotBeOpened) {
  TempDir dir;
  const CommandResult r = runIn(dir.path(), kBinary + " -p missing.avi -w 1");
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> got = lines(r.output);
  ASSERT_GE(got.size(), 14u) << r.output;
  // Index 8 follows the 3 banner lines and the 5 header lines, from the first rule to the second.
  EXPECT_EQ(got[8], "Video cannot be opened!");
  EXPECT_EQ(got[9], "Video cannot be opened: missing.avi (No such file or directory)");
  EXPECT_EQ(got[10], "Processing...");
  EXPECT_EQ(got[11], "Writing global AUC...");
  // No frame in no time: "nan" on every machine, never "-nan".
  EXPECT_EQ(got[12], "Number of processed frames per one second: nan");
  EXPECT_EQ(got[13], "Total time: 0 [s] ");
  EXPECT_FALSE(fileExists(dir / "missing_output.avi"));
  EXPECT_EQ(readFile(dir / "AUC/globalAUCvalue.txt"), "0.000000\n");
}

TEST(Run, OutputThatCannotBeOpened) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  // A directory of that name cannot be opened for writing, whatever rights the user has, which
  // makes the failure repeatable.
  mkdir((dir / "clip_output.avi").c_str(), 0755);  // a folder where the output would go
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -w 1");
  EXPECT_EQ(r.exitCode, 1);
  // The run carries on after the failed output, and these four lines must follow each other
  // directly.
  EXPECT_NE(r.output.find("Opening video: clip_output.avi\nOutput video cannot be opened!\n"
                          "Processing...\nWriting global AUC...\n"),
            std::string::npos)
      << r.output;
}

TEST(Run, InputThatDeliversFewerFramesThanItAnnounces) {
  TempDir dir;
  const CommandResult r = runIn(
      dir.path(), "cp '" + dataFile("tree.avi") + "' . && " + kBinary + " -p tree.avi -w 1 -o 7");
  // Running out of frames early counts as a normal end, unlike an input that cannot be opened.
  EXPECT_EQ(r.exitCode, 0);
  // Frames count from 0, so 68 is the first one missing after 68 good ones, 0 to 67. The message
  // has no line break, hence "Writing" straight after the number.
  EXPECT_NE(r.output.find("\nMissed frame: 68Writing global AUC...\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(readVideo(dir / "tree_output.avi").frames, 68);
}

// Runs share one folder, so each type also has to replace the output of the one before. The list
// includes 6e and 6f, which the usage text does not name.
TEST(Run, EveryOutputTypeGivesTheInputsSizeAndFrameCount) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 5);
  for (const std::string type :
       {"0", "1", "2", "3", "4", "5", "6a", "6b", "6c", "6d", "6e", "6f"}) {
    const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -o " + type);
    ASSERT_EQ(r.exitCode, 0) << type << r.output;
    const VideoFacts out = readVideo(dir / "clip_output.avi");
    EXPECT_EQ(out.frames, 5) << type;
    EXPECT_EQ(out.size, cv::Size(96, 64)) << type;
  }
}

TEST(Cascades, MissingFileStopsOnlyWhenFacesAreWeighted) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  // A second build whose data folder does not exist, so cascades can be found only in the working
  // directory.
  const std::string bare = VISTREL_BINARY_WITHOUT_DATA;
  const CommandResult stopped = runIn(dir.path(), bare + " -p clip.avi -w 0.25");
  EXPECT_EQ(stopped.exitCode, 2);
  EXPECT_NE(stopped.output.find("Cascade file haarcascade_frontalface_default.xml cannot be "
                                "loaded (looked in ./, /nonexistent/vistrel-data/)"),
            std::string::npos)
      << stopped.output;
  // The stop comes before the output is opened.
  EXPECT_EQ(stopped.output.find("Opening video"), std::string::npos);

  // Weights go in the order contrast, distribution, face, movement. With the third at 0 the
  // cascades are not needed and their absence is no error.
  const CommandResult ran = runIn(dir.path(), bare + " -p clip.avi -w 0.5,0.5,0,0");
  EXPECT_EQ(ran.exitCode, 0) << ran.output;
  EXPECT_EQ(readVideo(dir / "clip_output.avi").frames, 3);

  // The working directory is looked in first.
  const CommandResult fromHere =
      runIn(dir.path(), "cp '" + std::string(VISTREL_DATA_DIR) + "'/haarcascade_*.xml . && " +
                            bare + " -p clip.avi --frames 1");
  EXPECT_EQ(fromHere.exitCode, 0) << fromHere.output;
}

// A gaze folder for a 320 x 240 synthetic clip: one viewer following the
// moving square, a sample every 20 ms.
void writeGazeFolder(const std::string& folder) {
  // The folder has to come first, since a file stream does not create directories. The stream
  // closes when this function returns, so the samples are on disk before the program starts.
  mkdir(folder.c_str(), 0755);
  std::ofstream csv(folder + "/viewer1.csv");
  for (int s = 0; s < 26; ++s) {
    // Positions are written as millionths of the frame's width: sample 0 gives 16 / 320, so 50000,
    // and sample 25 gives 66 / 320, so 206250.
    const double cx = (8 + 2 * s + 8) / 320.0 * 1e6;
    // 240 / 3 is 80, so 88 / 240 gives about 366667. The added 100000 is a tenth of the height, or
    // 24 pixels.
    const double cy = (240 / 3 + 8) / 240.0 * 1e6 + 100000;
    csv << 20 * s << ";" << cx << ";" << cy << "\n";
  }
}

TEST(Gaze, FolderScoresTheMapsAndWritesMasks) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 12, 320, 240);
  writeGazeFolder(dir / "gaze");
  // The folder is accepted with and without the closing slash, and the transcript repeats it as
  // typed.
  for (const std::string folder : {"gaze", "gaze/"}) {
    const CommandResult r =
        runIn(dir.path(), kBinary + " -p clip.avi -c " + folder + " --maps maps");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Occulography csv path: " + folder + "\n"), std::string::npos);
    EXPECT_EQ(r.output.find("Csv file cannot be opened!"), std::string::npos);
    const double auc = std::stod(readFile(dir / "AUC/globalAUCvalue.txt"));
    EXPECT_GT(auc, 0.0) << folder;
    EXPECT_LE(auc, 1.0) << folder;
    const cv::Mat mask = cv::imread(dir / "maps/gazemask_00003.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(mask.empty());
    EXPECT_GT(cv::countNonZero(mask), 0);
    // Some pixels are marked but not the whole frame; a mask filled from edge to edge would pass
    // the check above and fail here.
    EXPECT_LT(cv::countNonZero(mask), 320 * 240);
    // at() takes row before column: this is x 310, y 230, near the bottom right corner and far
    // from the gaze, whose x runs from 16 to 66.
    EXPECT_EQ(mask.at<uchar>(230, 310), 0);
    EXPECT_TRUE(fileExists(dir / "maps/gazemask_00011.png"));
  }
}

TEST(Gaze, FolderThatCannotBeOpenedStopsBeforeTheVideo) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 3);
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -c nowhere/");
  EXPECT_EQ(r.exitCode, 2);
  // Banner and message are the whole output: no usage text, because the command line itself was
  // well formed.
  EXPECT_EQ(lines(r.output), concat({kBanner, {"Gaze folder cannot be opened: nowhere/"}}));
  EXPECT_FALSE(fileExists(dir / "clip_output.avi"));
}

TEST(Gaze, FilesThatCannotBeReadAreNamedAndTheRunEndsWithStatusOne) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 6, 320, 240);
  writeGazeFolder(dir / "gaze");
  const std::string run = kBinary + " -p clip.avi -c gaze/ --frames 4 --out out";
  // A first run with the good file alone shows status 0, so the status 1 below comes from the two
  // files added afterwards.
  CommandResult r = runIn(dir.path(), run);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A link to itself: the relative target is looked up inside gaze/, so opening it fails even for
  // a user whom file permissions would not stop.
  ASSERT_EQ(symlink("loop.csv", (dir / "gaze/loop.csv").c_str()), 0);
  std::ofstream(dir / "gaze/long.csv") << "10;500000;500000\n" << std::string(5000, '7') << "\n";
  // The first run's results are removed so that the files checked below can only come from this
  // one.
  r = runIn(dir.path(), "rm -r out && " + run);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The lines in the order the files are read, then the run as usual.
  const std::vector<std::string> out = lines(r.output);
  const auto at = std::find(out.begin(), out.end(), "Processing...");
  // Makes sure three lines follow "Processing..." before they are copied out.
  ASSERT_LE(at + 4, out.end()) << r.output;
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 4),
            (std::vector<std::string>{
                "Gaze file malformed: gaze/long.csv line 2 holds a token longer than 4096 bytes; "
                "rest of the file skipped",
                "Csv file cannot be opened!",
                "Gaze file cannot be opened: gaze/loop.csv (Too many levels of symbolic links)"}))
      << r.output;
  EXPECT_NE(r.output.find("Writing global AUC..."), std::string::npos);
  for (const char* file :
       {"out/clip_output.avi", "out/AUC/globalAUCvalue.txt", "out/metrics.csv", "out/metrics.json"})
    EXPECT_TRUE(fileExists(dir / file)) << file;
  EXPECT_EQ(readVideo(dir / "out/clip_output.avi").frames, 4);
}

TEST(Gaze, LateSampleOfAnInputWithoutFrameCount) {
  // A still image announces no frame count; one sample far into the future
  // once laid out fixation lists for every frame up to it.
  TempDir dir;
  cv::Mat still(48, 64, CV_8UC3, cv::Scalar(40, 60, 80));
  cv::circle(still, cv::Point(30, 20), 8, cv::Scalar(0, 200, 255), -1);
  ASSERT_TRUE(cv::imwrite(dir / "still.png", still));
  // Confirms the premise first: if the image reader announced a frame count, the rest would no
  // longer test the case without one.
  const CommandResult probe = runIn(dir.path(), kBinary + " --probe still.png");
  ASSERT_NE(probe.output.find("frames=0 "), std::string::npos) << probe.output;
  mkdir((dir / "gaze").c_str(), 0755);
  // Read as milliseconds, 8e10 is about two and a half years, which would mean some two billion
  // frames at 25 a second.
  std::ofstream(dir / "gaze/v.csv") << "10;500000;500000\n8e10;500000;500000\n8e10;500000;500000\n";
  const CommandResult r = runIn(dir.path(), kBinary + " -p still.png -c gaze/ -w 1 --metrics m");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string summary = readFile(dir / "m.json");
  // The one frame is both processed and scored, so the early sample still counts beside the late
  // ones.
  EXPECT_NE(summary.find("\"frames_processed\": 1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"frames_scored\": 1,"), std::string::npos) << summary;
}

TEST(Results, AucFolderIsCreatedAndUnwritableResultsFail) {
  TempDir dir;
  writeTestVideo(dir / "clip.avi", 2);
  // A plain file holds the name AUC, so the folder cannot be created and the result has nowhere to
  // go.
  std::ofstream(dir / "AUC") << "a file where the folder should be";
  const CommandResult r = runIn(dir.path(), kBinary + " -p clip.avi -w 1");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Cannot write ./AUC/globalAUCvalue.txt"), std::string::npos) << r.output;
  EXPECT_EQ(readVideo(dir / "clip_output.avi").frames, 2);  // the video is kept
}

TEST(SampleClip, ContrastAndDistributionMapsAreNotFlat) {
  TempDir dir;
  const CommandResult r =
      runIn(dir.path(), "cp '" + dataFile("Megamind.avi") + "' . && " + kBinary +
                            " -p Megamind.avi -w 0.5,0.5,0,0 --frames 3 "
                            "--maps maps");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Index 2 is the last of the three frames. Face and movement weigh 0 here, so the sm_ map is
  // checked with the other two maps as its inputs.
  for (const std::string prefix : {"sm_", "contrast_", "distribution_"}) {
    const cv::Mat map = cv::imread(dir / ("maps/" + mapFileName(prefix, 2)), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(map.empty()) << prefix;
    cv::Scalar mean, stddev;
    cv::meanStdDev(map, mean, stddev);
    // On a scale of 0 to 255, a map of one single grey would have a deviation of 0.
    EXPECT_GT(stddev[0], 10) << prefix;
  }
  EXPECT_EQ(readVideo(dir / "Megamind_output.avi").size, cv::Size(720, 528));
}

}  // namespace

}  // namespace vistrel
