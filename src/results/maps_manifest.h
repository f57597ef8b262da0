#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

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

// The prefixes of the maps a Vistrel run writes (mapFileName's PREFIX).
inline constexpr const char* kVistrelMapPrefixes[] = {"sm_",        "contrast_", "distribution_",
                                                      "faces_",     "motion_",   "gazemask_",
                                                      "fixations_", "density_"};

// The largest manifest read: a manifest is a few hundred bytes.
inline constexpr int64_t kMaxMapsManifestBytes = int64_t{1} << 20;

// Reads DIR/maps.json. Returns false with err, one line: "Cannot read
// DIR/maps.json: reason" (I/O; not a regular file, larger than
// kMaxMapsManifestBytes) or "DIR/maps.json is damaged: what is wrong" (bad
// input: not JSON, not Vistrel's, frames not a whole number from 0, maps not
// a list of prefixes).
bool readMapsManifest(const std::string& dir, MapsManifest* manifest, ErrorOut err);

// Whether the maps at paths (map files of folder dir, listMapFiles's form) are
// those of one finished Vistrel run, as far as dir tells:
//  - a folder that another process still claims (folderClaimedElsewhere) is
//    refused: its maps are being written;
//  - with DIR/maps.json, every map must be one it claims: named PREFIX and
//    the frame index as the run names them (PREFIX00000.png), PREFIX among
//    its maps and the index below its frames; any other is another run's;
//  - without it, a folder a run claimed (it holds .vistrel.lock, which Vistrel
//    takes before its first map) whose maps include one named as Vistrel
//    names them (a prefix of kVistrelMapPrefixes, the index) holds the maps
//    of a run that did not finish, perhaps beside an earlier run's;
//  - other folders (no lock, no manifest: any model's maps) pass.
// Returns false with err, one line, for a folder still written, or for maps
// not vouched for (a map the manifest does not claim, no manifest, a damaged
// one) unless allowIncomplete, which fills note with the line instead.
bool checkMapsFolder(const std::string& dir, const std::vector<std::string>& paths,
                     bool allowIncomplete, std::string* note, ErrorOut err);

}  // namespace vistrel
