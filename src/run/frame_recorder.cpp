/*
 * Scores a processed frame and puts its maps on disk as PNG files. record feeds the pooled metric
 * and the score table first, then passes the maps one by one to writeMap, which remembers the
 * prefixes it has written. A failed map latches mapsFailed_, after which scoring goes on but map
 * writing stops. finishMaps belongs after the last record, since it builds the manifest from the
 * prefixes and the frame count gathered until then.
 */
#include "run/frame_recorder.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "results/atomic_file.h"
#include "results/maps_manifest.h"

namespace vistrel {

std::string mapFileName(const std::string& prefix, int frameIndex) {
  char number[32];
  // Prefix "sm_" and frame 7 give "sm_00007.png". The 5 is a minimum width, so frame 123456 keeps
  // its six digits.
  std::snprintf(number, sizeof number, "%05d", frameIndex);
  return prefix + number + ".png";
}

FrameRecorder::FrameRecorder(const std::string& mapsDir, bool withGaze, Metric& metric)
    : mapsDir_(mapsDir), withGaze_(withGaze), metric_(metric) {}

bool FrameRecorder::writeMap(const cv::Mat& map, const std::string& prefix, int k,
                             std::string* err) {
  // Returns true though nothing is written, so that only the call that hit the failure reports it
  // and later frames do not repeat the message.
  if (mapsFailed_) return true;
  if (!manifestRemoved_) {
    // The old manifest goes before the first map is replaced; left in place, it would describe
    // files that this run is overwriting.
    if (!removeMapsManifest(mapsDir_, err)) return mapsFailed_ = true, false;
    manifestRemoved_ = true;
  }
  const std::string path = mapsDir_ + "/" + mapFileName(prefix, k);
  // The temporary name keeps ".png", which tells the library the format.
  const std::string temporary = temporaryNameFor(path);
  bool written = false;
  try {
    written = cv::imwrite(temporary, map);
  } catch (const cv::Exception&) {
    written = false;
  }
  std::string renameError;
  if (written) written = commitTemporary(temporary, path, &renameError);
  if (!written) {
    std::remove(temporary.c_str());
    if (err) *err = "Map file cannot be written: " + path;
    mapsFailed_ = true;
    return false;
  }
  // Keeps first-written order without duplicates. "fixations_" and "density_" join only once a
  // frame has had a fixation map.
  if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end())
    prefixes_.push_back(prefix);
  return true;
}

bool FrameRecorder::finishMaps(const std::string& video, bool endedEarly, std::string* err) {
  if (mapsDir_.empty()) return true;
  MapsManifest m;
  m.video = video;
  m.frames = scores_.framesAdded();
  m.endedEarly = endedEarly;
  m.prefixes = prefixes_;
  return writeMapsManifest(mapsDir_, m, err);
}

bool FrameRecorder::record(int k, const FrameMaps& f, std::string* err) {
  metric_.calculateAUC(f.gaze.nGT, f.gaze.bwSM);
  scores_.add(k, f.scores);
  if (mapsDir_.empty()) return true;
  bool ok = writeMap(f.SM, "sm_", k, err);
  // The && skips the frame's remaining maps after a failure, so err keeps the message of the map
  // that failed.
  ok = ok && writeMap(f.cues.contrastMat, "contrast_", k, err);
  ok = ok && writeMap(f.cues.gaussianMat, "distribution_", k, err);
  ok = ok && writeMap(f.cues.facesMat, "faces_", k, err);
  ok = ok && writeMap(f.cues.movementMat, "motion_", k, err);
  if (withGaze_) ok = ok && writeMap(f.gaze.nGT, "gazemask_", k, err);
  if (withGaze_ && !f.fixationMap.empty()) {
    // Fixations are stored as 1, which would look black in the PNG; times 255 they become white.
    ok = ok && writeMap(f.fixationMap * 255, "fixations_", k, err);
    ok = ok && writeMap(f.density, "density_", k, err);
  }
  return ok;
}

}  // namespace vistrel
