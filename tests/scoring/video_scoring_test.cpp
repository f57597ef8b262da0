/*
 * Checks video scoring from end to end on small synthetic videos written to a temporary folder. A
 * test typically draws a video, writes its predictions and ground truth as files, runs scoreVideo
 * through the score helper, and compares the CSV text with rows that expectedCsv computes from the
 * same in-memory data. Comparing whole strings means that seed, jitter, sigma and frame numbering
 * must agree on both sides. Other tests compare the notes and error messages word for word, so a
 * change of wording in the scorer has to be made here too. The last tests cover the written metric
 * files and the planning of threads.
 */
#include "scoring/video_scoring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "eval_support.h"
#include "readers/gaze_records.h"
#include "test_support.h"

namespace vistrel {
namespace {

using namespace testing_support;

using Kind = GroundTruthSource::Kind;

// Width comes first in cv::Size, so the maps are 48 columns by 32 rows. The unequal sides make a
// swap of x and y show up.
const cv::Size kSize(48, 32);
// The sigma expected when the caller sets none: 2% of the frame width, here 0.96 pixels. It has to
// follow kSize if that changes.
const double kAutoSigma = 0.02 * 48;

// Without the second argument the density is made from the fixations themselves, and the summary
// then reports its density as "fixations" instead of "dataset".
GroundTruthSource fixationsAt(const std::string& path, const std::string& density = "") {
  GroundTruthSource gt;
  gt.kind = Kind::kFixationMaps;
  gt.path = path;
  gt.density = density;
  return gt;
}

// firstFrame is the number the table gives to the video's first frame. Tables written with k + 1
// need 1 here, or their rows would land one frame late.
GroundTruthSource tableAt(const std::string& path, int firstFrame = 0, cv::Size frameSize = kSize) {
  GroundTruthSource gt;
  gt.kind = Kind::kFixationTable;
  gt.path = path;
  gt.firstFrame = firstFrame;
  gt.frameSize = frameSize;
  return gt;
}

// The gaze lift keeps its default, which the summary reports as 0.1; a test that wants another
// value sets it on the returned struct.
GroundTruthSource gazeAt(const std::string& path, float fps) {
  GroundTruthSource gt;
  gt.kind = Kind::kGaze;
  gt.path = path;
  gt.fps = fps;
  return gt;
}

// Whatever is not set here keeps its default: jitter on, sigma chosen from the frame size, frames
// paired by number and no prediction offset given.
ScoringOptions options(uint64_t seed, int threads = 1) {
  ScoringOptions o;
  o.seed = seed;
  o.threads = threads;
  return o;
}

// Turns a 0-based index into a 1-based name without padding, so index 9 gives 10.png. Such names
// sort differently as text and as numbers.
std::string plainName(int k) { return std::to_string(k + 1) + ".png"; }

// The CSV without the row of one frame.
std::string withoutRow(const std::string& csv, int frame) {
  // The comma belongs to the prefix that is compared: frame 3 drops the row starting "3," but
  // keeps "13,". The header stays because it starts with no number.
  std::istringstream in(csv);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(std::to_string(frame) + ",", 0) != 0) out += line + "\n";
  return out;
}

// Writes a video's prediction and fixation maps under dir/pred and dir/fix.
void writeVideo(const TempDir& dir, const DrawnVideo& v) {
  // The two folders are named differently on purpose, 1.png against 0001.png, so the frames can
  // only meet by the number and not by equal names.
  writeMaps(dir / "pred", v.prediction, plainName);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
}

// For videos that must score. The expectation is not fatal: on failure the error text is printed
// and the scores are returned as they stand, so the checks that follow may fail as well.
VideoScores score(const std::string& prediction, const GroundTruthSource& gt,
                  const ScoringOptions& o) {
  VideoScores scores;
  std::string err;
  EXPECT_TRUE(scoreVideo(prediction, gt, o, &scores, &err)) << err;
  return scores;
}

TEST(VideoScoring, FramesInNaturalNameOrderScoredAsDefined) {
  TempDir dir;
  // Eleven frames are the fewest at which text order goes wrong: 10.png and 11.png would come
  // before 2.png and shift the later rows.
  const DrawnVideo v = drawVideo(11, kSize, 1);  // names 1.png .. 11.png
  writeVideo(dir, v);
  // The seed 5, the jitter flag and the sigma repeat what options(5) leads to. numberedFrom(1,
  // ...) gives the rows the dataset's 1-based frame numbers.
  const std::string expected = numberedFrom(1, expectedCsv(v, 5, true, kAutoSigma));
  // The same text is expected for one, two and five threads, so the random draws behind a row must
  // depend on the seed and the frame, never on which thread takes it or when.
  for (int threads : {1, 2, 5}) {
    const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(5, threads));
    EXPECT_EQ(withoutFileColumn(s.table.csv()), expected) << threads << " threads";
    EXPECT_TRUE(s.notes.empty());
    EXPECT_EQ(s.skippedFrames, 0);
    const RunSummary& r = s.summary;
    EXPECT_EQ(r.program, kProgramEval);
    EXPECT_EQ(r.prediction, dir / "pred");
    EXPECT_EQ(r.predictionFolder, dir / "pred");
    EXPECT_EQ(r.predictionPrefix, "");
    EXPECT_EQ(r.groundTruth, dir / "fix");
    EXPECT_EQ(r.densityMaps, std::nullopt);
    EXPECT_EQ(r.pairing, "number");
    EXPECT_EQ(r.framesLeftOut, 0);
    EXPECT_EQ(r.framesProcessed, 11);
    EXPECT_EQ(r.framesScored, 10);  // frame 1 has no fixation
    EXPECT_EQ(r.settings.density, "fixations");
    EXPECT_EQ(r.gtSigmaPixels, kAutoSigma);
    EXPECT_FALSE(r.settings.gtSigma);
    EXPECT_EQ(r.settings.seed, 5u);
    EXPECT_TRUE(r.settings.jitter);
  }
  // A sigma given by the caller replaces the automatic one, both in the settings and in the pixels
  // reported, and jitter switched off must change the expected rows in the same way.
  ScoringOptions o = options(5);
  o.gtSigma = 3;
  o.jitter = false;
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), o);
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 5, false, 3)));
  EXPECT_EQ(s.summary.settings.gtSigma, 3.0);
  EXPECT_EQ(s.summary.gtSigmaPixels, 3.0);
}

