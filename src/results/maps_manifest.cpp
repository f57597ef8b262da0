#include "results/maps_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "results/atomic_file.h"
#include "results/run_summary.h"
#include "version.h"

namespace vistrel {

namespace {

std::string manifestPath(const std::string& dir) { return dir + "/" + kMapsManifestName; }

}  // namespace

std::string formatMapsManifest(const MapsManifest& m) {
  nlohmann::ordered_json root;
  root["program"] = kProgramVistrel;
  root["version"] = kVersionDate;
  root["video"] = m.video;
  root["frames"] = m.frames;
  root["ended_early"] = m.endedEarly;
  root["maps"] = m.prefixes;
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool writeMapsManifest(const std::string& dir, const MapsManifest& manifest, std::string* err) {
  // The maps are renamed into place without a sync each; the manifest must
  // not reach the disk before them.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  return writeFileAtomically(manifestPath(dir), formatMapsManifest(manifest), err);
}

bool removeMapsManifest(const std::string& dir, std::string* err) {
  const std::string path = manifestPath(dir);
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
  if (err) *err = "Cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace vistrel
