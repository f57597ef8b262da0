#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

// The file a maps folder holds once a run has written every map into it:
// DIR/maps.json, written last. A folder without it holds the maps of a run
// that did not complete (or was stopped), perhaps beside an earlier run's.
inline constexpr const char* kMapsManifestName = "maps.json";

// What a run wrote into its maps folder: for each prefix, the files
// PREFIX00000.png up to PREFIX of frames - 1 (mapFileName's form).
struct MapsManifest {
  std::string video;
  int64_t frames = 0;
  bool endedEarly = false;            // the stream ended before the frames it announced
  std::vector<std::string> prefixes;  // in the order a frame's maps are written
};

// The JSON text of a manifest: program, version, video, frames, ended_early,
// maps (the prefixes), two-space indented, with a final line break.
std::string formatMapsManifest(const MapsManifest& manifest);

// Flushes the maps in folder dir to the disk and then writes the manifest
// through a temporary file. False with err ("Cannot write DIR/maps.json:
// reason") when it cannot be written.
bool writeMapsManifest(const std::string& dir, const MapsManifest& manifest, std::string* err);

// Removes an earlier run's manifest from dir before a map is replaced, so
// that the folder no longer claims to be complete. Nothing there is fine.
// False with err ("Cannot remove DIR/maps.json: reason") otherwise.
bool removeMapsManifest(const std::string& dir, std::string* err);

}  // namespace vistrel
