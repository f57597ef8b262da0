/*
 * Records which maps a finished run wrote, and later judges by that record whether the maps in a
 * folder belong together. A writing run calls removeMapsManifest before it replaces a map and
 * writeMapsManifest after the last one, so the manifest's presence stands for a complete set.
 * checkMapsFolder weighs the folder's lock, the manifest and each map's name, using
 * readMapsManifest for the content and frameIndexOf for the names.
 */
#include "results/maps_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "results/atomic_file.h"
#include "results/run_summary.h"
#include "version.h"

namespace vistrel {

namespace {

std::string manifestPath(const std::string& dir) { return dir + "/" + kMapsManifestName; }

// Only ENOENT counts as absent. A manifest that cannot be examined for another reason is thus
// taken as present, and readMapsManifest gets to report the trouble.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The frame index of a map named as a run names them (prefix, the index
// zero-padded to five digits, ".png"); -1 for any other name.
int64_t frameIndexOf(const std::string& name, const std::string& prefix) {
  // For a name shorter than prefix and ".png" this wraps round to a huge value, but the length
  // test comes first in the condition below and returns before digits is used. With prefix "sm_",
  // "sm_00012.png" has 12 - 3 - 4 = 5 digits and gives 12; "sm_100000.png" gives 100000, while
  // "sm_000012.png" is refused for its leading zero.
  const size_t digits = name.size() - prefix.size() - 4;
  if (name.size() < prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".png") != 0 || digits > 12)
    return -1;
  // At most 12 digits get here, so n stays far below the limit of int64_t.
  int64_t n = 0;
  for (size_t i = prefix.size(); i < prefix.size() + digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  // Wider than five digits only when the index needs it.
  if (digits > 5 && name[prefix.size()] == '0') return -1;
  return n;
}

std::string prefixList(const std::vector<std::string>& prefixes) {
  std::string text;
  for (const std::string& p : prefixes) text += (text.empty() ? "" : ", ") + p;
  return text.empty() ? "no map" : text;
}

}  // namespace

std::string formatMapsManifest(const MapsManifest& m) {
  // The ordered type keeps the keys as inserted; the plain json type would sort them by name.
  nlohmann::ordered_json root;
  root["program"] = kProgramVistrel;
  root["version"] = kVersionDate;
  root["video"] = m.video;
  root["frames"] = m.frames;
  root["ended_early"] = m.endedEarly;
  root["maps"] = m.prefixes;
  // With the replace handler, a video name that is not valid UTF-8 gets replacement characters;
  // the default handler would throw.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool writeMapsManifest(const std::string& dir, const MapsManifest& manifest, std::string* err) {
  // The maps are renamed into place without a sync each; the manifest must
  // not reach the disk before them.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // syncfs flushes the whole file system that holds dir, so one call covers all the maps, however
  // many there are.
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

bool readMapsManifest(const std::string& dir, MapsManifest* manifest, ErrorOut err) {
  const std::string path = manifestPath(dir);
  std::string text;
  if (!readSmallFile(path, kMaxMapsManifestBytes, "manifest", &text, err)) return false;
  const auto damaged = [&](const std::string& what) {
    return err.fail(ErrorKind::kBadInput, path + " is damaged: " + what);
  };
  // The false turns exceptions off: text that does not parse comes back as a discarded value,
  // tested next.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return damaged("it is not a JSON object");
  const auto program = root.find("program");
  if (program == root.end() || !program->is_string() || *program != kProgramVistrel)
    return damaged("its program is not Vistrel");
  // Filled apart and moved out only at the end, so a damaged file leaves the caller's manifest as
  // it was.
  MapsManifest m;
  const auto frames = root.find("frames");
  // A number written as 12.0 is a float to the parser and is refused as well.
  if (frames == root.end() || !frames->is_number_integer() || frames->get<int64_t>() < 0)
    return damaged("its frames is not a whole number from 0");
  m.frames = frames->get<int64_t>();
  const auto maps = root.find("maps");
  if (maps == root.end() || !maps->is_array()) return damaged("its maps is not a list of prefixes");
  for (const nlohmann::json& prefix : *maps) {
    // A prefix begins a file name, so one with a slash could not match any map in the folder.
    if (!prefix.is_string() || prefix.get<std::string>().find('/') != std::string::npos)
      return damaged("its maps is not a list of prefixes");
    m.prefixes.push_back(prefix.get<std::string>());
  }
  // video and ended_early are optional: when missing or of another type they keep their defaults,
  // an empty name and false.
  const auto video = root.find("video");
  if (video != root.end() && video->is_string()) m.video = video->get<std::string>();
  const auto endedEarly = root.find("ended_early");
  if (endedEarly != root.end() && endedEarly->is_boolean()) m.endedEarly = endedEarly->get<bool>();
  *manifest = std::move(m);
  return true;
}

bool checkMapsFolder(const std::string& dir, const std::vector<std::string>& paths,
                     bool allowIncomplete, std::string* note, ErrorOut err) {
  // Tested before everything else and not lifted by allowIncomplete, since the maps may still
  // change while they are scored.
  if (folderClaimedElsewhere(dir))
    return err.fail(ErrorKind::kRefused, dir + " is still being written: another run holds " + dir +
                                             "/.vistrel.lock; wait for it to end");
  // Collects the one objection found; an empty message at the end means the folder passes.
  Status why;
  if (!exists(manifestPath(dir))) {
    if (!exists(dir + "/.vistrel.lock")) return true;
    const auto vistrels = [](const std::string& path) {
      const std::string name = std::filesystem::path(path).filename().string();
      for (const char* prefix : kVistrelMapPrefixes)
        if (frameIndexOf(name, prefix) >= 0) return true;
      return false;
    };
    // The lock alone is not enough to object: with no map named as a run names them, the maps are
    // taken to be another model's.
    if (std::none_of(paths.begin(), paths.end(), vistrels)) return true;
    why = {ErrorKind::kRefused, dir + " holds the maps of a run that did not finish (" +
                                    ".vistrel.lock but no " + kMapsManifestName +
                                    "): some may be an earlier run's"};
  } else if (MapsManifest m; readMapsManifest(dir, &m, &why)) {
    // Reached only with a readable manifest; otherwise readMapsManifest has already put its error
    // in why.
    for (const std::string& path : paths) {
      const std::string name = std::filesystem::path(path).filename().string();
      bool claimed = false;
      for (const std::string& prefix : m.prefixes) {
        const int64_t k = frameIndexOf(name, prefix);
        // With frames 100, sm_00099.png is claimed and sm_00100.png is not. The first prefix that
        // yields an index settles the matter, whichever way it goes.
        if (k >= 0) claimed = k < m.frames;
        if (k >= 0) break;
      }
      if (claimed) continue;
      why = {ErrorKind::kRefused, path + " is not a map of the run that wrote " +
                                      manifestPath(dir) + " (" + std::to_string(m.frames) +
                                      " frames of " + prefixList(m.prefixes) +
                                      "): another run's, to be removed"};
      // One stray map is enough, and the message names the first in the order of paths.
      break;
    }
  }
  if (why.message.empty()) return true;
  // why.kind is passed on, so a damaged manifest stays bad input and an unreadable one stays an
  // I/O error.
  if (!allowIncomplete)
    return err.fail(why.kind,
                    why.message + "; --allow-incomplete-maps scores the maps as they are");
  if (note) *note = why.message + "; its maps scored as they are (--allow-incomplete-maps)";
  return true;
}

}  // namespace vistrel
