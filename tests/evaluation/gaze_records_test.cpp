/*
 * Checks how gaze recordings become POI samples, from the text of one file up to a folder of
 * files. The format test feeds strings through parse, which wraps readGazeRecords. The folder
 * tests follow the path a caller takes: listGazeFiles collects the paths, then loadGazeRecords
 * reads them into one list and writes complaints to the given stream.
 */
#include "evaluation/gaze_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::TempDir;

std::vector<POI> parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<POI> list;
  readGazeRecords(in, 30, list);
  return list;
}

TEST(GazeFileFormat, RecordsAsTable) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::array<double, 3>> samples;
  };
  // Blanks separate records just as line breaks do, so "1500; 250000; 600000" falls into three
  // pieces with fewer than three filled fields and yields no sample. Text that is not a number
  // reads as 0, which is why a title line still yields {0, 0, 0}.
  const std::vector<Case> cases = {
      {"three fields", "1500;250000;600000\n", {{1500, 250000, 600000}}},
      {"two fields", "1500;250000\n", {}},
      {"four and more fields", "1;2;3;4;5\n", {{1, 2, 3}}},
      {"empty middle field", "1500;;600000\n", {{1500, 0, 600000}}},
      {"empty first field", ";250000;600000\n", {{0, 250000, 600000}}},
      {"trailing semicolon after two fields", "1500;250000;\n", {}},
      {"blanks after semicolons", "1500; 250000; 600000\n", {}},
      {"title line", "time;x;y\n40;500000;500000\n", {{0, 0, 0}, {40, 500000, 500000}}},
      {"CRLF line ends", "1;2;3\r\n4;5;6\r\n", {{1, 2, 3}, {4, 5, 6}}},
      {"last token without line break", "1;2;3\n4;5;6", {{1, 2, 3}, {4, 5, 6}}},
      {"numeric prefixes and exponents", "1.5e3;2abc;-1\n", {{1500, 2, -1}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    // The size is asserted first because the loop indexes both lists with the same i.
    const std::vector<POI> list = parse(c.text);
    ASSERT_EQ(list.size(), c.samples.size()) << c.what;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].ms, c.samples[i][0]) << c.what;
      EXPECT_EQ(list[i].x, c.samples[i][1]) << c.what;
      EXPECT_EQ(list[i].y, c.samples[i][2]) << c.what;
      EXPECT_EQ(list[i].color, 30) << c.what;
    }
  }
}

TEST(GazeFolder, NamesEndingInCsv) {
  // No dot is required, but something must precede the lower-case "csv": "xcsv" qualifies and
  // "csv" alone does not.
  const std::vector<std::pair<std::string, bool>> names = {
      {"rec.csv", true}, {"reccsv", true},   {"csv", false},    {".", false},
      {"..", false},     {"rec.CSV", false}, {"a.csvx", false}, {"xcsv", true}};
  for (const auto& [name, qualifies] : names) EXPECT_EQ(isGazeFileName(name), qualifies) << name;
}

TEST(GazeFolder, ScanJoinsWithOneSlashAndColoursByPosition) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // the folder is scanned.
  std::ofstream(dir / "a.csv") << "0;1;1\n10;2;2\n";
  std::ofstream(dir / "b.csv") << "20;3;3\n";
  std::ofstream(dir / "notes.txt") << "1;2;3\n";
  mkdir((dir / "folder.csv").c_str(), 0755);  // a folder: opens, reads nothing
  for (const std::string& given : {dir.path(), dir.path() + "/"}) {
    std::vector<std::string> paths;
    ASSERT_TRUE(listGazeFiles(given, paths));
    // The folder named folder.csv counts as the third path, while notes.txt is left out.
    ASSERT_EQ(paths.size(), 3u) << given;
    for (const std::string& p : paths) EXPECT_EQ(p.find("//"), std::string::npos) << p;
    std::ostringstream out;
    const std::vector<POI> list = loadGazeRecords(paths, out);
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(list.size(), 3u);
    // Colours follow each file's position in the listing.
    for (const POI& p : list) {
      // Only b.csv holds a sample at 20 ms, so the time tells which file a sample came from.
      const std::string source = p.ms == 20 ? "b.csv" : "a.csv";
      const size_t position = std::find(paths.begin(), paths.end(), dir / source) - paths.begin();
      // The listing order is looked up, not assumed. If folder.csv came first, then a.csv and
      // b.csv, their samples would carry 10 and 20.
      EXPECT_EQ(p.color, static_cast<int>(10 * position));
    }
  }
  std::vector<std::string> none;
  EXPECT_FALSE(listGazeFiles(dir / "missing", none));
}

TEST(GazeFolder, UnreadableFileIsReportedAndSkipped) {
  std::ostringstream out;
  const std::vector<POI> list = loadGazeRecords({"/nonexistent/x.csv"}, out);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(out.str(), "Csv file cannot be opened!\n");
}

}  // namespace

}  // namespace vistrel
