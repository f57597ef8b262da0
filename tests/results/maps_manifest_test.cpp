/*
 * Checks how a folder of saliency maps is judged before it is scored, from the names of its maps,
 * the manifest in maps.json and the lock file .vistrel.lock. The first test sets up a fresh folder
 * for each case and asks twice, strictly and with allowIncomplete, so one expected line serves as
 * the error and then as the note. The second holds the lock itself to play a run that is still
 * writing, which allowIncomplete does not excuse.
 */
#include "results/maps_manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::TempDir;

// The manifest of a run that finished. Both arguments go into the text unchecked, so a case can
// ask for -1 frames or for a prefix with a slash in it.
std::string manifestOf(int64_t frames, const std::string& maps = "[\"sm_\", \"contrast_\"]") {
  return "{\"program\": \"Vistrel\", \"version\": \"01/2019\", \"video\": \"clip.avi\", "
         "\"frames\": " +
         std::to_string(frames) + ", \"ended_early\": false, \"maps\": " + maps + "}\n";
}

// What checkMapsFolder says of a folder D: the files in it (name, text; a
// text of "fifo" makes a FIFO) and the maps listed, without allowIncomplete
// (the line, or nothing) and with it (the line as a note).
TEST(MapsManifest, FoldersAreScoredForWhatTheirRunVouchesFor) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    // Names only: no such file is created, so the verdict rests on the paths, the manifest and the
    // lock.
    std::vector<std::string> maps;
    std::string line;  // empty: the folder passes
  };
  // One byte over the limit and all blanks: the expected message is about the size, not about text
  // that is no JSON object.
  const std::string big(kMaxMapsManifestBytes + 1, ' ');
  // A run of 2 frames owns the numbers 00000 and 00001, so sm_00002.png is the first one past its
  // end; sm_0.png has a known prefix but not the five digits. The lock file alone counts against a
  // folder only when its maps are named like a run's, which is why 0001.png beside it passes.
  const std::vector<Case> cases = {
      {"any model's maps", {}, {"0001.png", "sm_00000.png"}, ""},
      {"a finished run's maps",
       {{"maps.json", manifestOf(2)}, {".vistrel.lock", ""}},
       {"contrast_00001.png", "sm_00000.png", "sm_00001.png"},
       ""},
      {"a map past the run's frames",
       {{"maps.json", manifestOf(2)}},
       {"sm_00000.png", "sm_00002.png"},
       "{D}/sm_00002.png is not a map of the run that wrote {D}/maps.json (2 frames of sm_, "
       "contrast_): another run's, to be removed"},
      {"a map of a prefix the run did not write",
       {{"maps.json", manifestOf(2)}},
       {"faces_00000.png"},
       "{D}/faces_00000.png is not a map of the run that wrote {D}/maps.json (2 frames of sm_, "
       "contrast_): another run's, to be removed"},
      {"a map named otherwise",
       {{"maps.json", manifestOf(2)}},
       {"sm_0.png"},
       "{D}/sm_0.png is not a map of the run that wrote {D}/maps.json (2 frames of sm_, "
       "contrast_): "
       "another run's, to be removed"},
      {"a run that did not finish",
       {{".vistrel.lock", ""}},
       {"sm_00000.png"},
       "{D} holds the maps of a run that did not finish (.vistrel.lock but no maps.json): some may "
       "be an earlier run's"},
      {"a claimed folder of other maps", {{".vistrel.lock", ""}}, {"0001.png"}, ""},
      {"not JSON",
       {{"maps.json", "{\"frames\": "}},
       {"sm_00000.png"},
       "{D}/maps.json is damaged: it is not a JSON object"},
      {"another program's",
       {{"maps.json", "{\"program\": \"vistrel-eval\"}"}},
       {"sm_00000.png"},
       "{D}/maps.json is damaged: its program is not Vistrel"},
      {"frames below 0",
       {{"maps.json", manifestOf(-1)}},
       {"sm_00000.png"},
       "{D}/maps.json is damaged: its frames is not a whole number from 0"},
      {"prefixes that are not names",
       {{"maps.json", manifestOf(2, "[\"a/b\"]")}},
       {"sm_00000.png"},
       "{D}/maps.json is damaged: its maps is not a list of prefixes"},
      {"a manifest too large to be one",
       {{"maps.json", big}},
       {"sm_00000.png"},
       "Cannot read {D}/maps.json: larger than a manifest can be (1 MB)"},
      {"a FIFO",
       {{"maps.json", "fifo"}},
       {"sm_00000.png"},
       "Cannot read {D}/maps.json: a FIFO, not a manifest"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string D = dir.path();
    for (const auto& [name, text] : c.files) {
      // Nothing ever writes to this FIFO, so a check that opened it for reading in the blocking
      // way would hang the test.
      if (text == "fifo")
        ASSERT_EQ(mkfifo((D + "/" + name).c_str(), 0644), 0);
      else
        std::ofstream(D + "/" + name) << text;
    }
    std::vector<std::string> paths;
    for (const std::string& m : c.maps) paths.push_back(D + "/" + m);
    std::string line = c.line;
    // A message may name the folder more than once, so each {D} is replaced, the search going on
    // from the place of the last one.
    for (size_t at = line.find("{D}"); at != std::string::npos; at = line.find("{D}", at))
      line.replace(at, 3, D);
    std::string err, note;
    // The strict call: it passes exactly when no line is expected, and the error must then be
    // empty.
    EXPECT_EQ(checkMapsFolder(D, paths, false, &note, &err), c.line.empty()) << c.what;
    EXPECT_EQ(err,
              c.line.empty() ? "" : line + "; --allow-incomplete-maps scores the maps as they are")
        << c.what;
    err.clear();
    // The same folder with allowIncomplete passes in all the cases, even with a damaged or
    // unreadable manifest. The error is cleared first, so that it holds nothing from the strict
    // call.
    EXPECT_TRUE(checkMapsFolder(D, paths, true, &note, &err)) << c.what;
    EXPECT_EQ(note, c.line.empty()
                        ? ""
                        : line + "; its maps scored as they are (--allow-incomplete-maps)")
        << c.what;
  }
}

// A folder another process claims is being written: refused, whatever is
// allowed.
TEST(MapsManifest, AFolderStillClaimedIsRefused) {
  TempDir dir;
  std::ofstream(dir / "maps.json") << manifestOf(1);
  const int fd = ::open((dir / ".vistrel.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file, not to the process, so a try through another descriptor
  // fails even within this test. LOCK_NB makes a lock held elsewhere fail the assertion instead of
  // stopping the test.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string err, note;
  // The manifest is whole and lists this map, so the lock is the only ground for refusal.
  EXPECT_FALSE(checkMapsFolder(dir.path(), {dir / "sm_00000.png"}, true, &note, &err));
  EXPECT_EQ(err, dir.path() + " is still being written: another run holds " + dir.path() +
                     "/.vistrel.lock; wait for it to end");
  ::close(fd);
  // Closing the descriptor gave up the lock but left the lock file. With a manifest beside it the
  // folder now passes even the strict check.
  err.clear();
  EXPECT_TRUE(checkMapsFolder(dir.path(), {dir / "sm_00000.png"}, false, &note, &err)) << err;
}

}  // namespace
}  // namespace vistrel
