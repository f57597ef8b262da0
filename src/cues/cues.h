#pragma once

// Cues: the face cue and the motion cue of a frame, each an 8-bit map of the
// frame's size. May include simd/ and cue_blur.h; never run/, colour/,
// evaluation/ or presentation/, and takes frames (and the loaded cascades)
// as parameters.
//  - faces.h          the cascade files and where they are looked for,
//                     loading them (FaceCascades), detectFaces: the face and
//                     feature ellipses drawn from every detection.
//  - cascade_engine.h the face cue's own evaluation of Haar cascades, with the
//                     library's rectangles bit for bit.
//  - motion.h         detectMotion: the flow between two grey frames drawn as
//                     filled ellipses on a grid.
// cascade_kernel.h is the engine's inner loop, plain and AVX2; only the
// engine's files include it.

#include "cues/cascade_engine.h"
#include "cues/faces.h"
#include "cues/motion.h"
