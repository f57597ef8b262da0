#pragma once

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

}  // namespace vistrel
