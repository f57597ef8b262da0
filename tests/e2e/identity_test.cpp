// The same bytes whichever code computes them: Vistrel's own kernels in their
// vector or plain forms (VISTREL_CPU=plain), and the library's dispatch held
// to each of its levels (OPENCV_CPU_DISABLE). A few frames of each sample
// clip, all four cues, every map and every metric; scripts/identity-check.sh
// runs the whole clips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runIn;
using testing_support::TempDir;

const std::string kBinary = VISTREL_BINARY;

// The library's baseline: every level it dispatches to disabled (it ignores
// features the processor lacks).
const std::string kSse2 = "AVX512-SKX,AVX512F,AVX2,FMA3,AVX,FP16,SSE4.2,POPCNT,SSE4.1,SSSE3,SSE3";
struct Setting {
  const char* name;
  std::string environment;
};
// Quick: the levels between (AVX, SSE4.2) are left to the script.
const std::vector<Setting> kSettings = {
    {"plain forms", "VISTREL_CPU=plain"},
    {"library without AVX2", "OPENCV_CPU_DISABLE=AVX2"},
    {"library at SSE2, plain forms", "VISTREL_CPU=plain OPENCV_CPU_DISABLE=" + kSse2},
};

// Three viewers wandering over the frame, a sample every 20 ms.
void writeGaze(const std::string& folder) {
  fs::create_directories(folder);
  for (int v = 1; v <= 3; ++v) {
    std::ofstream csv(folder + "/viewer" + std::to_string(v) + ".csv");
    for (int t = 0; t < 2000; t += 20)
      csv << t << ";" << static_cast<int>(500000 + 350000 * std::sin(t / (70.0 * v))) << ";"
          << static_cast<int>(500000 + 350000 * std::cos(t / (110.0 * v))) << "\n";
  }
}

// Every file under dir by its path from dir; a summary's wall-clock time, the
// one value that is no result, left out.
std::vector<std::pair<std::string, std::string>> outputs(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = readFile(e.path().string());
    if (e.path().extension() == ".json") {
      const size_t at = bytes.find("\"wall_seconds\"");
      if (at != std::string::npos) bytes.erase(at, bytes.find('\n', at) - at);
    }
    files.emplace_back(fs::relative(e.path(), dir).string(), bytes);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Identity, EveryOutputByteUnderEveryDispatch) {
  TempDir dir;
  writeGaze(dir / "gaze");
  for (const char* clip : {"tree.avi", "Megamind.avi", "vtest.avi"}) {
    const std::string args = " -p " + testing_support::dataFile(clip) +
                             " -c gaze -w 0.25,0.25,0.25,0.25 --frames 2 --threads 2";
    const std::string reference = dir / (std::string(clip) + ".reference");
    const auto r = runIn(dir.path(),
                         kBinary + args + " --out " + reference + " --maps " + reference + "/maps");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto expected = outputs(reference);
    // The video, AUC/, the metrics and the maps of two frames.
    ASSERT_GE(expected.size(), 20u) << clip;
    for (const Setting& s : kSettings) {
      const std::string out = dir / (std::string(clip) + "." + std::to_string(&s - &kSettings[0]));
      const auto run = runIn(dir.path(), s.environment + " " + kBinary + args + " --out " + out +
                                             " --maps " + out + "/maps");
      ASSERT_EQ(run.exitCode, 0) << s.name << ": " << run.output;
      const auto got = outputs(out);
      ASSERT_EQ(got.size(), expected.size()) << clip << ", " << s.name;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << clip << ", " << s.name;
        EXPECT_TRUE(got[i].second == expected[i].second)
            << clip << ", " << s.name << ": " << got[i].first << " differs";
      }
      fs::remove_all(out);
    }
  }
}

}  // namespace

}  // namespace vistrel
