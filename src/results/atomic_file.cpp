/*
 * Puts results on disk whole or not at all, and lets runs see whether an output folder is in use.
 * writeFileAtomically asks mayReplace, fills and syncs a file named by temporaryNameFor, then
 * hands it to commitTemporary, which asks again and renames it. FolderClaim and
 * folderClaimedElsewhere meet on one lock file: the first keeps an exclusive lock while the object
 * lives, the second probes with a shared one. readSmallFile is the reading side, with its own
 * checks of type and size.
 */
#include "results/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vistrel {

namespace {

bool fail(ErrorKind kind, const std::string& path, const std::string& reason, ErrorOut err) {
  return err.fail(kind, "Cannot write " + path + ": " + reason);
}

}  // namespace

// For process 412, "out/globalAUC.jpg" gives "out/.globalAUC.tmp-412.jpg". The process id keeps
// two processes apart; two writes of one path within a process share the name, so they must not
// overlap.
std::string temporaryNameFor(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string stem = p.stem().string(), extension = p.extension().string();
  const std::string name = "." + stem + ".tmp-" + std::to_string(getpid()) + extension;
  return (p.parent_path() / name).string();
}

bool mayReplace(const std::string& path, ErrorOut err) {
  // lstat describes the name itself. stat would follow a link, and a link to a regular file would
  // then pass.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;  // nothing there (or rename will say why)
  if (S_ISREG(st.st_mode)) return true;
  const char* what = S_ISDIR(st.st_mode)                          ? "a folder"
                     : S_ISLNK(st.st_mode)                        ? "a symbolic link"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : "not a regular file";
  return fail(ErrorKind::kRefused, path, std::string("it is ") + what + ", not a file", err);
}

bool commitTemporary(const std::string& temporary, const std::string& path, ErrorOut err) {
  // Checked just before the rename: what the name holds may have changed
  // while the result was being made.
  if (!mayReplace(path, err)) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason is taken before std::remove, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return fail(ErrorKind::kIo, path, reason, err);
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content, ErrorOut err) {
  // Asked here too, so that a refused path costs no writing.
  if (!mayReplace(path, err)) return false;
  const std::string temporary = temporaryNameFor(path);
  // A leftover of a killed run of the same process id is the tool's own; a
  // new file is then made, never written through whatever the name holds.
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if the name is still taken, for instance when the unlink above did
  // not succeed.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ErrorKind::kIo, path, std::strerror(errno), err);
  size_t done = 0;
  // write may take fewer bytes than it is given: if 4096 of 10000 go out, the next call starts at
  // 4096 with 5904 left. Empty content skips the loop and gives an empty file.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and could repeat forever, so it ends the write with a reason of
    // its own.
    if (n <= 0) {
      const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      std::remove(temporary.c_str());
      return fail(ErrorKind::kIo, path, reason, err);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on the disk before the name points at it.
  const bool synced = ::fsync(fd) == 0;
  const std::string syncError = synced ? "" : std::strerror(errno);
  // Closed even when the sync failed, so the descriptor is not leaked. close can report a write
  // error too, and may change errno, which is why the sync's reason is already saved.
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const std::string reason = synced ? std::strerror(errno) : syncError;
    std::remove(temporary.c_str());
    return fail(ErrorKind::kIo, path, reason, err);
  }
  return commitTemporary(temporary, path, err);
}

bool ensureFolder(const std::string& dir, const std::string& what, ErrorOut err) {
  std::error_code ec;
  // ec only supplies the reason in the message. The verdict is is_directory below, so a folder
  // that another process makes at the same moment still counts as success.
  std::filesystem::create_directories(dir, ec);
  std::error_code statError;
  if (std::filesystem::is_directory(dir, statError)) return true;
  return err.fail(ErrorKind::kIo, what + " cannot be created: " + dir + " (" +
                                      (ec ? ec.message() : "not a folder") + ")");
}

FolderClaim::~FolderClaim() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderClaim::claim(const std::string& dir, ErrorOut err) {
  const std::string path = dir + "/.vistrel.lock";
  // The file's existence means nothing, only the lock on it does, so a file left by an earlier run
  // is simply reused. O_CLOEXEC keeps the descriptor out of programs this process starts, which
  // could otherwise hold the lock after it ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return err.fail(ErrorKind::kIo,
                    "Cannot claim " + dir + ": " + path + " (" + std::strerror(errno) + ")");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change it; the two messages below depend on it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return err.fail(ErrorKind::kRefused,
                      "Another run is writing into " + dir +
                          "; wait for it to end, or give another output folder");
    return err.fail(ErrorKind::kIo, "Cannot claim " + dir + ": " + std::strerror(error));
  }
  // The lock lasts as long as this descriptor is open, so it is kept for the destructor to close.
  fd_ = fd;
  return true;
}

// flock ties a lock to the open file, not to the process, so a FolderClaim held by this very
// process also reads as held.
bool folderClaimedElsewhere(const std::string& dir) {
  const std::string path = dir + "/.vistrel.lock";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock conflicts only with the exclusive one a claim holds.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool readSmallFile(const std::string& path, int64_t maxBytes, const std::string& what,
                   std::string* text, ErrorOut err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err.fail(ErrorKind::kIo, "Cannot read " + path + ": " + std::strerror(errno));
  struct stat st;
  std::string reason;
  // Asked of the open descriptor rather than the path, so type and size belong to the file that is
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = "a folder, not a " + what;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    reason = "a device, not a " + what;
  } else if (S_ISFIFO(st.st_mode)) {
    reason = "a FIFO, not a " + what;
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else if (st.st_size > maxBytes) {
    // The shift gives whole megabytes: 1048576 >> 20 is 1.
    reason = "larger than a " + what + " can be (" + std::to_string(maxBytes >> 20) + " MB)";
  }
  if (reason.empty()) {
    // The size is fixed here: bytes added later are not read, and a file that has shrunk leaves
    // done short of it, which is reported below.
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text->size()) {
      const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < text->size()) reason = "it changed while it was read";
  }
  ::close(fd);
  if (!reason.empty()) return err.fail(ErrorKind::kIo, "Cannot read " + path + ": " + reason);
  return true;
}

}  // namespace vistrel