TEST(VideoScoring, DensityMapsOfTheDataset) {
  TempDir dir;
  const DrawnVideo v = drawVideo(5, kSize, 2);
  writeVideo(dir, v);
  // A sigma of 4.5 is far from the automatic 0.96, so a scorer that ignored the density folder and
  // blurred the fixations itself would give other numbers.
  const std::vector<cv::Mat> densities = densityImages(v, 4.5);
  writeMaps(dir / "density", densities, datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix", dir / "density"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()),
            numberedFrom(1, expectedCsv(v, 0, true, 0, densities)));
  EXPECT_EQ(s.summary.settings.density, "dataset");
  EXPECT_TRUE(std::isnan(s.summary.gtSigmaPixels));  // no sigma made these densities
  EXPECT_EQ(s.summary.densityMaps, dir / "density");
  EXPECT_EQ(s.summary.groundTruthKind, "fixation maps");

  // The prediction that is the density itself: CC and SIM 1, KLD 0.
  writeMaps(dir / "perfect", densities, datasetName);
  const VideoScores p =
      score(dir / "perfect", fixationsAt(dir / "fix", dir / "density"), options(0));
  // The rows are split by hand to reach single metrics; the first getline takes the header away so
  // that stod never meets a column name.
  std::istringstream rows(p.table.csv());
  std::string line;
  std::getline(rows, line);
  int scored = 0;
  while (std::getline(rows, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    // Rows with 0 in the second field carry no score to compare and are passed over. The count
    // after the loop proves that the checks did run: 4 of the 5 frames reach them.
    if (fields[1] == "0") continue;
    ++scored;
    // Correlation is expected to be exactly 1, while SIM and KLD are sums over many pixels and get
    // a tolerance of 1e-12 for rounding.
    EXPECT_EQ(std::stod(fields[6]), 1) << line;           // cc
    EXPECT_NEAR(std::stod(fields[7]), 1, 1e-12) << line;  // sim
    EXPECT_NEAR(std::stod(fields[8]), 0, 1e-12) << line;  // kld
  }
  EXPECT_EQ(scored, 4);
}

TEST(VideoScoring, OneFolderOfMapsByPrefix) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 3);
  // Names count from 00000 here, so the expected rows further down are used as they come, without
  // numberedFrom.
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
  // A path that ends in a name prefix instead of a folder selects the files starting with it. The
  // summary keeps the path as given and also its two halves, here maps and sm_.
  const VideoScores s = score(
      dir / "maps/sm_", fixationsAt(dir / "maps/fixations_", dir / "maps/density_"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), expectedCsv(v, 0, true, 0, densities));
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.summary.prediction, dir / "maps/sm_");
  EXPECT_EQ(s.summary.predictionFolder, dir / "maps");
  EXPECT_EQ(s.summary.predictionPrefix, "sm_");
}

