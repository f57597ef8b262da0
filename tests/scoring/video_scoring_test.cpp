#include "scoring/video_scoring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "eval_support.h"
#include "readers/gaze_records.h"
#include "test_support.h"

namespace vistrel {
namespace {

using namespace testing_support;

using Kind = GroundTruthSource::Kind;

const cv::Size kSize(48, 32);
const double kAutoSigma = 0.02 * 48;

GroundTruthSource fixationsAt(const std::string& path, const std::string& density = "") {
  GroundTruthSource gt;
  gt.kind = Kind::kFixationMaps;
  gt.path = path;
  gt.density = density;
  return gt;
}

GroundTruthSource tableAt(const std::string& path, int firstFrame = 0) {
  GroundTruthSource gt;
  gt.kind = Kind::kFixationTable;
  gt.path = path;
  gt.firstFrame = firstFrame;
  return gt;
}

GroundTruthSource gazeAt(const std::string& path, float fps) {
  GroundTruthSource gt;
  gt.kind = Kind::kGaze;
  gt.path = path;
  gt.fps = fps;
  return gt;
}

ScoringOptions options(uint64_t seed, int threads = 1) {
  ScoringOptions o;
  o.seed = seed;
  o.threads = threads;
  return o;
}

std::string plainName(int k) { return std::to_string(k + 1) + ".png"; }

// The CSV without the row of one frame.
std::string withoutRow(const std::string& csv, int frame) {
  std::istringstream in(csv);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(std::to_string(frame) + ",", 0) != 0) out += line + "\n";
  return out;
}

// Writes a video's prediction and fixation maps under dir/pred and dir/fix.
void writeVideo(const TempDir& dir, const DrawnVideo& v) {
  writeMaps(dir / "pred", v.prediction, plainName);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
}

VideoScores score(const std::string& prediction, const GroundTruthSource& gt,
                  const ScoringOptions& o) {
  VideoScores scores;
  std::string err;
  EXPECT_TRUE(scoreVideo(prediction, gt, o, &scores, &err)) << err;
  return scores;
}

TEST(VideoScoring, FramesInNaturalNameOrderScoredAsDefined) {
  TempDir dir;
  const DrawnVideo v = drawVideo(11, kSize, 1);  // names 1.png .. 11.png
  writeVideo(dir, v);
  const std::string expected = expectedCsv(v, 5, true, kAutoSigma);
  for (int threads : {1, 2, 5}) {
    const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(5, threads));
    EXPECT_EQ(s.table.csv(), expected) << threads << " threads";
    EXPECT_TRUE(s.notes.empty());
    EXPECT_EQ(s.skippedFrames, 0);
    const RunSummary& r = s.summary;
    EXPECT_EQ(r.program, kProgramEval);
    EXPECT_EQ(r.prediction, dir / "pred");
    EXPECT_EQ(r.groundTruth, dir / "fix");
    EXPECT_EQ(r.framesProcessed, 11);
    EXPECT_EQ(r.framesScored, 10);  // frame 1 has no fixation
    EXPECT_EQ(r.settings.density, "fixations");
    EXPECT_EQ(r.gtSigmaPixels, kAutoSigma);
    EXPECT_FALSE(r.settings.gtSigma);
    EXPECT_EQ(r.settings.seed, 5u);
    EXPECT_TRUE(r.settings.jitter);
  }
  ScoringOptions o = options(5);
  o.gtSigma = 3;
  o.jitter = false;
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), o);
  EXPECT_EQ(s.table.csv(), expectedCsv(v, 5, false, 3));
  EXPECT_EQ(s.summary.settings.gtSigma, 3.0);
  EXPECT_EQ(s.summary.gtSigmaPixels, 3.0);
}

