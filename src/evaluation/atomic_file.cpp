/*
 * Replaces a file in one step by writing a temporary sibling, flushing it and renaming it over the
 * target. Every error path goes through one lambda that removes the temporary and reports the
 * reason.
 */
#include "evaluation/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vistrel {

bool writeFileAtomically(const std::string& path, const std::string& content, std::string* err) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Staying in the target's folder keeps the rename within one file system.
  const std::string temp = dir + "/." + name + ".tmp-" + std::to_string(getpid());

  const auto fail = [&](int error) {
    unlink(temp.c_str());
    if (err) *err = "Cannot write " + path + ": " + std::strerror(error);
    return false;
  };
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in.
      const int error = n < 0 ? errno : EIO;
      close(fd);
      return fail(error);
    }
    written += n;
  }
  if (fsync(fd) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    return fail(error);
  }
  if (close(fd) != 0) return fail(errno);
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}

}  // namespace vistrel