TEST(VideoScoring, SixteenBitAtItsOwnPrecisionColourAsGrey) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 4);
  writeVideo(dir, v);
  std::vector<cv::Mat> wide, colour;
  for (const cv::Mat& S : v.prediction) {
    // Both matrices are declared inside the loop because a cv::Mat copy shares its pixels.
    // Declared outside, they would be written over in each round, and the vectors would end up
    // holding the last frame several times.
    cv::Mat w, c;
    // 257 is 65535 / 255, so the 8-bit range maps onto the full 16-bit range: 255 becomes 65535
    // and 128 becomes 32896.
    S.convertTo(w, CV_16U, 257);
    // The grey value is copied into three equal channels, so reading the file back as grey gives
    // the same pixels, and the rows of the 8-bit maps are expected unchanged.
    cv::cvtColor(S, c, cv::COLOR_GRAY2BGR);
    wide.push_back(w);
    colour.push_back(c);
  }
  writeMaps(dir / "wide", wide, plainName);
  writeMaps(dir / "colour", colour, plainName);
  const std::string expected = numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma));
  // 16-bit values are scored as they are, no longer cut to 8 bits.
  DrawnVideo wideVideo = v;
  wideVideo.prediction = wide;
  EXPECT_EQ(
      withoutFileColumn(score(dir / "wide", fixationsAt(dir / "fix"), options(0)).table.csv()),
      numberedFrom(1, expectedCsv(wideVideo, 0, true, kAutoSigma)));
  EXPECT_EQ(
      withoutFileColumn(score(dir / "colour", fixationsAt(dir / "fix"), options(0)).table.csv()),
      expected);
}

TEST(VideoScoring, FixationTableAndGazeFolderGiveTheFramesFixations) {
  TempDir dir;
  DrawnVideo v = drawVideo(6, kSize, 5);
  writeMaps(dir / "pred", v.prediction, datasetName);

  // The table, 1-based, a point in the middle of each pixel, two subjects.
  {
    std::ofstream table(dir / "table.csv");
    // The coordinates are moved off the pixel corner by 0.5 and 0.75. They must be cut down, not
    // rounded: y = 7.75 belongs to pixel row 7, where rounding would give 8.
    table << "subject,frame,x,y\n";
    for (size_t k = 0; k < v.points.size(); ++k)
      for (size_t i = 0; i < v.points[k].size(); ++i)
        table << "s" << i % 2 << "," << k + 1 << "," << v.points[k][i].x + 0.5 << ","
              << v.points[k][i].y + 0.75 << "\n";
    // With 6 maps, frames 7 and 8 have no partner, which makes two rows on two frames. The third
    // row has x = 48, the first column outside a frame whose columns run from 0 to 47.
    table << "s0,7,1,1\ns0,8,1,1\ns1,1,48,0\n";  // two after the last map, one outside
  }
  const VideoScores t = score(dir / "pred", tableAt(dir / "table.csv", 1), options(9));
  // The outside point and the rows of frames 7 and 8 must leave no trace in the scores, not even
  // in the fixations that shuffled AUC draws on.
  EXPECT_EQ(withoutFileColumn(t.table.csv()), numberedFrom(1, expectedCsv(v, 9, true, kAutoSigma)));
  EXPECT_EQ(t.notes, (std::vector<std::string>{
                         "Left out 2 rows of " + (dir / "table.csv") +
                             " on 2 frames without a prediction map (6 maps; first: frame 7)",
                         "Left out 1 row of " + (dir / "table.csv") + " outside the 48x32 frame"}));
  EXPECT_EQ(t.summary.groundTruth, dir / "table.csv");
  EXPECT_EQ(t.summary.groundTruthKind, "fixation table");
  EXPECT_EQ(t.framesLeftOut, 2);
  EXPECT_EQ(t.summary.framesLeftOut, 2);

  // A gaze folder at 25 fps: a sample every 30 ms, one of them lost track.
  mkdir((dir / "gaze").c_str(), 0755);
  std::ostringstream records;
  // Nine samples 30 ms apart run from 0 to 240 ms. At 25 fps a frame lasts 40 ms, so they span the
  // six frames, and some frames hold more than one sample.
  for (int s = 0; s < 9; ++s)
    records << 30 * s << ";" << (s == 4 ? 0 : 100000 + 90000 * s) << ";" << 300000 + 50000 * s
            << "\n";
  std::ofstream(dir / "gaze/viewer.csv") << records.str();
  // The expected points come from running the same records through the reader and VideoFixations
  // directly. What is tested is therefore that scoreVideo passes on frame count, rate, size and
  // lift correctly, not the gaze arithmetic itself.
  std::vector<POI> ellipseList;
  std::istringstream in(records.str());
  std::string err;
  ASSERT_TRUE(readGazeRecords(in, "viewer.csv", 0, &ellipseList, &err)) << err;
  const VideoFixations gazeFixations(ellipseList, 6, 25, kSize);
  for (int k = 0; k < 6; ++k) v.points[k] = gazeFixations.points(k);
  // The maps are named from 0001, the gaze's frames counted from 0: said so.
  VideoScores refused;
  EXPECT_FALSE(scoreVideo(dir / "pred", gazeAt(dir / "gaze", 25), options(9), &refused, &err));
  EXPECT_EQ(err, "The prediction maps are numbered from 1 (" + (dir / "pred/0001.png") +
                     "), the ground truth from 0 (its first frame): one may count from 0, the "
                     "other from 1; --pred-offset -1 pairs " +
                     (dir / "pred/0001.png") +
                     " with the ground truth's first frame, --pred-offset 0 pairs the numbers "
                     "as they are");
  // An offset of -1 turns map 0001 into frame 0. The rows carry the ground truth's numbers, so the
  // expected CSV is not renumbered from 1.
  ScoringOptions fromOne = options(9);
  fromOne.predOffset = -1;
  const VideoScores g = score(dir / "pred", gazeAt(dir / "gaze", 25), fromOne);
  EXPECT_EQ(withoutFileColumn(g.table.csv()), expectedCsv(v, 9, true, kAutoSigma));
  EXPECT_GT(g.summary.framesScored, 2);
  EXPECT_EQ(g.summary.gazeLift, 0.1);
  EXPECT_EQ(g.summary.fixations, std::string(kGazeFixationsDefinition));
  EXPECT_EQ(g.unreadGazeFiles, 0);
  EXPECT_FALSE(t.summary.gazeLift);
  EXPECT_FALSE(t.summary.fixations);

  // The lift is the caller's: none at all moves every point down.
  GroundTruthSource unlifted = gazeAt(dir / "gaze", 25);
  unlifted.gazeLift = 0;
  const VideoFixations unliftedFixations(ellipseList, 6, 25, kSize, 0);
  for (int k = 0; k < 6; ++k) v.points[k] = unliftedFixations.points(k);
  const VideoScores u = score(dir / "pred", unlifted, fromOne);
  EXPECT_EQ(withoutFileColumn(u.table.csv()), expectedCsv(v, 9, true, kAutoSigma));
  // Guards the comparison above: if the lift had no effect on this data, both runs would agree and
  // the test would prove nothing.
  EXPECT_NE(u.table.csv(), g.table.csv());
  EXPECT_EQ(u.summary.gazeLift, 0.0);
}

