#pragma once

// The evaluation library of an installed Vistrel, for programs that score
// saliency maps: link Vistrel::evaluation (find_package(Vistrel)) and include
// <vistrel/evaluation.h>. It declares the seven standard metrics
// (vistrel::aucJudd, aucBorji, aucShuffled, nss, cc, sim, kld) with FrameRng,
// their seeded random source, and scoreFrame; fixation and density maps
// (vistrel::fixationMap, densityMap, VideoFixations); the pooled Metric; and
// scoring a whole video's maps (vistrel::scoreMaps, scoreVideo) with the run
// summaries they give (results/run_summary.h). Everything is in namespace
// vistrel; each header states what its functions take and assume.

#include "evaluation/evaluation.h"
#include "results/run_summary.h"
#include "scoring/video_scoring.h"