TEST(VideoScoring, DensityMapsOfTheDataset) {
  TempDir dir;
  const DrawnVideo v = drawVideo(5, kSize, 2);
  writeVideo(dir, v);
  const std::vector<cv::Mat> densities = densityImages(v, 4.5);
  writeMaps(dir / "density", densities, datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix", dir / "density"), options(0));
  EXPECT_EQ(s.table.csv(), expectedCsv(v, 0, true, 0, densities));
  EXPECT_EQ(s.summary.settings.density, "dataset");
  EXPECT_EQ(s.summary.gtSigmaPixels, 0);

  // The prediction that is the density itself: CC and SIM 1, KLD 0.
  writeMaps(dir / "perfect", densities, datasetName);
  const VideoScores p =
      score(dir / "perfect", fixationsAt(dir / "fix", dir / "density"), options(0));
  std::istringstream rows(p.table.csv());
  std::string line;
  std::getline(rows, line);
  int scored = 0;
  while (std::getline(rows, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    if (fields[1] == "0") continue;
    ++scored;
    EXPECT_EQ(std::stod(fields[6]), 1) << line;           // cc
    EXPECT_NEAR(std::stod(fields[7]), 1, 1e-12) << line;  // sim
    EXPECT_NEAR(std::stod(fields[8]), 0, 1e-12) << line;  // kld
  }
  EXPECT_EQ(scored, 4);
}

TEST(VideoScoring, OneFolderOfMapsByPrefix) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 3);
  const auto vistrelName = [](int k) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", k);
    return std::string(name);
  };
  const std::vector<cv::Mat> densities = densityImages(v, kAutoSigma);
  writeMaps(dir / "maps", v.prediction, vistrelName, "sm_");
  writeMaps(dir / "maps", fixationImages(v), vistrelName, "fixations_");
  writeMaps(dir / "maps", densities, vistrelName, "density_");
  writeMaps(dir / "maps", v.prediction, vistrelName, "contrast_");  // not read
  const VideoScores s = score(
      dir / "maps/sm_", fixationsAt(dir / "maps/fixations_", dir / "maps/density_"), options(0));
  EXPECT_EQ(s.table.csv(), expectedCsv(v, 0, true, 0, densities));
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.summary.prediction, dir / "maps/sm_");
}

TEST(VideoScoring, SixteenBitAndColourPredictionsReadAsEightBitGrey) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 4);
  writeVideo(dir, v);
  std::vector<cv::Mat> wide, colour;
  for (const cv::Mat& S : v.prediction) {
    cv::Mat w, c;
    S.convertTo(w, CV_16U, 257);
    cv::cvtColor(S, c, cv::COLOR_GRAY2BGR);
    wide.push_back(w);
    colour.push_back(c);
  }
  writeMaps(dir / "wide", wide, plainName);
  writeMaps(dir / "colour", colour, plainName);
  const std::string expected = expectedCsv(v, 0, true, kAutoSigma);
  EXPECT_EQ(score(dir / "wide", fixationsAt(dir / "fix"), options(0)).table.csv(), expected);
  EXPECT_EQ(score(dir / "colour", fixationsAt(dir / "fix"), options(0)).table.csv(), expected);
}

TEST(VideoScoring, FixationTableAndGazeFolderGiveTheFramesFixations) {
  TempDir dir;
  DrawnVideo v = drawVideo(6, kSize, 5);
  writeMaps(dir / "pred", v.prediction, datasetName);

  // The table, 1-based, a point in the middle of each pixel, two subjects.
  {
    std::ofstream table(dir / "table.csv");
    table << "subject,frame,x,y\n";
    for (size_t k = 0; k < v.points.size(); ++k)
      for (size_t i = 0; i < v.points[k].size(); ++i)
        table << "s" << i % 2 << "," << k + 1 << "," << v.points[k][i].x + 0.5 << ","
              << v.points[k][i].y + 0.75 << "\n";
    table << "s0,7,1,1\ns0,8,1,1\ns1,1,48,0\n";  // two after the last map, one outside
  }
  const VideoScores t = score(dir / "pred", tableAt(dir / "table.csv", 1), options(9));
  EXPECT_EQ(t.table.csv(), expectedCsv(v, 9, true, kAutoSigma));
  EXPECT_EQ(t.notes, (std::vector<std::string>{
                         "Left out 2 rows of " + (dir / "table.csv") +
                             " on frames after the last prediction map (6 maps)",
                         "Left out 1 row of " + (dir / "table.csv") + " outside the 48x32 frame"}));
  EXPECT_EQ(t.summary.groundTruth, dir / "table.csv");

  // A gaze folder at 25 fps: a sample every 30 ms, one of them lost track.
  mkdir((dir / "gaze").c_str(), 0755);
  std::ostringstream records;
  for (int s = 0; s < 9; ++s)
    records << 30 * s << ";" << (s == 4 ? 0 : 100000 + 90000 * s) << ";" << 300000 + 50000 * s
            << "\n";
  std::ofstream(dir / "gaze/viewer.csv") << records.str();
  std::vector<POI> ellipseList;
  std::istringstream in(records.str());
  std::string err;
  ASSERT_TRUE(readGazeRecords(in, "viewer.csv", 0, &ellipseList, &err)) << err;
  const VideoFixations gazeFixations(ellipseList, 6, 25, kSize);
  for (int k = 0; k < 6; ++k) v.points[k] = gazeFixations.points(k);
  const VideoScores g = score(dir / "pred", gazeAt(dir / "gaze", 25), options(9));
  EXPECT_EQ(g.table.csv(), expectedCsv(v, 9, true, kAutoSigma));
  EXPECT_GT(g.summary.framesScored, 2);
}