TEST(VideoScoring, GazeFilesThatCannotBeReadAreCountedAndTheRestScored) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 12);
  writeMaps(dir / "pred", v.prediction, datasetName);
  mkdir((dir / "gaze").c_str(), 0755);
  std::ofstream(dir / "gaze/a.csv") << "10;500000;500000\n50;400000;500000\n";
  // A link that points to itself cannot be opened by any user, root included, which a file without
  // read permission would not guarantee.
  ASSERT_EQ(symlink((dir / "gaze/b.csv").c_str(), (dir / "gaze/b.csv").c_str()), 0);
  // The second line is one token of 5000 digits, above the limit of 4096 bytes. The first line
  // comes before it and must still count.
  std::ofstream(dir / "gaze/c.csv") << "10;300000;600000\n" << std::string(5000, '7') << "\n";
  // The maps count from 0001, the gaze's frames from 0.
  ScoringOptions fromOne = options(0);
  fromOne.predOffset = -1;
  const VideoScores s = score(dir / "pred", gazeAt(dir / "gaze", 25), fromOne);
  // Counts files, not notes: b.csv, which cannot be opened, and c.csv, which is read only in part,
  // while three notes are given.
  EXPECT_EQ(s.unreadGazeFiles, 2);
  EXPECT_EQ(s.notes,
            (std::vector<std::string>{
                "Csv file cannot be opened!",
                "Gaze file cannot be opened: " + (dir / "gaze/b.csv") +
                    " (Too many levels of symbolic links)",
                "Gaze file malformed: " + (dir / "gaze/c.csv") +
                    " line 2 holds a token longer than 4096 bytes; rest of the file skipped"}));
  // What was read is scored: a.csv's two samples and c.csv's first.
  EXPECT_EQ(s.summary.framesScored, 2);
}

TEST(VideoScoring, PredictionOfAnotherSizeIsResizedOnce) {
  TempDir dir;
  DrawnVideo v = drawVideo(5, kSize, 6);
  std::vector<cv::Mat> small;
  // S is a reference, so v.prediction is replaced in place: the files hold the 24x16 maps, while
  // the expected rows use those maps enlarged again to 48x32.
  for (cv::Mat& S : v.prediction) {
    cv::Mat half;
    cv::resize(S, half, cv::Size(24, 16), 0, 0, cv::INTER_AREA);
    small.push_back(half);
    cv::resize(half, S, kSize, 0, 0, cv::INTER_LINEAR);  // what scoring must see
  }
  writeMaps(dir / "pred", small, plainName);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0, 2));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma)));
  // Five maps are resized, possibly on two threads, yet the note must appear once for the video
  // and not once per frame.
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
  // Only the list is shortened; v keeps its 8 predictions. The expected CSV is then taken from v
  // with a limit of 6 frames.
  fewer.prediction.resize(6);
  writeMaps(dir / "pred", fewer.prediction, datasetName);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  // Shuffled AUC draws only on the frames scored.
  EXPECT_EQ(withoutFileColumn(s.table.csv()),
            numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma, {}, 6)));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Scored the 6 frames both sides have; left out: 0 "
                                              "prediction maps, 2 fixation maps (first: " +
                                              (dir / "fix/0007.png") + ")"});
  EXPECT_EQ(s.framesLeftOut, 2);
  EXPECT_EQ(s.summary.framesLeftOut, 2);

  // Density maps for five frames only.
  std::remove((dir / "density/0006.png").c_str());
  std::remove((dir / "density/0007.png").c_str());
  std::remove((dir / "density/0008.png").c_str());
  const VideoScores d = score(dir / "pred", fixationsAt(dir / "fix", dir / "density"), options(0));
  EXPECT_EQ(d.notes, std::vector<std::string>{"Scored the 5 frames both sides have; left out: 1 "
                                              "prediction map, 3 fixation maps, 0 density maps "
                                              "(first: " +
                                              (dir / "pred/0006.png") + ")"});
  // Counts frames, not files. The note lists 1 prediction map and 3 fixation maps, four files, but
  // frame 6 has one of each, so only frames 6, 7 and 8 are left out.
  EXPECT_EQ(d.framesLeftOut, 3);
  EXPECT_EQ(d.summary.framesProcessed, 5);
}

