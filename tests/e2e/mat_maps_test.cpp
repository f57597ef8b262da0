// End to end: vistrel-eval on a video whose maps are MATLAB .mat files scores
// it exactly as on the same maps as PNG.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/stat.h>

#include "eval_support.h"
#include "test_support.h"

namespace vistrel {
namespace {

using namespace testing_support;

const std::string kEval = VISTREL_EVAL_BINARY;

// Writes frames (8-bit, one: H x W; several: H x W x T) as the one variable
// of a .mat file, column by column as MATLAB stores them.
void writeMat(const std::string& path, mat_ft version, const std::vector<cv::Mat>& frames,
              int flags) {
  std::vector<uint8_t> values;
  for (const cv::Mat& f : frames) {
    const cv::Mat columns = f.t();
    values.insert(values.end(), columns.data, columns.data + columns.total());
  }
  size_t dims[3] = {static_cast<size_t>(frames[0].rows), static_cast<size_t>(frames[0].cols),
                    frames.size()};
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
  ASSERT_NE(mat, nullptr);
  matvar_t* var = Mat_VarCreate("maps", MAT_C_UINT8, MAT_T_UINT8, frames.size() > 1 ? 3 : 2, dims,
                                values.data(), flags);
  EXPECT_EQ(Mat_VarWrite(mat, var, MAT_COMPRESSION_ZLIB), 0);
  Mat_VarFree(var);
  Mat_Close(mat);
}

// One .mat file per frame, named as the PNGs are.
void writeMatMaps(const std::string& folder, const std::vector<cv::Mat>& maps, mat_ft version,
                  int flags) {
  mkdir(folder.c_str(), 0755);
  for (size_t k = 0; k < maps.size(); ++k) {
    std::string name = datasetName(static_cast<int>(k));
    name.replace(name.size() - 4, 4, ".mat");
    writeMat(folder + "/" + name, version, {maps[k]}, flags);
  }
}

TEST(EvalMatMaps, ScoredExactlyAsTheSameMapsInPng) {
  TempDir dir;
  const DrawnVideo v = drawVideo(5, cv::Size(40, 30), 31);
  std::vector<cv::Mat> fixations;  // 0 and 1, as MATLAB's logical maps
  for (const cv::Mat& f : fixationImages(v)) fixations.push_back(f / 255);
  const std::vector<cv::Mat> densities = densityImages(v, 3);
  writeMaps(dir / "pred", v.prediction, datasetName);
  writeMaps(dir / "fix", fixationImages(v), datasetName);
  writeMaps(dir / "density", densities, datasetName);
  writeMatMaps(dir / "fix_mat", fixations, MAT_FT_MAT5, MAT_F_LOGICAL);
  writeMatMaps(dir / "density_mat", densities, MAT_FT_MAT73, 0);
  mkdir((dir / "video").c_str(), 0755);
  writeMat(dir / "video/pred.mat", MAT_FT_MAT73, v.prediction, 0);
  mkdir((dir / "video5").c_str(), 0755);
  writeMat(dir / "video5/pred.mat", MAT_FT_MAT5, v.prediction, 0);

  const auto score = [&](const std::string& pred, const std::string& fix,
                         const std::string& density, const std::string& out) {
    const CommandResult r =
        runIn(dir.path(), kEval + " --pred " + pred + " --fixations " + fix + " --density " +
                              density + " --seed 4 --out " + out);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readFile(dir / (out + ".csv"));
  };
  const std::string png = score("pred", "fix", "density", "png");
  ASSERT_EQ(lines(png).size(), 6u) << png;
  // Fixation maps (v5, logical) and density maps (v7.3) as .mat files: the
  // same rows, the same prediction files.
  EXPECT_EQ(score("pred", "fix_mat", "density_mat", "mat"), png);
  // The predictions as one array of the whole video, v7.3 and v5: the same
  // scores, each row traced to its frame of the array.
  for (const std::string folder : {"video", "video5"}) {
    const std::string csv =
        score(folder + "/pred.mat", "fix_mat", "density_mat", folder + "_scores");
    EXPECT_EQ(withoutFileColumn(csv), withoutFileColumn(png)) << folder;
    const std::vector<std::string> rows = lines(csv);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1].substr(rows[1].rfind(',')), ",pred.mat[0]");
    EXPECT_EQ(rows[5].substr(rows[5].rfind(',')), ",pred.mat[4]");
  }
}

}  // namespace
}  // namespace vistrel
