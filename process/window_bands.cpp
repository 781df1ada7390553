#include "process/window_bands.h"

#include "core/kernels.h"

#include <algorithm>
#include <cstdint>

void MergeWindowBands(const std::vector<const ImageBuffer*>& frames,
    const std::vector<BandWindow>& windows, int windowSize, bool darkening, int y0, int y1)
{
    // Each window's band is cut in chunks small enough that the chunks of every frame of the
    // batch stay in a core's cache while the windows take them in turn.
    constexpr std::size_t kChunk = 1024;
    struct Span {
        std::vector<const std::uint8_t*> frames; // the window's active frames, at the band
        std::vector<int> fades;
        std::uint8_t* result = nullptr;
        std::size_t bytes = 0;
    };
    std::vector<Span> spans;
    std::size_t longest = 0;
    for (const BandWindow& w : windows) {
        const int rows = std::min(y1, w.result->height()) - y0;
        if (rows <= 0) continue;
        Span span;
        span.result = w.result->row(y0);
        span.bytes = std::size_t(rows) * w.result->stride();
        for (int i = w.start; i < w.end; ++i) {
            const ImageBuffer* frame = frames[std::size_t(i)];
            if (!frame) continue;
            span.frames.push_back(frame->row(y0));
            span.fades.push_back(darkening ? FadeAmount(i - w.start, windowSize) : 0);
        }
        longest = std::max(longest, span.bytes);
        spans.push_back(std::move(span));
    }
    std::vector<const std::uint8_t*> at;
    for (std::size_t c = 0; c < longest; c += kChunk) {
        for (const Span& span : spans) {
            if (c >= span.bytes) continue;
            at.resize(span.frames.size());
            for (std::size_t j = 0; j < at.size(); ++j)
                at[j] = span.frames[j] + c;
            MaxFadedFold(at.data(), span.fades.data(), int(at.size()), span.result + c,
                std::min(kChunk, span.bytes - c));
        }
    }
}

int WindowBandRows(int width)
{
    constexpr int kBandBytes = 64 << 10;
    return std::max(1, kBandBytes / std::max(1, width * ImageBuffer::kBytesPerPixel));
}