// The frames of v listed, as a video of their own.
DrawnVideo framesOf(const DrawnVideo& v, const std::vector<int>& frames) {
  // Takes 0-based indices into v. The matrices are copied as cv::Mat headers that share their
  // pixels with v, so a caller should replace an entry and not draw into it.
  DrawnVideo out;
  out.size = v.size;
  for (int k : frames) {
    out.points.push_back(v.points[k]);
    out.prediction.push_back(v.prediction[k]);
  }
  return out;
}

// The last field of each row: the file of its prediction.
std::vector<std::string> fileColumn(const std::string& csv) {
  // Splits at the last comma, which works as long as file names hold none. The header is checked
  // first, so a column added after "file" fails here and not in a confusing comparison.
  std::vector<std::string> files;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(line.rfind(',') + 1), "file");
  while (std::getline(in, line)) files.push_back(line.substr(line.rfind(',') + 1));
  return files;
}

TEST(VideoScoring, FramesMeetByTheNumberInTheirNames) {
  TempDir dir;
  const DrawnVideo v = drawVideo(6, kSize, 8);
  writeMaps(dir / "fix", fixationImages(v), datasetName);  // 0001 .. 0006
  // A model whose maps start at 0002 and lack 0004.
  mkdir((dir / "pred").c_str(), 0755);
  // The indices count from 0 and datasetName from 1: 1, 2, 4 and 5 give 0002, 0003, 0005 and 0006.
  // Fixation maps 0001 and 0004 are thus the two left over.
  for (int k : {1, 2, 4, 5}) cv::imwrite(dir / ("pred/" + datasetName(k)), v.prediction[k]);
  VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()),
            renumbered({2, 3, 5, 6}, expectedCsv(framesOf(v, {1, 2, 4, 5}), 0, true, kAutoSigma)));
  EXPECT_EQ(fileColumn(s.table.csv()),
            (std::vector<std::string>{"0002.png", "0003.png", "0005.png", "0006.png"}));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Scored the 4 frames both sides have; left out: 0 "
                                              "prediction maps, 2 fixation maps (first: " +
                                              (dir / "fix/0001.png") + ")"});

  // By position on request: 0002 meets 0001, and the first names that part are named.
  ScoringOptions o = options(0);
  o.pairing = Pairing::kPosition;
  s = score(dir / "pred", fixationsAt(dir / "fix"), o);
  // Fixations of the first four frames, with the predictions then replaced by those of frames
  // 0002, 0003, 0005 and 0006, which is what pairing by position brings together.
  DrawnVideo shifted = framesOf(v, {0, 1, 2, 3});
  for (int k = 0; k < 4; ++k) shifted.prediction[k] = v.prediction[std::vector<int>{1, 2, 4, 5}[k]];
  EXPECT_EQ(withoutFileColumn(s.table.csv()),
            numberedFrom(1, expectedCsv(shifted, 0, true, kAutoSigma)));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Scored the 4 frames both sides have; left out: 0 "
                                              "prediction maps, 2 fixation maps (first: " +
                                              (dir / "fix/0005.png") + ")"});

  // By position, names padded otherwise that stop matching at a gap: the
  // first pair that parts is named.
  mkdir((dir / "unpadded").c_str(), 0755);
  // Writes 1, 2, 4 and 5.png. By position the first two meet 0001 and 0002, and the third pair,
  // 4.png with 0003.png, is the first whose numbers differ.
  for (int k : {0, 1, 3, 4}) cv::imwrite(dir / ("unpadded/" + plainName(k)), v.prediction[k]);
  s = score(dir / "unpadded", fixationsAt(dir / "fix"), o);
  EXPECT_EQ(s.notes,
            (std::vector<std::string>{"Scored the 4 frames both sides have; left out: 0 "
                                      "prediction maps, 2 fixation maps (first: " +
                                          (dir / "fix/0005.png") + ")",
                                      "Frames are paired by their position in name order: "
                                      "prediction " +
                                          (dir / "unpadded/4.png") + " goes with fixation map " +
                                          (dir / "fix/0003.png")}));

  // Names without numbers: position, and one line says so.
  mkdir((dir / "named").c_str(), 0755);
  // Names a.png to f.png, in the order of the frames, so pairing by position gives the same rows
  // as pairing by number would.
  for (int k = 0; k < 6; ++k)
    cv::imwrite(dir / ("named/" + std::string(1, static_cast<char>('a' + k)) + ".png"),
                v.prediction[k]);
  s = score(dir / "named", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma)));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Frames are paired by position in name order: " +
                                              (dir / "named/a.png") + " carries no frame number"});
  EXPECT_EQ(fileColumn(s.table.csv())[5], "f.png");
}

