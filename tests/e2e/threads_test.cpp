// End-to-end: the thread count of a run changes no byte of its results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "test_support.h"

namespace vistrel {

namespace {

using namespace testing_support;

const std::string kBinary = VISTREL_BINARY;

// Every file under folder by its path inside it, with its bytes; the one
// timing figure of the run summaries is set to 0.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  const std::regex wallSeconds("\"wall_seconds\": *[-+.0-9eE]+");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = readFile(entry.path().string());
    if (entry.path().extension() == ".json")
      bytes = std::regex_replace(bytes, wallSeconds, "\"wall_seconds\": 0");
    files[std::filesystem::relative(entry.path(), folder).string()] = bytes;
  }
  return files;
}

// Two viewers over the first second of the 720 x 528 sample: one sweeping
// across the frame, one resting near the centre, a sample every 20 ms.
void writeGazeFolder(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  std::ofstream sweeping(folder + "/viewer1.csv"), resting(folder + "/viewer2.csv");
  for (int s = 0; s < 50; ++s) {
    sweeping << 20 * s << ";" << 100000 + 16000 * s << ";" << 400000 + 4000 * s << "\n";
    resting << 20 * s + 7 << ";" << 520000 << ";" << 560000 << "\n";
  }
}

TEST(SampleClip, ThreadCountChangesNoByteOfTheResults) {
  TempDir dir;
  writeGazeFolder(dir / "gaze");
  const std::string clip = dataFile("Megamind.avi");
  std::map<std::string, std::string> results[2];
  std::vector<cv::Mat> videos[2];
  std::vector<std::string> transcripts[2];
  // One frame at a time, and every core (at least two).
  const std::string threads[2] = {" --threads 1",
                                  std::thread::hardware_concurrency() > 1 ? "" : " --threads 2"};
  for (int run = 0; run < 2; ++run) {
    // Each run in a folder of its own, with the same command line.
    const std::string folder = dir / ("run" + std::to_string(run));
    mkdir(folder.c_str(), 0755);
    const CommandResult r =
        runIn(folder, kBinary + " -p '" + clip + "' -c ../gaze --frames 20 --maps maps --out out" +
                          threads[run]);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    transcripts[run] = lines(r.output);
    videos[run] = decodedFrames(folder + "/out/Megamind_output.avi");
    results[run] = filesUnder(folder);
    results[run].erase("out/Megamind_output.avi");
  }
  // Everything but the closing timing lines.
  ASSERT_GT(transcripts[0].size(), 2u);
  EXPECT_EQ(std::vector<std::string>(transcripts[0].begin(), transcripts[0].end() - 2),
            std::vector<std::string>(transcripts[1].begin(), transcripts[1].end() - 2));
  EXPECT_GE(results[0].size(), 6u * 20 + 2);  // six maps a frame, the AUC plot and value
  for (const auto& [name, bytes] : results[0]) {
    ASSERT_TRUE(results[1].count(name)) << name;
    EXPECT_TRUE(results[1][name] == bytes) << name;
  }
  EXPECT_EQ(results[1].size(), results[0].size());
  ASSERT_EQ(videos[0].size(), 20u);
  ASSERT_EQ(videos[1].size(), 20u);
  for (size_t k = 0; k < videos[0].size(); ++k)
    EXPECT_EQ(cv::norm(videos[0][k], videos[1][k], cv::NORM_INF), 0) << "frame " << k;
}

}  // namespace

}  // namespace vistrel
