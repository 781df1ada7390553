#include "process/window_bands.h"

#include "core/kernels.h"

#include <algorithm>
#include <cstring>

void MergeWindowBands(const std::vector<const ImageBuffer*>& frames,
    const std::vector<BandWindow>& windows, int windowSize, bool darkening, int y0, int y1)
{
    int first = int(frames.size());
    int last = 0;
    for (const BandWindow& w : windows) {
        const int rows = std::min(y1, w.result->height()) - y0;
        if (rows <= 0) continue;
        std::memset(w.result->row(y0), 0, std::size_t(rows) * w.result->stride());
        first = std::min(first, w.start);
        last = std::max(last, w.end);
    }
    for (int i = first; i < last; ++i) {
        const ImageBuffer* frame = frames[std::size_t(i)];
        if (!frame) continue;
        for (const BandWindow& w : windows) {
            if (i < w.start || i >= w.end) continue;
            const int rows = std::min(y1, w.result->height()) - y0;
            if (rows <= 0) continue;
            const int fade = darkening ? FadeAmount(i - w.start, windowSize) : 0;
            MaxFadedRows(frame->row(y0), w.result->row(y0), w.result->width(), rows, fade);
        }
    }
}

int WindowBandRows(int width)
{
    constexpr int kBandBytes = 32 << 10;
    return std::max(1, kBandBytes / std::max(1, width * ImageBuffer::kBytesPerPixel));
}
