#pragma once

// Running Vistrel on a video: the command line, the videos, and the frame
// loop that takes each frame through the cues, the fusion, the gaze images,
// the scores and the composition. May include every room below it (colour/,
// cues/, evaluation/, presentation/, readers/, results/); nothing below
// includes it, and vistrel-eval never does.
//  - cli.h            the command line into Settings, and the console's fixed
//                     texts (banner, usage, settings block).
//  - video_io.h       the input and output videos, the output file name.
//  - run_context.h    RunContext, what every frame of a run reads: settings,
//                     gaze samples and fixations, the cascades.
//  - frame_steps.h    one frame's steps: reading with the grey frame before
//                     it, cues, fusion, gaze images, scores, the output frame.
//  - frame_recorder.h what a run keeps of every frame: the pooled evaluation,
//                     the score table and the map files.
//  - progress.h       the progress lines.
//  - pipeline.h       the frame loop: frames read, processed on workers and
//                     written, recorded and reported in frame order; one
//                     worker is the plain loop.

#include "run/cli.h"
#include "run/frame_recorder.h"
#include "run/frame_steps.h"
#include "run/pipeline.h"
#include "run/progress.h"
#include "run/run_context.h"
#include "run/video_io.h"
