#include "readers/gaze_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <sstream>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::TempDir;

struct Parsed {
  bool ok = false;
  std::string err;
  std::vector<POI> list;
};

Parsed parse(const std::string& text) {
  std::istringstream in(text);
  Parsed p;
  p.ok = readGazeRecords(in, "mem.csv", 30, &p.list, &p.err);
  return p;
}

// Runs f in a child process and tells whether it returned. The child is killed
// by an alarm if it does not, so a reader that blocks (on a FIFO, say) or never
// ends fails the test instead of hanging it.
bool returnsInChild(const std::function<void()>& f) {
  const unsigned kGuardSeconds = 30;
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kGuardSeconds);
    f();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<POI> load(const std::string& folder, std::vector<std::string>* messages,
                      int* unreadFiles = nullptr) {
  std::vector<std::string> paths;
  std::string err;
  EXPECT_TRUE(listGazeFiles(folder, &paths, &err)) << err;
  return loadGazeRecords(paths, messages, unreadFiles);
}

TEST(GazeFileFormat, RecordsAsTable) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::array<double, 3>> samples;
  };
  const std::vector<Case> cases = {
      {"three fields", "1500;250000;600000\n", {{1500, 250000, 600000}}},
      {"two fields", "1500;250000\n", {}},
      {"four and more fields", "1;2;3;4;5\n", {{1, 2, 3}}},
      {"empty middle field", "1500;;600000\n", {{1500, 0, 600000}}},
      {"empty first field", ";250000;600000\n", {{0, 250000, 600000}}},
      {"empty third field before a fourth", "1;2;;4\n", {{1, 2, 0}}},
      {"trailing semicolon after two fields", "1500;250000;\n", {}},
      {"blanks after semicolons", "1500; 250000; 600000\n", {}},
      {"title line", "time;x;y\n40;500000;500000\n", {{0, 0, 0}, {40, 500000, 500000}}},
      {"CRLF line ends", "1;2;3\r\n4;5;6\r\n", {{1, 2, 3}, {4, 5, 6}}},
      {"tabs, form feeds and vertical tabs",
       "1;2;3\t4;5;6\f7;8;9\v",
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"last token without line break", "1;2;3\n4;5;6", {{1, 2, 3}, {4, 5, 6}}},
      {"numeric prefixes and exponents", "1.5e3;2abc;-1\n", {{1500, 2, -1}}},
      {"a zero byte ends a field's number", std::string("1;2\0009;3\n", 8), {{1, 2, 3}}},
      {"a token of exactly the longest length",
       "1;2;3;" + std::string(kMaxGazeTokenBytes - 6, 'x') + "\n4;5;6\n",
       {{1, 2, 3}, {4, 5, 6}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_TRUE(p.ok) << c.what << ": " << p.err;
    ASSERT_EQ(p.list.size(), c.samples.size()) << c.what;
    for (size_t i = 0; i < p.list.size(); ++i) {
      EXPECT_EQ(p.list[i].ms, c.samples[i][0]) << c.what;
      EXPECT_EQ(p.list[i].x, c.samples[i][1]) << c.what;
      EXPECT_EQ(p.list[i].y, c.samples[i][2]) << c.what;
      EXPECT_EQ(p.list[i].color, 30) << c.what;
    }
  }
}

// What vistrel-eval scores: only samples of three numbers in millionths of
// the frame; anything else refused in one line naming the file and line.
TEST(CheckedGazeFile, RefusesWhatIsNotGazeData) {
  struct Case {
    const char* text;
    size_t samples;       // when read
    const char* refusal;  // else the line
  };
  const Case cases[] = {
      {"1500;250000;600000\n1540;260000;600000;7\n", 2, nullptr},
      {"time;x;y\n1500;250000;600000\n", 1, nullptr},           // a title line
      {"1500;0;600000\n1540;-1;3\n1580;900;20\n", 3, nullptr},  // lost track, one far out
      {"1500,250000,600000\n", 0,
       "mem.csv:1: \"1500,250000,600000\" separates its fields with ',': a gaze sample is "
       "ms;x;y"},
      {"1500;250000;600000\n1540 260000 600000\n", 0,
       "mem.csv:2: \"1540\" is not a gaze sample ms;x;y (three numbers separated by ';')"},
      {"1500|250000|600000\n", 0,
       "mem.csv:1: \"1500|250000|600000\" separates its fields with '|': a gaze sample is ms;x;y"},
      {"1500;250000;600000\nx;1;2\n", 0,
       "mem.csv:2: \"x;1;2\" is not a gaze sample ms;x;y (three numbers separated by ';')"},
      {"1500;nan;600000\n", 0,
       "mem.csv:1: \"1500;nan;600000\" is not a gaze sample ms;x;y (three numbers separated by "
       "';')"},
      {"1500;250000;600000\n\n1540;1200000;600000\n", 0,
       "mem.csv:3: position 1200000;600000 lies outside 0...1000000 (positions are millionths "
       "of the frame)"},
      {"1500;250000;-20\n", 0,
       "mem.csv:1: position 250000;-20 lies outside 0...1000000 (positions are millionths of the "
       "frame)"},
      {"1500;0;0\n1540;320;240\n1580;12;7\n", 0,
       "mem.csv:2: every position lies within 0...320 x 0...240, pixels of the 320x240 frame? "
       "Positions are millionths of the frame (0...1000000)"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::vector<POI> list;
    std::string err;
    const GazeCheck read =
        readCheckedGazeRecords(in, "mem.csv", 20, cv::Size(320, 240), &list, &err);
    if (c.refusal) {
      EXPECT_EQ(read, GazeCheck::kRefused) << c.text;
      EXPECT_EQ(err, c.refusal);
      EXPECT_TRUE(list.empty()) << c.text;
    } else {
      EXPECT_EQ(read, GazeCheck::kRead) << c.text << err;
      ASSERT_EQ(list.size(), c.samples) << c.text;
      EXPECT_EQ(list.back().color, 20);
    }
  }
  // A token beyond the limit ends the reading as it does for Vistrel.
  std::istringstream in("1500;250000;600000\n" + std::string(5000, '7'));
  std::vector<POI> list;
  std::string err;
  EXPECT_EQ(readCheckedGazeRecords(in, "mem.csv", 0, cv::Size(320, 240), &list, &err),
            GazeCheck::kCutShort);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(err,
            "Gaze file malformed: mem.csv line 2 holds a token longer than 4096 bytes; rest "
            "of the file skipped");
}

TEST(GazeFileFormat, TokenLongerThanTheLimitEndsTheFile) {
  const std::string tooLong(kMaxGazeTokenBytes + 1, '7');
  struct Case {
    const char* what;
    std::string text;
    std::vector<double> keptTimes;  // ms of the samples kept
    int line;                       // the line the message names
  };
  const std::vector<Case> cases = {
      {"first token", tooLong, {}, 1},
      {"after records, on a later line", "1;2;3\r\n\n4;5;6\n  " + tooLong + "\n7;8;9\n", {1, 4}, 4},
      {"glued to a record", "1;2;3\n2;3;4" + tooLong + "\n7;8;9\n", {1}, 2},
      {"last token without line break", "1;2;3\n" + tooLong, {1}, 2},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_EQ(p.err, "Gaze file malformed: mem.csv line " + std::to_string(c.line) +
                         " holds a token longer than 4096 bytes; rest of the file skipped")
        << c.what;
    std::vector<double> times;
    for (const POI& s : p.list) times.push_back(s.ms);
    EXPECT_EQ(times, c.keptTimes) << c.what;
  }
}

TEST(GazeFileFormat, EndlessStreamWithoutWhiteSpaceEndsQuickly) {
  // /dev/zero never ends and holds no white space: the reader must give up
  // after the longest token instead of growing it without bound.
  EXPECT_TRUE(returnsInChild([] {
    std::ifstream zero("/dev/zero", std::ios::binary);
    std::vector<POI> list;
    std::string err;
    if (readGazeRecords(zero, "/dev/zero", 0, &list, &err)) _exit(1);
    if (err.find("/dev/zero line 1 ") == std::string::npos) _exit(2);
  }));
}

TEST(GazeFolder, NamesEndingInCsv) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"rec.csv", true}, {"reccsv", true},   {"csv", false},    {".", false},
      {"..", false},     {"rec.CSV", false}, {"a.csvx", false}, {"xcsv", true}};
  for (const auto& [name, qualifies] : names) EXPECT_EQ(isGazeFileName(name), qualifies) << name;
}

