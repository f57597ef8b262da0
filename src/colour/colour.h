#pragma once

// Colour: the two colour-region cues of a frame (global contrast and the
// distribution of each colour around the centre), from the frame's Lab
// histogram to the 8-bit cue maps. May include simd/ and cue_blur.h; never
// run/, cues/, evaluation/ or presentation/, and takes the frame and the
// frame loop's workspace as parameters.
//  - pipeline.h      the data layout of one frame's colour pipeline, the
//                    workspace the frame loop owns, and the whole pipeline
//                    (runColourPipeline); the shared centre masks.
//  - lab.h           8-bit BGR to Lab, byte for byte as the library does it.
//  - histogram.h     calculateHistogram: every pixel into one of 4096 Lab
//                    bins cut from the frame's channel ranges (BinStatistics).
//  - palette.h       precomputeParameters: the frame's colours (Palette), the
//                    tables between bins and colours, their distances.
//  - moments.h       bilateralFiltering: per-colour position moments.
//  - shape_model.h   calculateProbability: the size-and-position model and
//                    each colour's probability under it.
//  - cue_rendering.h computeGlobalContrast, computeDistanceFromCenter: the
//                    per-colour values back onto pixels as 8-bit cue maps.
//  - colour_tables.h the constant tables of the Lab quantisation.
// channel_ranges.h, lab_kernel.h and palette_kernel.h hold the plain and
// vector forms of the kernels; only their own files and tests include them.

#include "colour/colour_tables.h"
#include "colour/cue_rendering.h"
#include "colour/histogram.h"
#include "colour/lab.h"
#include "colour/moments.h"
#include "colour/palette.h"
#include "colour/pipeline.h"
#include "colour/shape_model.h"
