// Reads one input as a JPEG band by band, as band-by-band merges do. The band height comes from
// the input's length, so one corpus tries many; a picture small enough is also decoded whole,
// and both reads must give the same bytes.
#include "core/image_buffer.h"
#include "core/jpeg_codec.h"
#include "core/jpeg_strips.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Larger pictures are only read through one band's buffer.
constexpr long long kComparedPixels = 1 << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!IsJpegData(data, size)) return -1;
    JpegStripReader reader;
    if (!reader.start(data, size)) return 0;
    const int width = reader.width();
    const int height = reader.height();
    if (width <= 0 || height <= 0) FuzzFailure("a started JPEG has no size");
    const int band = 1 + int(size % 17);
    const std::size_t rowBytes = std::size_t(width) * 4;
    const bool compared = (long long)width * height <= kComparedPixels;
    std::vector<std::uint8_t> rows(rowBytes * std::size_t(compared ? height : band));
    for (int y = 0; y < height; y += band) {
        const int count = std::min(band, height - y);
        std::uint8_t* out = rows.data() + (compared ? rowBytes * std::size_t(y) : 0);
        if (!reader.readRows(out, count)) return 0;
    }
    if (!reader.finish() || !compared) return 0;

    ImageBuffer whole;
    if (!DecodeJpeg(whole, data, size)) FuzzFailure("read band by band but refused whole");
    if (whole.width() != width || whole.height() != height
        || std::memcmp(whole.bits(), rows.data(), rows.size()) != 0)
        FuzzFailure("band and whole reads differ");
    return 0;
}