TEST(VideoScoring, AmbiguousFoldersAreRefusedInOneLine) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 12);
  writeVideo(dir, v);
  // Vistrel's --maps folder: several kinds of map before the frame number.
  const auto vistrelName = [](int k) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", k);
    return std::string(name);
  };
  for (const char* kind : {"sm_", "contrast_", "distribution_", "faces_", "motion_"})
    writeMaps(dir / "maps", v.prediction, vistrelName, kind);
  writeMaps(dir / "twice", v.prediction, plainName);
  // 01.png and 1.png both read as frame number 1, which leaves no single partner for fixation map
  // 0001.
  cv::imwrite(dir / "twice/01.png", v.prediction[0]);
  struct Case {
    std::string prediction, err;
  };
  const std::vector<Case> cases = {
      {dir / "maps", (dir / "maps") +
                         " holds 5 kinds of map, by the start of their names: contrast_, "
                         "distribution_, faces_, motion_, sm_; name one (" +
                         (dir / "maps") + "/sm_, or ROOT:sm_ for a dataset)"},
      // Vistrel counts its frames from 0, the dataset from 1.
      {dir / "maps/sm_", "The prediction maps are numbered from 0 (" + (dir / "maps/sm_00000.png") +
                             "), the ground truth from 1 (" + (dir / "fix/0001.png") +
                             "): one may count from 0, the other from 1; --pred-offset 1 pairs " +
                             (dir / "maps/sm_00000.png") +
                             " with the ground truth's first frame, --pred-offset 0 pairs the "
                             "numbers as they are"},
      {dir / "twice", "Two prediction maps carry frame number 1: " + (dir / "twice/01.png") +
                          " and " + (dir / "twice/1.png") +
                          " (--pair-by position pairs them in name order)"},
  };
  for (const Case& c : cases) {
    VideoScores s;
    std::string err;
    EXPECT_FALSE(scoreVideo(c.prediction, fixationsAt(dir / "fix"), options(0), &s, &err));
    EXPECT_EQ(err, c.err);
  }
  // Naming the kind, and how the numbers meet, scores it: sm_00000 is 0001.
  ScoringOptions o = options(0);
  o.predOffset = 1;
  VideoScores s = score(dir / "maps/sm_", fixationsAt(dir / "fix"), o);
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma)));
  EXPECT_EQ(fileColumn(s.table.csv())[0], "sm_00000.png");
  o.predOffset = 0;  // the numbers as they are: 00001 and 00002 meet 0001 and 0002
  s = score(dir / "maps/sm_", fixationsAt(dir / "fix"), o);
  // The maps carry 0, 1 and 2 and the ground truth 1, 2 and 3, so only 1 and 2 are on both sides.
  EXPECT_EQ(s.summary.framesProcessed, 2);
}

TEST(VideoScoring, TableFrameSizeIsTheVideosNotThePredictions) {
  TempDir dir;
  DrawnVideo v = drawVideo(5, kSize, 13);
  std::vector<cv::Mat> small;
  for (cv::Mat& S : v.prediction) {
    cv::Mat half;
    cv::resize(S, half, cv::Size(24, 16), 0, 0, cv::INTER_AREA);
    small.push_back(half);
    cv::resize(half, S, kSize, 0, 0, cv::INTER_LINEAR);  // what scoring must see
  }
  writeMaps(dir / "pred", small, datasetName);
  {
    std::ofstream table(dir / "table.csv");
    table << "frame,x,y\n";
    for (size_t k = 0; k < v.points.size(); ++k)
      for (const cv::Point& p : v.points[k]) table << k + 1 << "," << p.x << "," << p.y << "\n";
  }
  // The table's points are in pixels of the 48x32 video while the maps are 24x16. Taking the size
  // from the maps would put points with x of 24 or more outside the frame.
  const VideoScores s = score(dir / "pred", tableAt(dir / "table.csv", 1, kSize), options(3));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 3, true, kAutoSigma)));
  EXPECT_EQ(s.notes,
            std::vector<std::string>{
                "Prediction maps of 24x16 resized to the ground truth's 48x32 (bilinear)"});
  // Without the frame size nothing says what the table's pixels mean.
  VideoScores none;
  std::string err;
  EXPECT_FALSE(
      scoreVideo(dir / "pred", tableAt(dir / "table.csv", 1, cv::Size()), options(3), &none, &err));
  EXPECT_EQ(err,
            "A fixation table needs the frame size of its video: give --frame-size WxH or "
            "--video FILE");
}

