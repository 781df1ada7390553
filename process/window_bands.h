#pragma once

#include "core/image_buffer.h"

#include <vector>

// One window of a batch of consecutive windows: its result and the range of the batch's
// frames it holds.
struct BandWindow {
    ImageBuffer* result = nullptr; // sized like the window's frames
    int start = 0; // the window holds frames [start, end) of the batch; start is place 0
    int end = 0;
};

// Rows [y0, y1) of every window's faded maximum from a black start: each frame is folded into
// every window holding it with the darkening of its place in that window (FadeAmount(place,
// windowSize) with darkening, nothing without), frames in order. A null frame is an entry that
// is skipped but keeps its place. Every frame of a window must have its result's size; rows
// past a result's height are left alone. The bytes are those of MergeMaxFaded over each window
// in turn; the work differs only in order: one band of a frame is read once for all windows,
// and the bands of the results stay in cache while the frames go by.
void MergeWindowBands(const std::vector<const ImageBuffer*>& frames,
    const std::vector<BandWindow>& windows, int windowSize, bool darkening, int y0, int y1);

// Rows per band for pictures of the given width: a few rows, so that one band of a frame and
// the bands of a batch's results stay in a core's cache.
int WindowBandRows(int width);