TEST(GazeFolder, ScanJoinsWithOneSlashAndColoursByPosition) {
  TempDir dir;
  std::ofstream(dir / "b.csv") << "20;3;3\n";
  std::ofstream(dir / "a.csv") << "0;1;1\n10;2;2\n";
  std::ofstream(dir / "notes.txt") << "1;2;3\n";
  mkdir((dir / "folder.csv").c_str(), 0755);  // listed, then skipped by the loader
  for (const std::string& given : {dir.path(), dir.path() + "/"}) {
    std::vector<std::string> paths;
    std::string err;
    ASSERT_TRUE(listGazeFiles(given, &paths, &err)) << err;
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "a.csv", dir / "b.csv", dir / "folder.csv"}))
        << given;
    std::vector<std::string> messages;
    const std::vector<POI> list = loadGazeRecords(paths, &messages);
    EXPECT_EQ(messages,
              std::vector<std::string>{"Gaze file skipped, not a regular file: " + paths[2]});
    ASSERT_EQ(list.size(), 3u);
    // Colours follow each file's position in the list.
    for (const POI& p : list) EXPECT_EQ(p.color, p.ms == 20 ? 10 : 0) << p.ms;
  }
}

TEST(GazeFolder, FilesAreTakenInByteWiseNameOrderWhateverTheCreationOrder) {
  // Upper case before lower case, shorter before longer, UTF-8 after ASCII.
  const std::vector<std::string> sorted = {"B.csv",  "a.csv", "a.csv.csv",
                                           "a2.csv", "b.csv", "\xc3\xa9.csv"};
  const std::vector<std::vector<int>> creationOrders = {
      {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 0, 5, 1, 4, 2}, {4, 2, 0, 5, 3, 1}};
  for (const std::vector<int>& order : creationOrders) {
    TempDir dir;
    for (int k : order) std::ofstream(dir / sorted[k]) << 100 * k << ";1;1\n";
    std::vector<std::string> messages;
    const std::vector<POI> list = load(dir.path(), &messages);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(list.size(), sorted.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].ms, 100.0 * i) << sorted[i];
      EXPECT_EQ(list[i].color, static_cast<int>(10 * i)) << sorted[i];
    }
  }
}

