#pragma once

// Presentation: what a user looks at, drawn from maps and scores the caller
// hands in. May include evaluation/ (the gaze map it displays), codecs/ and
// weights.h; never run/, colour/, cues/, readers/, results/ or scoring/, and
// computes no score of its own.
//  - label.h        captions: where they start and the white-on-black box
//                   (setLabel), the weights' caption.
//  - colour_map.h   heat maps: the library's colour maps of grey and BGR
//                   maps, byte for byte.
//  - gaze_display.h the display images of a frame's saliency and gaze (heat
//                   maps, the gaze map and its mask).
//  - composition.h  the output frame of each output type, composed from the
//                   display images and captioned with the weights.
//  - report.h       the report of a comparison of models: one offline HTML
//                   file, its strips and the tables (linked by vistrel-eval
//                   with the evaluation library).

#include "presentation/colour_map.h"
#include "presentation/composition.h"
#include "presentation/gaze_display.h"
#include "presentation/label.h"
#include "presentation/report.h"
