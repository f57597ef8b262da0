#include "readers/fixation_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <sstream>

#include "test_support.h"

namespace vistrel {
namespace {

struct Parsed {
  bool ok;
  std::vector<FixationRow> rows;
  std::string err;
};

Parsed parse(const std::string& text, int firstFrame = 0) {
  std::istringstream in(text);
  Parsed p;
  p.rows = {{99, 9, 9}};  // must be left alone on failure
  p.ok = readFixationTable(in, "table.csv", firstFrame, &p.rows, &p.err);
  return p;
}

bool sameRows(const std::vector<FixationRow>& a, const std::vector<FixationRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].frame != b[i].frame || a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

TEST(FixationTable, ColumnsByNameInAnyOrderAndForm) {
  struct Case {
    const char* what;
    std::string text;
    int firstFrame;
    std::vector<FixationRow> rows;
  };
  const std::vector<Case> cases = {
      {"plain", "frame,x,y\n0,10,20\n3,1.5,2.25\n", 0, {{0, 10, 20}, {3, 1.5, 2.25}}},
      {"columns in another order, extra columns and a subject",
       "subject,y,duration,x,frame\ns1,20,0.3,10,0\ns2,7,0.1,-3e1,5\n",
       0,
       {{0, 10, 20}, {5, -30, 7}}},
      {"names in any case and quoted, blanks around fields",
       "\"Frame\", \"X\" ,Y\n 2 , \"4\",5 \n",
       0,
       {{2, 4, 5}}},
      {"byte-order mark, CRLF line ends, blank lines, no final line break",
       "\xEF\xBB\xBF\r\nframe,x,y\r\n\r\n1,2,3\r\n  \n4,5,6",
       0,
       {{1, 2, 3}, {4, 5, 6}}},
      {"1-based frames", "frame,x,y\n1,10,20\n7,1,2\n", 1, {{0, 10, 20}, {6, 1, 2}}},
      {"a quoted subject holding commas and quotes",
       "frame,subject,x,y\n0,\"a, \"\"b\"\"\",1,2\n",
       0,
       {{0, 1, 2}}},
      {"header only", "frame,x,y\n", 0, {}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text, c.firstFrame);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.err;
    EXPECT_TRUE(sameRows(p.rows, c.rows)) << c.what;
  }
}

// Each row's viewer, as the subject column writes it: what the inter-observer
// baseline needs. Without the column there is none.
TEST(FixationTable, SubjectsOfTheRows) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> subjects;
  };
  const std::vector<Case> cases = {
      {"a subject column anywhere, blanks removed",
       "y,Subject,x,frame\n1, s1 ,2,0\n3,s2,4,0\n5,s1,6,1\n",
       {"s1", "s2", "s1"}},
      {"quoted, with commas and quotes",
       "frame,subject,x,y\n0,\"a, \"\"b\"\"\",1,2\n",
       {"a, \"b\""}},
      {"no subject column", "frame,x,y\n0,1,2\n", {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::vector<FixationRow> rows;
    std::vector<std::string> subjects = {"left over"};
    std::string err;
    ASSERT_TRUE(readFixationTable(in, "t.csv", 0, &rows, &err, &subjects)) << c.what << err;
    EXPECT_EQ(subjects, c.subjects) << c.what;
  }
}

TEST(FixationTable, FirstMalformedLineIsNamed) {
  struct Case {
    std::string text;
    int firstFrame;
    std::string err;
  };
  const std::string longLine = "0,1," + std::string(kMaxFixationTableLineBytes, '2');
  const std::vector<Case> cases = {
      {"", 0, "table.csv: no header line (it names the columns frame, x and y)"},
      {"\n \n", 0, "table.csv: no header line (it names the columns frame, x and y)"},
      {"frame,x\n0,1\n", 0,
       "table.csv:1: the header names no column \"y\" (it needs frame, x and y)"},
      {"0,10,20\n", 0,
       "table.csv:1: the header names no column \"frame\" (it needs frame, x and y)"},
      {"frame,x,y,X\n", 0, "table.csv:1: the header names the column \"x\" twice"},
      {"frame,x,y\n0,1,2\n0,1\n", 0, "table.csv:3: 2 fields where the header names 3"},
      {"frame,x,y\n0,1,2,3\n", 0, "table.csv:2: 4 fields where the header names 3"},
      {"frame,x,y\n1.5,1,2\n", 0, "table.csv:2: frame \"1.5\" is not a whole number"},
      {"frame,x,y\n,1,2\n", 0, "table.csv:2: frame \"\" is not a whole number"},
      {"frame,x,y\n-1,1,2\n", 0, "table.csv:2: frame -1 comes before the first frame, 0"},
      {"frame,x,y\n0,1,2\n", 1, "table.csv:2: frame 0 comes before the first frame, 1"},
      {"frame,x,y\n0,,2\n", 0, "table.csv:2: x \"\" is not a finite number"},
      {"frame,x,y\n0,1,nan\n", 0, "table.csv:2: y \"nan\" is not a finite number"},
      {"frame,x,y\n0,1,inf\n", 0, "table.csv:2: y \"inf\" is not a finite number"},
      {"frame,x,y\n0,0x10,2\n", 0, "table.csv:2: x \"0x10\" is not a finite number"},
      {"frame,x,y\n0,1e999,2\n", 0, "table.csv:2: x \"1e999\" is not a finite number"},
      {"frame,x,y\n0,1 2,3\n", 0, "table.csv:2: x \"1 2\" is not a finite number"},
      {"frame,x,y\n0,\"1,2\n", 0, "table.csv:2: unbalanced quotes"},
      {"frame,x,y\n0,\"1\"2,3\n", 0, "table.csv:2: unbalanced quotes"},
      {"frame,x,y\n\n" + longLine + "\n0,1,2\n", 0, "table.csv:3: line longer than 4096 bytes"},
      // A NUL would have ended the field for the number parser: 1, not "1\0 9".
      {std::string("frame,x,y\n0,1\0 9,2\n", 19), 0, "table.csv:2: a NUL byte in the line"},
      {std::string("frame,x,y\n0,1,2\0\n", 17), 0, "table.csv:2: a NUL byte in the line"},
      {std::string("frame\0,x,y\n0,1,2\n", 17), 0, "table.csv:1: a NUL byte in the line"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text, c.firstFrame);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
    EXPECT_TRUE(sameRows(p.rows, {{99, 9, 9}})) << c.text;
  }
  // A line of exactly the limit is fine.
  const std::string limit = "0,1,2." + std::string(kMaxFixationTableLineBytes - 6, '0');
  EXPECT_TRUE(parse("frame,x,y\n" + limit + "\n").ok);
}

TEST(FixationTable, MissingFileAndWhatIsNoFileAreNamedWithoutWaiting) {
  testing_support::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // no writer: reading would wait forever
  struct Case {
    std::string path, err;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/table.csv", "Cannot read /nonexistent/table.csv: No such file or directory"},
      {"/dev/zero", "Cannot read /dev/zero: a device, not a fixation table"},
      {dir / "fifo", "Cannot read " + (dir / "fifo") + ": a FIFO, not a fixation table"},
      {dir.path(), "Cannot read " + dir.path() + ": a folder, not a fixation table"},
  };
  for (const Case& c : cases) {
    std::vector<FixationRow> rows;
    std::string err;
    EXPECT_FALSE(loadFixationTable(c.path, 0, &rows, &err)) << c.path;
    EXPECT_EQ(err, c.err);
  }
}

TEST(FixationTable, PointsFallOnThePixelHoldingThemOthersAreCounted) {
  const std::vector<FixationRow> rows = {
      {0, 0, 0},       // top left pixel
      {0, 9.99, 4.5},  // last column
      {2, 3.7, 1.2},   // pixel (3, 1)
      {0, -0.5, 1},    // left of the frame
      {0, 10, 1},      // right of it
      {1, 2, 5},       // below it
      {3, 1, 1},       // after the last frame
      {7, 1, 1},       // likewise
      {2, 3.0, 1.0},   // the same pixel again: kept twice
  };
  const TablePoints t = tablePointsPerFrame(rows, 3, cv::Size(10, 5));
  ASSERT_EQ(t.perFrame.size(), 3u);
  EXPECT_EQ(t.perFrame[0], (std::vector<cv::Point>{{0, 0}, {9, 4}}));
  EXPECT_TRUE(t.perFrame[1].empty());
  EXPECT_EQ(t.perFrame[2], (std::vector<cv::Point>{{3, 1}, {3, 1}}));
  EXPECT_EQ(t.outsideFrame, 3);
  EXPECT_EQ(t.afterLastFrame, 2);
}

// The pixel of one position, as tables and the Python module's points take it.
TEST(FixationTable, PixelOfAPositionIsItsFloorInsideTheFrame) {
  const cv::Size frame(10, 5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y;
    std::optional<cv::Point> pixel;
  } cases[] = {
      {3.7, 1.2, cv::Point(3, 1)}, {9.999, 4.999, cv::Point(9, 4)}, {-0.0, 0, cv::Point(0, 0)},
      {-0.001, 2, std::nullopt},   {2, -0.5, std::nullopt},         {10, 1, std::nullopt},
      {nan, 1, std::nullopt},      {1, nan, std::nullopt},          {inf, 1, std::nullopt},
      {-inf, 1, std::nullopt},     {1e300, 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fixationPixel(c.x, c.y, frame), c.pixel) << c.x << ", " << c.y;
}

}  // namespace
}  // namespace vistrel
