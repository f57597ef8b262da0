#pragma once

#include <cstdint>
#include <string>

#include "status.h"

namespace vistrel {

// Writes content to path through a temporary file in the same folder that is
// renamed into place once complete, so a run killed while writing leaves
// either the previous file or nothing under path, never a part of a file.
// Only a regular file is ever replaced (see commitTemporary).
// On failure nothing is left behind and err holds "Cannot write PATH: reason"
// (I/O; refused when mayReplace refuses).
bool writeFileAtomically(const std::string& path, const std::string& content, ErrorOut err);

// A temporary name beside path that keeps its extension (writers that pick
// the format by the extension still see it): "dir/.name.tmp-PID.ext".
std::string temporaryNameFor(const std::string& path);

// Whether a result may be written at path: true when nothing is there or a
// regular file is. Anything else is refused with err "Cannot write PATH: it
// is a folder, not a file" (a device, a FIFO, a socket; and a symbolic link,
// whatever it points to: a link is neither replaced by the result nor written
// through, so a link to /dev/null or to another run's file stays as it was).
bool mayReplace(const std::string& path, ErrorOut err);

// Renames the finished temporary file into place (same folder, so atomic),
// after mayReplace(path). On failure removes the temporary file and fills err
// with "Cannot write PATH: reason" (I/O, or refused as mayReplace refuses).
bool commitTemporary(const std::string& temporary, const std::string& path, ErrorOut err);

// Creates the folder dir and any missing folder above it. Returns false when
// it is still not a folder, with err "WHAT cannot be created: DIR (reason)" (I/O);
// what names the folder for the user ("Maps folder").
bool ensureFolder(const std::string& dir, const std::string& what, ErrorOut err);

// A claim on an output folder for the life of the process (or until
// released): two runs writing one folder's results at once would mix them.
// Held through an advisory lock on the hidden file DIR/.vistrel.lock, which
// stays in the folder; the lock goes with the process, however it ends.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim();
  // Claims dir (which must exist). Returns false with err when another
  // process holds it (refused: "Another run is writing into DIR; wait for it
  // to end, or give another output folder") or the lock file cannot be made
  // (I/O).
  bool claim(const std::string& dir, ErrorOut err);

 private:
  int fd_ = -1;
};

// Whether another process holds the claim on dir now (a run still writing
// into it): false when dir has no DIR/.vistrel.lock or nobody holds it. The
// lock is tried for an instant, so a run that starts at that very instant may
// be refused as if this one were writing.
bool folderClaimedElsewhere(const std::string& dir);

// Reads the whole file at path into text when it is a regular file of at most
// maxBytes; opened without waiting, so a FIFO is never waited on. Returns
// false with err (I/O) "Cannot read PATH: reason", the reason saying what it
// is instead ("a folder, not a WHAT"; a device, a FIFO; "not a regular
// file"), "larger than a WHAT can be (N MB)" or the system's reason.
bool readSmallFile(const std::string& path, int64_t maxBytes, const std::string& what,
                   std::string* text, ErrorOut err);

}  // namespace vistrel
