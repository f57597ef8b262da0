#pragma once

// Scoring maths: what a score is, and nothing about where maps or scores are
// kept. The lowest room of the evaluation library: it includes only the
// standard library and OpenCV's core and imgproc, and touches no file.
//  - gaze_sample.h      POI, one gaze sample (time, position in millionths of
//                       the frame, its file's colour tag).
//  - gaze_map.h         the gaze map and gaze mask of a frame as the output
//                       video shows them: discs per sample window, blurred;
//                       the discs themselves for whoever draws them again.
//  - ground_truth.h     fixation points (the disc centres), fixation maps,
//                       density maps (Gaussian in double, 8-bit), and
//                       VideoFixations, every frame's points computed once.
//  - saliency_metrics.h FrameRng (the per-frame seeded random streams), the
//                       seven standard metrics (8-bit, 16-bit or float
//                       maps), FrameScores and scoreFrame.
//  - metric.h           Metric, the pooled gaze/non-gaze histograms of a run
//                       and its global AUC and ROC plot (as an image).
// Rooms above: readers/ (files in), results/ (files out), scoring/ (a
// video's maps and ground truth scored on threads).

#include "evaluation/gaze_map.h"
#include "evaluation/gaze_sample.h"
#include "evaluation/ground_truth.h"
#include "evaluation/metric.h"
#include "evaluation/saliency_metrics.h"