TEST(VideoScoring, FullPrecisionMapsAndVideoArrays) {
  TempDir dir;
  const DrawnVideo v = drawVideo(4, kSize, 14);
  writeVideo(dir, v);
  // The same maps as one 8-bit T x H x W array: every frame, by position.
  mkdir((dir / "array").c_str(), 0755);
  // The four frames go into a single file, so the array's index takes the place of a name: the
  // fourth frame is reported as clip.npy[3], though its row is numbered 4.
  writeNpy(dir / "array/clip.npy", v.prediction);
  VideoScores s = score(dir / "array/clip.npy", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma)));
  EXPECT_EQ(fileColumn(s.table.csv())[3], "clip.npy[3]");
  EXPECT_EQ(s.notes,
            std::vector<std::string>{"Frames are paired by position in name order: " +
                                     (dir / "array/clip.npy[0]") + " carries no frame number"});
  // Float maps, per frame, in .npy and TIFF: scored at their own precision.
  DrawnVideo precise = v;
  mkdir((dir / "npy").c_str(), 0755);
  mkdir((dir / "tiff").c_str(), 0755);
  for (int k = 0; k < 4; ++k) {
    cv::Mat fine;
    v.prediction[k].convertTo(fine, CV_32F, 1 / 255.0);
    // One 8-bit level is 1/255, about 0.0039, so this step is roughly a fortieth of a level. Any
    // cut to 8 bits on the way would lose it.
    fine.at<float>(0, 0) += 1e-4f;  // between two 8-bit levels
    precise.prediction[k] = fine;
    writeNpy(dir / ("npy/sal_" + std::to_string(k + 1) + ".npy"), {fine});
    cv::imwrite(dir / ("tiff/" + std::to_string(k + 1) + ".tiff"), fine);
  }
  const std::string expected = numberedFrom(1, expectedCsv(precise, 0, true, kAutoSigma));
  EXPECT_EQ(withoutFileColumn(score(dir / "npy", fixationsAt(dir / "fix"), options(0)).table.csv()),
            expected);
  EXPECT_EQ(
      withoutFileColumn(score(dir / "tiff", fixationsAt(dir / "fix"), options(0)).table.csv()),
      expected);
}

TEST(VideoScoring, DensityMapsGivenAsFixationsAreRefusedUnlessAccepted) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 15);
  writeVideo(dir, v);
  writeMaps(dir / "density", densityImages(v, 4), datasetName);
  VideoScores s;
  std::string err;
  EXPECT_FALSE(scoreVideo(dir / "pred", fixationsAt(dir / "density"), options(0), &s, &err));
  // Only the start of the message is compared, since what follows depends on the pixels marked in
  // this drawing.
  EXPECT_EQ(err.rfind("Fixation map " + (dir / "density/0001.png") + " marks ", 0), 0u) << err;
  GroundTruthSource dense = fixationsAt(dir / "density");
  dense.denseFixations = true;
  EXPECT_TRUE(scoreVideo(dir / "pred", dense, options(0), &s, &err)) << err;
}