TEST(GazeFolder, FolderThatCannotBeListed) {
  TempDir dir;
  std::ofstream(dir / "plain") << "1;2;3\n";
  for (const std::string& folder : {dir / "missing", dir / "plain", dir / "missing/"}) {
    std::vector<std::string> paths = {"left over"};
    std::string err;
    EXPECT_FALSE(listGazeFiles(folder, &paths, &err));
    EXPECT_EQ(err, "Gaze folder cannot be opened: " + folder);
    EXPECT_TRUE(paths.empty());
  }
}

TEST(GazeFolder, EntriesThatAreNotPlainReadableFiles) {
  // Each case puts one entry beside "z.csv" (which sorts after it); loading
  // must return, report the entry as given, and still read z.csv.
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, const std::string& elsewhere)> make;
    std::vector<std::string> messages;  // "@" stands for the folder
    std::vector<double> entryTimes;     // ms of the samples taken from the entry
  };
  const std::string notRegular = "Gaze file skipped, not a regular file: @/";
  const std::string tooLong = " holds a token longer than 4096 bytes; rest of the file skipped";
  const std::vector<Case> cases = {
      {"FIFO",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(mkfifo((d + "/p.csv").c_str(), 0644), 0);
       },
       {notRegular + "p.csv"},
       {}},
      {"directory",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(mkdir((d + "/x.csv").c_str(), 0755), 0);
       },
       {notRegular + "x.csv"},
       {}},
      {"symlink to a regular file",
       [](const std::string& d, const std::string& e) {
         std::ofstream(e + "/target") << "1;2;3\n";
         EXPECT_EQ(symlink((e + "/target").c_str(), (d + "/l.csv").c_str()), 0);
       },
       {},
       {1}},
      {"symlink to /dev/zero",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(symlink("/dev/zero", (d + "/devzero.csv").c_str()), 0);
       },
       {notRegular + "devzero.csv"},
       {}},
      {"dangling symlink",
       [](const std::string& d, const std::string& e) {
         EXPECT_EQ(symlink((e + "/gone").c_str(), (d + "/d.csv").c_str()), 0);
       },
       {"Csv file cannot be opened!",
        "Gaze file cannot be opened: @/d.csv (No such file or directory)"},
       {}},
      {"symlink loop",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(symlink((d + "/loop.csv").c_str(), (d + "/loop.csv").c_str()), 0);
       },
       {"Csv file cannot be opened!",
        "Gaze file cannot be opened: @/loop.csv (Too many levels of symbolic links)"},
       {}},
      {"a gigabyte of zero bytes",
       [](const std::string& d, const std::string&) {
         std::ofstream(d + "/big.csv");
         EXPECT_EQ(truncate((d + "/big.csv").c_str(), 1 << 30), 0);  // sparse: takes no disk space
       },
       {"Gaze file malformed: @/big.csv line 1" + tooLong},
       {}},
      {"long token after records",
       [](const std::string& d, const std::string&) {
         std::ofstream(d + "/r.csv") << "1;2;3\n" << std::string(5000, 'x') << "\n4;5;6\n";
       },
       {"Gaze file malformed: @/r.csv line 2" + tooLong},
       {1}},
  };
  for (const Case& c : cases) {
    TempDir dir, elsewhere;
    c.make(dir.path(), elsewhere.path());
    std::ofstream(dir / "z.csv") << "5;6;7\n";
    ASSERT_TRUE(returnsInChild([&dir] {
      std::vector<std::string> messages;
      load(dir.path(), &messages);
    })) << c.what;
    std::vector<std::string> messages;
    int unread = -1;
    const std::vector<POI> list = load(dir.path(), &messages, &unread);
    // A file that got a message was skipped or read in part, and is counted.
    EXPECT_EQ(unread, c.messages.empty() ? 0 : 1) << c.what;
    std::vector<std::string> expected;
    for (std::string line : c.messages) {
      const size_t at = line.find('@');
      if (at != std::string::npos) line.replace(at, 1, dir.path());
      expected.push_back(line);
    }
    EXPECT_EQ(messages, expected) << c.what;
    std::vector<double> times;
    for (const POI& s : list)
      if (s.color == 0) times.push_back(s.ms);
    EXPECT_EQ(times, c.entryTimes) << c.what;
    ASSERT_FALSE(list.empty()) << c.what;
    EXPECT_EQ(list.back().ms, 5) << c.what;
    EXPECT_EQ(list.back().color, 10) << c.what;
  }
}

TEST(GazeFolder, UnreadableFileIsReportedAndSkipped) {
  std::vector<std::string> messages;
  int unread = 0;
  const std::vector<POI> list = loadGazeRecords({"/nonexistent/x.csv"}, &messages, &unread);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(unread, 1);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Csv file cannot be opened!",
                "Gaze file cannot be opened: /nonexistent/x.csv (No such file or directory)"}));
}

}  // namespace

}  // namespace vistrel
