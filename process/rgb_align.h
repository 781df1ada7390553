#pragma once

#include "core/kernels.h"
#include "process/batch_ops.h"
#include "process/main_state.h"
#include "process/run_host.h"

// The four shifts of the RGB Alignment window, each within -100 .. 100. X counts to the right,
// Y upwards (as the window shows it).
struct RgbShifts {
    int redX = 0;
    int redY = 0;
    int blueX = 0;
    int blueY = 0;
};

// The shifts held within -100 .. 100, as the window's up-down controls hold them.
RgbShifts ClampShifts(const RgbShifts& shifts);

// The kernel's record: redShiftX = red X, redShiftY = -red Y (rows count downwards), the same
// for blue; no reference picture.
KernelParams RgbAlignParams(const RgbShifts& shifts);

// Moves the red and blue planes of the frame by the params' shifts against the green plane,
// into the result, which keeps its own size. Positions no plane reaches get 0; byte 3 is 0.
// Fails, with the result unchanged, when the frame or the result is empty, when params are
// missing, or when no position of the red or of the blue plane lands inside the result.
KernelStatus ShiftPlanes(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);

// "RGBAlign..." (preview on the current entry, applyToAll false) and "Apply to All..":
// PreviewCurrent or SaveStepsRun in transform mode with ShiftPlanes.
BatchResult DoRgbAlign(MainState& state, RunHost& host, const RgbShifts& shifts, bool applyToAll,
    const QString& outputName = {});