TEST(VideoScoring, UnreadableMapLeavesItsFrameOutAndIsNamed) {
  TempDir dir;
  const DrawnVideo v = drawVideo(6, kSize, 9);
  writeVideo(dir, v);
  const std::string expected = numberedFrom(1, expectedCsv(v, 0, true, kAutoSigma));

  // A broken prediction: the frame's fixations still serve the other frames.
  std::ofstream(dir / "pred/3.png") << "broken";
  VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0, 2));
  // The expected rows are computed from all six frames and row 3 is taken out afterwards.
  // Computing them from five frames would remove its fixations from the shuffled AUC of the
  // others.
  EXPECT_EQ(withoutFileColumn(s.table.csv()), withoutRow(expected, 3));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Map file cannot be read: " + (dir / "pred/3.png") +
                                              "; frame 3 left out"});
  EXPECT_EQ(s.skippedFrames, 1);
  EXPECT_EQ(s.summary.framesProcessed, 5);

  // A link to nothing is a map that cannot be read, named as such (not its partner).
  writeVideo(dir, v);
  // The readable map has to go first, because symlink fails when the name already exists.
  std::remove((dir / "pred/3.png").c_str());
  ASSERT_EQ(symlink((dir / "gone.png").c_str(), (dir / "pred/3.png").c_str()), 0);
  s = score(dir / "pred", fixationsAt(dir / "fix"), options(0, 2));
  EXPECT_EQ(withoutFileColumn(s.table.csv()), withoutRow(expected, 3));
  EXPECT_EQ(s.notes, std::vector<std::string>{"Map file cannot be read: " + (dir / "pred/3.png") +
                                              "; frame 3 left out"});
  EXPECT_EQ(s.skippedFrames, 1);
  // The link is removed before the video is written again; otherwise writing 3.png would follow it
  // and create gone.png.
  std::remove((dir / "pred/3.png").c_str());

  // A broken fixation map, and one of another size: those frames have no fixations at all.
  writeVideo(dir, v);
  std::ofstream(dir / "fix/0004.png") << "broken";
  cv::imwrite(dir / "fix/0006.png", cv::Mat::zeros(10, 10, CV_8UC1));
  // Here the points are cleared before the CSV is computed, unlike for a broken prediction:
  // fixations that were never read cannot serve the other frames. The rows of frames 4 and 6 are
  // then dropped as well.
  DrawnVideo lost = v;
  lost.points[3].clear();
  lost.points[5].clear();
  s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  EXPECT_EQ(withoutFileColumn(s.table.csv()),
            withoutRow(withoutRow(numberedFrom(1, expectedCsv(lost, 0, true, kAutoSigma)), 4), 6));
  EXPECT_EQ(s.notes,
            (std::vector<std::string>{
                "Map file cannot be read: " + (dir / "fix/0004.png") + "; frame 4 left out",
                "Fixation map " + (dir / "fix/0006.png") + " is 10x10, not 48x32 like " +
                    (dir / "fix/0001.png") + "; frame 6 left out"}));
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
  mkdir((dir / "gaze").c_str(), 0755);
  std::ofstream(dir / "gaze/viewer.csv") << "0;500000;500000\n";
  struct Case {
    std::string prediction;
    GroundTruthSource gt;
    std::string err;
  };
  // One case for each stage at which the whole video fails: finding the maps, listing a folder,
  // reading the first map, parsing the table and opening the gaze.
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
      {dir / "broken", gazeAt(dir / "gaze", 25),
       "No prediction map in " + (dir / "broken") + " can be read"},
      {dir / "pred", gazeAt(dir / "nogaze", 25),
       "Gaze folder cannot be opened: " + (dir / "nogaze")},
  };
  // The maps count from 1 and the gaze frames from 0. Without an explicit offset the refusal about
  // numbering could come in place of the error that a gaze case expects.
  ScoringOptions asNumbered = options(0);
  asNumbered.predOffset = 0;
  for (const Case& c : cases) {
    VideoScores s;
    std::string err;
    EXPECT_FALSE(scoreVideo(c.prediction, c.gt, asNumbered, &s, &err)) << c.prediction;
    EXPECT_EQ(err, c.err);
  }
}

TEST(VideoScoring, WritesCsvAndSummaryUnderThePrefix) {
  TempDir dir;
  const DrawnVideo v = drawVideo(3, kSize, 11);
  writeVideo(dir, v);
  const VideoScores s = score(dir / "pred", fixationsAt(dir / "fix"), options(0));
  std::string err;
  // Neither new nor deeper exists yet, so the writer has to create both folders. "run" is a prefix
  // for the file names, to which .csv and .json are added.
  ASSERT_TRUE(writeMetricFiles(dir / "new/deeper/run", s.table, s.summary, &err)) << err;
  EXPECT_EQ(readFile(dir / "new/deeper/run.csv"), s.table.csv());
  RunSummary back;
  ASSERT_TRUE(readRunSummary(dir / "new/deeper/run.json", &back, &err)) << err;
  // The summaries are compared as formatted text, which covers all fields that the format writes
  // without listing them here.
  EXPECT_EQ(formatRunSummary(back), formatRunSummary(s.summary));
  // A regular file stands where the folder is needed, so creating the folder must fail whatever
  // rights the user has.
  std::ofstream(dir / "file") << "";
  EXPECT_FALSE(writeMetricFiles(dir / "file/run", s.table, s.summary, &err));
  EXPECT_EQ(err.rfind("Metrics folder cannot be created: " + (dir / "file"), 0), 0u) << err;
}

// Threads score frames side by side only while their frames' working memory
// stays within the budget; small frames take every thread asked for.
TEST(VideoScoring, ThreadsArePlannedByTheFramesMemory) {
  // Covers both ends: small frames keep all 16 threads, 5000x5000 pixels leave one, a 0x0 frame
  // does not limit the count, and a request for 0 threads still gives 1. The 30000x30000 frame has
  // 900 million pixels, so multiplying by the bytes per pixel needs a type wider than int.
  const struct {
    int threads;
    cv::Size size;
    int planned;
  } cases[] = {
      {16, {64, 48}, 16},    {1024, {640, 360}, 127}, {16, {3840, 2160}, 4},
      {16, {5000, 5000}, 1}, {16, {30000, 30000}, 1}, {4, {0, 0}, 4},
      {0, {64, 48}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(planScoringThreads(c.threads, c.size), c.planned) << c.threads << " " << c.size;
  // The budget holds for every plan above one thread.
  for (const auto& c : cases) {
    const int planned = planScoringThreads(c.threads, c.size);
    // One thread is the least that can be planned, whatever the frame needs, so the budget is only
    // checked where a smaller plan would have been possible.
    if (planned > 1) {
      EXPECT_LE(planned * (kScoringBytesPerPixel * c.size.area() + kScoringBytesPerThread),
                kScoringMemory)
          << c.size;
    }
  }
}

}  // namespace
}  // namespace vistrel
