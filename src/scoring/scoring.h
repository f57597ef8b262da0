#pragma once

// Scoring a video: a model's maps and a video's ground truth (fixation maps,
// a fixation table or a gaze folder) loaded through readers/, every frame
// scored with the maths of evaluation/ on threads, into a score table and run
// summary of results/, which also writes them. The top room of the evaluation
// library: it may include the three rooms below; nothing below includes it.
//  - video_scoring.h the ground-truth sources, scoreVideo, parallelFor.
//  - baselines.h     maps a model is compared with: the centre bias, the
//                    leave-one-video-out fixation prior, and the
//                    inter-observer scores of a frame.
//  - statistics.h    over videos: mean, std and t interval; paired
//                    comparisons (bootstrap interval of the mean difference,
//                    Wilcoxon signed-rank p, Holm's adjustment).

#include "scoring/baselines.h"
#include "scoring/statistics.h"
#include "scoring/video_scoring.h"
