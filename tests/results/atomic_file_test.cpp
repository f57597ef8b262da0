#include "results/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// The names in a folder, hidden ones (temporary files) included.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesARegularFileAndLeavesNoTemporary) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(writeFileAtomically(dir / "a.json", "first", &err)) << err;
  ASSERT_TRUE(writeFileAtomically(dir / "a.json", "second", &err)) << err;
  EXPECT_EQ(readFile(dir / "a.json"), "second");
  // A leftover temporary of the same name (a killed run) is not written through.
  symlink((dir / "target").c_str(), temporaryNameFor(dir / "b.json").c_str());
  ASSERT_TRUE(writeFileAtomically(dir / "b.json", "new", &err)) << err;
  EXPECT_EQ(readFile(dir / "b.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
}

// Whatever is not a regular file stays as it was: the result is refused in
// one line, and nothing is left beside it.
TEST(AtomicFile, OnlyARegularFileIsEverReplaced) {
  TempDir dir;
  std::ofstream(dir / "real.json") << "the other run";
  mkdir((dir / "folder").c_str(), 0755);
  mkfifo((dir / "fifo").c_str(), 0644);
  symlink("real.json", (dir / "link").c_str());
  symlink("/dev/null", (dir / "null").c_str());
  symlink("missing.json", (dir / "dangling").c_str());
  // A device node of its own (the machine's /dev/null is never at stake);
  // only root can make one.
  const bool device = mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string name, reason;
  };
  std::vector<Case> cases = {
      {"folder", "it is a folder, not a file"},
      {"fifo", "it is a FIFO, not a file"},
      {"link", "it is a symbolic link, not a file"},
      {"null", "it is a symbolic link, not a file"},
      {"dangling", "it is a symbolic link, not a file"},
  };
  if (device) cases.push_back({"device", "it is a device, not a file"});
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(mayReplace(dir / c.name, &err)) << c.name;
    EXPECT_EQ(err, "Cannot write " + (dir / c.name) + ": " + c.reason);
    err.clear();
    EXPECT_FALSE(writeFileAtomically(dir / c.name, "result", &err)) << c.name;
    EXPECT_EQ(err, "Cannot write " + (dir / c.name) + ": " + c.reason);
    // A finished temporary is not renamed over it either.
    const std::string temporary = temporaryNameFor(dir / c.name);
    std::ofstream(temporary) << "result";
    EXPECT_FALSE(commitTemporary(temporary, dir / c.name, &err)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(temporary)) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(readFile(dir / "real.json"), "the other run");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
  if (device) {
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "device"));
  }
  std::string err;
  EXPECT_FALSE(mayReplace("/dev/null", &err));
  EXPECT_EQ(err, "Cannot write /dev/null: it is a device, not a file");
  EXPECT_TRUE(mayReplace(dir / "real.json", &err));
  EXPECT_TRUE(mayReplace(dir / "new.json", &err));
}

// Each failure carries its kind beside the line the programs print: what the
// tool refuses to touch, and what the system could not do.
TEST(AtomicFile, FailuresSayTheirKind) {
  TempDir dir;
  mkdir((dir / "folder").c_str(), 0755);
  std::ofstream(dir / "plain") << "x";
  struct Case {
    std::string what;
    std::function<bool(ErrorOut)> call;
    ErrorKind kind;
  };
  FolderClaim held;
  ASSERT_TRUE(held.claim(dir.path(), nullptr));
  const std::vector<Case> cases = {
      {"a folder in the way", [&](ErrorOut e) { return mayReplace(dir / "folder", e); },
       ErrorKind::kRefused},
      {"a folder in the way of a write",
       [&](ErrorOut e) { return writeFileAtomically(dir / "folder", "x", e); },
       ErrorKind::kRefused},
      {"a missing folder",
       [&](ErrorOut e) { return writeFileAtomically(dir / "missing/a.json", "x", e); },
       ErrorKind::kIo},
      {"a folder under a file",
       [&](ErrorOut e) { return ensureFolder(dir / "plain/sub", "Maps folder", e); },
       ErrorKind::kIo},
      {"a folder another run writes",
       [&](ErrorOut e) { return FolderClaim().claim(dir.path(), e); }, ErrorKind::kRefused},
  };
  for (const Case& c : cases) {
    std::string line;
    Status status;
    EXPECT_FALSE(c.call(&line)) << c.what;
    EXPECT_FALSE(c.call(&status)) << c.what;
    EXPECT_FALSE(c.call(nullptr)) << c.what;
    EXPECT_EQ(status.kind, c.kind) << c.what;
    EXPECT_EQ(status.message, line) << c.what;
    EXPECT_FALSE(line.empty()) << c.what;
  }
}

}  // namespace
}  // namespace vistrel
