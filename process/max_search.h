#pragma once

#include "core/image_buffer.h"
#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"

#include <QString>

// Whether the frame's R + G + B at (params.pointX, params.pointY) reaches params.maxLevel (a
// point outside the frame reads as 765); a qualifying value becomes the new maxLevel.
bool PointTest(const ImageBuffer& frame, KernelParams& params);

// "Maximum Search": walks the ticked, enabled entries of the left list with the picked point
// (pickedX, pickedY) and the running value starting at pickedLevel, ticks exactly the frames that
// reach the running value at their turn and unticks the others, leaves the last of them in the
// result buffer, and reports its name in a box under "Image with Maximum" and in status panel 2.
// Returns that name (empty when no frame qualified).
QString MaxSearchRun(MainState& state, RunHost& host);
