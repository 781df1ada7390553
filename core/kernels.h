#pragma once

#include "core/image_buffer.h"

#include <cstdint>

#include <QString>

// The record handed unchanged to every kernel call of a run.
struct KernelParams {
    ImageBuffer reference;
    std::int32_t index = 0;
    std::int32_t factor = 0;
    std::int32_t offset = 0;
    std::int32_t minLevel = 0;
    std::int32_t minPixels = 0;
    std::int32_t marginLeft = 0;
    std::int32_t marginRight = 0;
    std::int32_t marginTop = 0;
    std::int32_t marginBottom = 0;
    std::int32_t cropWidth = 0;
    std::int32_t cropHeight = 0;
    std::int32_t redShiftX = 0;
    std::int32_t redShiftY = 0;
    std::int32_t blueShiftX = 0;
    std::int32_t blueShiftY = 0;
    std::int32_t pointX = 0;
    std::int32_t pointY = 0;
    std::int32_t maxLevel = 0;
    bool darkening = false;
};

class KernelContext;

// A per-frame operation of a run: (frame, result buffer, params) -> merged. The result buffer
// is changed in place; false means nothing was changed and the run treats the frame as
// failed. The context gives kernels the few things they need from the run around them (the
// merge threshold, status output, a pool to split rows over); it may be null.
using MergeKernel = bool (*)(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);

// What a kernel may ask of the run that calls it.
class KernelContext {
public:
    virtual ~KernelContext() = default;
    // The merge threshold T of the thresholded maximum.
    virtual int threshold() const { return 0; }
    // Status panel 1 text, followed by one round of pending input (the faded maximum).
    virtual void faderStatus(const char* /*pattern*/, int /*index*/, int /*amount*/) { }
    // Runs body(y0, y1) over the row bands of [0, rows), possibly on several threads.
    virtual void forRows(int rows, void (*body)(void*, int, int), void* data);
    // An OK box (used by the pair-table kernels for a reference of the wrong size).
    virtual void message(const QString& /*caption*/, const QString& /*text*/) { }
};

// The common checks: result in 32-bit form, frame of the same size, frame not empty.
bool SameSizeFrame(const ImageBuffer& frame, const ImageBuffer& result);

bool MergeMax(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
bool MergeMin(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
bool MergeAdd(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
bool MergeMaxLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
bool MergeMinLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
// Reads the threshold from the context (0 without one).
bool MergeMaxThreshold(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
// Faded maximum of the moving window: params.index is the frame's place in the window
// (0 = oldest), params.factor the window size N, params.darkening switches the fading on.
bool MergeMaxFaded(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);

// The row rule of a merge kernel that needs nothing but the threshold from its run, for
// merging a band of rows (rows x width pixels, contiguous) at a time: the same result as the
// kernel on whole pictures, band by band. Null for kernels that need more (faded maximum,
// pair tables).
using RowMerge
    = void (*)(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
RowMerge RowMergeFor(MergeKernel kernel);

// The darkening amount of the faded maximum for place i of a window of n frames.
int FadeAmount(int index, int windowSize);