TEST(VideoScoring, PredictionOfAnotherSizeIsResizedOnce) {
  TempDir dir;
  DrawnVideo v = drawVideo(5, kSize, 6);
  std::vector<cv::Mat> small;
  for (cv::Mat& S : v.prediction) {
    cv::Mat half;
    cv::resize(S, half, cv::Size(24, 16), 0, 0, cv::INTER_AREA);
    small.push_back(half);
    cv::resize(half, S, kSize, 0, 0, cv::INTER_LINEAR);  // what scoring must see
  }
  writeMaps(dir / "pred", small, plainName);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0, 2));
  EXPECT_EQ(s.table.csv(), expectedCsv(v, 0, true, kAutoSigma));
  EXPECT_EQ(s.notes,
            std::vector<std::string>{
                "Prediction maps of 24x16 resized to the ground truth's 48x32 (bilinear)"});
}

TEST(VideoScoring, FramesBothSidesHaveAreScoredTheRestCounted) {
  TempDir dir;
  const DrawnVideo v = drawVideo(8, kSize, 7);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
  writeMaps(dir / "density", densityImages(v, 2), datasetName);
  DrawnVideo fewer = v;
  fewer.prediction.resize(6);
  writeMaps(dir / "pred", fewer.prediction, datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  // Shuffled AUC draws only on the frames scored.
  EXPECT_EQ(s.table.csv(), expectedCsv(v, 0, true, kAutoSigma, {}, 6));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Scored the 6 frames both sides have; left out: 0 "
                                              "prediction maps, 2 fixation maps"});

  // Density maps for five frames only.
  std::remove((dir / "density/0006.png").c_str());
  std::remove((dir / "density/0007.png").c_str());
  std::remove((dir / "density/0008.png").c_str());
  const VideoScores d = score(dir / "pred", fixationsAt(dir / "fix", dir / "density"), options(0));
  EXPECT_EQ(d.notes, std::vector<std::string>{"Scored the 5 frames both sides have; left out: 1 "
                                              "prediction map, 3 fixation maps, 0 density maps"});
  EXPECT_EQ(d.summary.framesProcessed, 5);
}

TEST(VideoScoring, MapsPairedAcrossAGapAreNamed) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 8);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
  writeMaps(dir / "pred", v.prediction, datasetName);
  std::remove((dir / "pred/0003.png").c_str());
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(
      s.notes,
      (std::vector<std::string>{
          "Scored the 3 frames both sides have; left out: 0 prediction maps, 1 fixation map",
          "Frames are paired by their position in name order: prediction " +
              (dir / "pred/0004.png") + " goes with fixation map " + (dir / "fix/0003.png")}));
}

