#pragma once

// Vistrel's saliency model of an installed Vistrel: link Vistrel::model
// (find_package(Vistrel)) and include <vistrel/model.h>. vistrel::Model gives
// every frame's cue maps and final saliency map, frame after frame, exactly as
// a run of the Vistrel program makes them.

#include "run/model.h"
