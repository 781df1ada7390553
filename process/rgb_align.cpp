/*
 * Shifts the red and blue planes of a picture against its green one, as a kernel for the preview
 * and batch runs. DoRgbAlign turns the window's shifts into kernel params and passes them with
 * ShiftPlanes to the run. ShiftPlanes has spanFor work out which frame pixels land inside the
 * result, then has copyPlane move one byte of each.
 */
#include "process/rgb_align.h"

#include "process/save_steps.h"

#include <algorithm>
#include <cstring>

namespace {

// The rows and columns of a frame plane moved by (dx, dy) that land inside the result.
struct Span {
    int x0, x1, y0, y1; // frame coordinates, end exclusive
    bool isEmpty() const { return x0 >= x1 || y0 >= y1; }
};

// Solves 0 <= x + dx < result width for the frame's own x, and likewise for y. With both widths
// 100, dx = 30 gives columns 0 to 70, dx = -30 gives 30 to 100, and dx = 100 gives an empty span.
Span spanFor(const ImageBuffer& frame, const ImageBuffer& result, long long dx, long long dy)
{
    const auto lo = [](long long d) { return int(std::max<long long>(0, -d)); };
    const auto hi = [](int frameSize, int resultSize, long long d) {
        return int(std::clamp<long long>(resultSize - d, 0, frameSize));
    };
    return { lo(dx), hi(frame.width(), result.width(), dx), lo(dy),
        hi(frame.height(), result.height(), dy) };
}

// A pixel takes 4 bytes, so both pointers step by 4 and the other planes stay untouched. Nothing
// is bounds-checked here: s must come from spanFor with the same dx and dy.
void copyPlane(
    const ImageBuffer& frame, ImageBuffer& result, int plane, const Span& s, int dx, int dy)
{
    for (int y = s.y0; y < s.y1; ++y) {
        const std::uint8_t* from = frame.row(y) + 4 * s.x0 + plane;
        std::uint8_t* to = result.row(y + dy) + 4 * (s.x0 + dx) + plane;
        for (int x = s.x0; x < s.x1; ++x, from += 4, to += 4)
            *to = *from;
    }
}

} // namespace

RgbShifts ClampShifts(const RgbShifts& s)
{
    const auto c = [](int v) { return std::clamp(v, -100, 100); };
    return { c(s.redX), c(s.redY), c(s.blueX), c(s.blueY) };
}

KernelParams RgbAlignParams(const RgbShifts& shifts)
{
    const RgbShifts s = ClampShifts(shifts);
    KernelParams params;
    params.redShiftX = s.redX;
    params.redShiftY = -s.redY;
    params.blueShiftX = s.blueX;
    params.blueShiftY = -s.blueY;
    return params;
}

KernelStatus ShiftPlanes(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* /*context*/)
{
    if (!params) return KernelStatus::failed(KernelFailure::NoReference);
    if (frame.isEmpty() || result.isEmpty()) return KernelStatus::failed(KernelFailure::EmptyFrame);
    const Span green = spanFor(frame, result, 0, 0);
    const Span red = spanFor(frame, result, params->redShiftX, params->redShiftY);
    const Span blue = spanFor(frame, result, params->blueShiftX, params->blueShiftY);
    if (red.isEmpty() || blue.isEmpty()) return KernelStatus::failed(KernelFailure::NothingToCopy);
    // The clear waits until the last check has passed, so a failed call leaves the result as it
    // was. Frame and result must be separate buffers, or this would wipe the source.
    std::memset(result.bits(), 0, result.byteCount());
    copyPlane(frame, result, 1, green, 0, 0);
    copyPlane(frame, result, 2, red, params->redShiftX, params->redShiftY);
    copyPlane(frame, result, 0, blue, params->blueShiftX, params->blueShiftY);
    return KernelStatus::success();
}

BatchResult DoRgbAlign(MainState& state, RunHost& host, const RgbShifts& shifts, bool applyToAll,
    const QString& outputName)
{
    if (state.runActive) return { BatchOutcome::Refused, std::nullopt };
    RunOptions options;
    options.kernel = &ShiftPlanes;
    options.params = RgbAlignParams(shifts);
    options.outputKind = SaveOutput::Alignment;
    return RunPreviewOrAll(state, host, std::move(options), applyToAll, outputName);
}