TEST(VideoScoring, UnreadableMapLeavesItsFrameOutAndIsNamed) {
  TempDir dir;
  const DrawnVideo v = drawVideo(6, kSize, 9);
  writeVideo(dir, v);
  const std::string expected = expectedCsv(v, 0, true, kAutoSigma);

  // A broken prediction: the frame's fixations still serve the other frames.
  std::ofstream(dir / "pred/3.png") << "broken";
  VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0, 2));
  EXPECT_EQ(s.table.csv(), withoutRow(expected, 2));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Map file cannot be read: " + (dir / "pred/3.png") +
                                              "; frame 2 left out"});
  EXPECT_EQ(s.skippedFrames, 1);
  EXPECT_EQ(s.summary.framesProcessed, 5);

  // A broken fixation map, and one of another size: those frames have no fixations at all.
  writeVideo(dir, v);
  std::ofstream(dir / "fix/0004.png") << "broken";
  cv::imwrite(dir / "fix/0006.png", cv::Mat::zeros(10, 10, CV_8UC1));
  DrawnVideo lost = v;
  lost.points[3].clear();
  lost.points[5].clear();
  s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(s.table.csv(), withoutRow(withoutRow(expectedCsv(lost, 0, true, kAutoSigma), 3), 5));
  EXPECT_EQ(s.notes,
            (std::vector<std::string>{
                "Map file cannot be read: " + (dir / "fix/0004.png") + "; frame 3 left out",
                "Fixation map " + (dir / "fix/0006.png") + " is 10x10, not 48x32 like " +
                    (dir / "fix/0001.png") + "; frame 5 left out"}));
  EXPECT_EQ(s.skippedFrames, 2);
}

TEST(VideoScoring, VideosThatCannotBeScoredAtAll) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 10);
  writeVideo(dir, v);
  mkdir((dir / "empty").c_str(), 0755);
  std::ofstream(dir / "bad.csv") << "frame,x\n";
  mkdir((dir / "broken").c_str(), 0755);
  std::ofstream(dir / "broken/1.png") << "broken";
  std::ofstream(dir / "good.csv") << "frame,x,y\n0,1,1\n";
  struct Case {
    std::string prediction;
    GroundTruthSource gt;
    std::string err;
  };
  const std::vector<Case> cases = {
      {dir / "empty", fixationsAt(dir / "fix"), "No maps in " + (dir / "empty")},
      {dir / "pred/sm_", fixationsAt(dir / "fix"),
       "No maps in " + (dir / "pred/sm_") + " (no such folder, and no map in " + (dir / "pred") +
           " whose name starts with sm_)"},
      {dir / "nowhere/x", fixationsAt(dir / "fix"),
       "Cannot read folder " + (dir / "nowhere") + ": No such file or directory"},
      {dir / "pred", fixationsAt(dir / "empty"), "No fixation maps in " + (dir / "empty")},
      {dir / "pred", fixationsAt(dir / "fix", dir / "empty"),
       "No density maps in " + (dir / "empty")},
      {dir / "pred", fixationsAt(dir / "broken"),
       "Map file cannot be read: " + (dir / "broken/1.png")},
      {dir / "pred", tableAt(dir / "bad.csv"),
       (dir / "bad.csv") + ":1: the header names no column \"y\" (it needs "
                           "frame, x and y)"},
      {dir / "broken", tableAt(dir / "good.csv"),
       "No prediction map in " + (dir / "broken") + " can be read"},
      {dir / "pred", gazeAt(dir / "nogaze", 25),
       "Gaze folder cannot be opened: " + (dir / "nogaze")},
  };
  for (const Case& c : cases) {
    VideoScores s;
    std::string err;
    EXPECT_FALSE(scoreVideo(c.prediction, c.gt, options(0), &s, &err)) << c.prediction;
    EXPECT_EQ(err, c.err);
  }
}

TEST(VideoScoring, WritesCsvAndSummaryUnderThePrefix) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 11);
  writeVideo(dir, v);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  std::string err;
  ASSERT_TRUE(writeMetricFiles(dir / "new/deeper/run", s.table, s.summary, &err)) << err;
  EXPECT_EQ(readFile(dir / "new/deeper/run.csv"), s.table.csv());
  RunSummary back;
  ASSERT_TRUE(readRunSummary(dir / "new/deeper/run.json", &back, &err)) << err;
  EXPECT_EQ(formatRunSummary(back), formatRunSummary(s.summary));
  std::ofstream(dir / "file") << "";
  EXPECT_FALSE(writeMetricFiles(dir / "file/run", s.table, s.summary, &err));
  EXPECT_EQ(err.rfind("Metrics folder cannot be created: " + (dir / "file"), 0), 0u) << err;
}

}  // namespace
}  // namespace vistrel
