#pragma once

// Scoring a video: a model's maps and a video's ground truth (fixation maps,
// a fixation table or a gaze folder) loaded through readers/, every frame
// scored with the maths of evaluation/ on threads, the rows and summary handed
// to results/. The top room of the evaluation library: it may include the
// three rooms below; nothing below includes it.
//  - video_scoring.h the ground-truth sources, scoreVideo, writeVideoScores,
//                    parallelFor.

#include "scoring/video_scoring.h"
