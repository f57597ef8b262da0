/*
 * Builds the context that frames read, around one shared block of gaze data. The first constructor
 * lays that block out, and the second hands the same block to a context with other cascades. Each
 * context holds shared ownership of the block its references point into, while the settings are
 * only borrowed and must outlive every context.
 */
#include "run/run_context.h"

namespace vistrel {

std::shared_ptr<const RunContext::GazeData> RunContext::layOutGaze(const Settings& s,
                                                                   const VideoGeometry& video,
                                                                   std::vector<POI> ellipseList,
                                                                   bool scoreMetrics) {
  auto gaze = std::make_shared<GazeData>();
  gaze->ellipseList = std::move(ellipseList);
  const bool needed = scoreMetrics || !s.mapsDir.empty();
  // When a condition fails the optional stays empty, so readers must test fixations before use.
  if (hasGazeData(s) && needed && !video.frameSize.empty())
    gaze->fixations.emplace(gaze->ellipseList, video.frameCount, video.fps, video.frameSize);
  return gaze;
}

RunContext::RunContext(const Settings& settings, const VideoGeometry& video,
                       std::vector<POI> ellipseList, FaceCascades* cascades, bool scoreMetrics)
    : gaze_(layOutGaze(settings, video, std::move(ellipseList), scoreMetrics)),
      settings(settings),
      fps(video.fps),
      ellipseList(gaze_->ellipseList),
      cascades(cascades),
      scoreMetrics(scoreMetrics),
      gtSigmaPixels(settings.gtSigma > 0 ? settings.gtSigma
                                         : defaultGtSigma(video.frameSize.width)),
      fixations(gaze_->fixations) {}

// The references bind through this context's own gaze_, so they stay valid after run is destroyed.
RunContext::RunContext(const RunContext& run, FaceCascades* cascades)
    : gaze_(run.gaze_),
      settings(run.settings),
      fps(run.fps),
      ellipseList(gaze_->ellipseList),
      cascades(cascades),
      scoreMetrics(run.scoreMetrics),
      gtSigmaPixels(run.gtSigmaPixels),
      fixations(gaze_->fixations) {}

}  // namespace vistrel
