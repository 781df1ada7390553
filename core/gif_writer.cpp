/*
 * Turns a picture in memory into a single-frame GIF appended to a byte array. libimagequant first
 * picks a palette and gives each pixel an index into it, then cgif compresses the indices and
 * hands its output back through a callback. The palette and indices are copied out of the
 * quantiser, so its objects are released before the encoder starts.
 */
#include "core/gif_writer.h"

#include <cgif.h>
#include <libimagequant.h>

#include <vector>

namespace {

// A non-zero return tells cgif that the write failed, so running out of memory here ends as an
// encoder failure.
int appendToByteArray(void* context, const uint8_t* data, const size_t count)
{
    // No exception may unwind through the encoder's C frames.
    try {
        static_cast<QByteArray*>(context)->append(
            reinterpret_cast<const char*>(data), qsizetype(count));
        return 0; // CGIF_OK
    } catch (...) {
        return -1;
    }
}

// The quantiser's objects, released whatever way the encoding leaves.
struct Quantiser {
    liq_attr* attr = liq_attr_create();
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    // Runs on the early failure returns too, so members not yet created are still null and
    // skipped.
    ~Quantiser()
    {
        if (result) liq_result_destroy(result);
        if (image) liq_image_destroy(image);
        if (attr) liq_attr_destroy(attr);
    }
};

} // namespace

IoStatus EncodeGif(const ImageBuffer& buffer, QByteArray& out)
{
    // The sizes are cast to 16 bits below, where 65536 would wrap to 0.
    if (buffer.width() > 65535 || buffer.height() > 65535)
        return IoStatus::failure(QStringLiteral("picture too large for GIF"));
    const std::size_t n = std::size_t(buffer.width()) * std::size_t(buffer.height());
    // The quantiser wants red, green, blue, alpha.
    std::vector<std::uint8_t> rgba(n * 4);
    const std::uint8_t* s = buffer.bits();
    for (std::size_t i = 0; i < n; ++i) {
        rgba[4 * i] = s[4 * i + 2];
        rgba[4 * i + 1] = s[4 * i + 1];
        rgba[4 * i + 2] = s[4 * i];
        rgba[4 * i + 3] = 255;
    }
    std::vector<std::uint8_t> indices(n);
    // Zeroed so that a one-colour picture, padded to two entries, gets black as its unused second.
    std::uint8_t palette[256 * 3] = {};
    int colours = 0;
    {
        Quantiser q;
        if (q.attr)
            q.image
                = liq_image_create_rgba(q.attr, rgba.data(), buffer.width(), buffer.height(), 0);
        if (!q.image || liq_image_quantize(q.image, q.attr, &q.result) != LIQ_OK)
            return IoStatus::failure(QStringLiteral("colour quantisation failed"));
        // Must precede the remapping, which is the step that applies the dithering.
        liq_set_dithering_level(q.result, 1.0f);
        if (liq_write_remapped_image(q.result, q.image, indices.data(), indices.size()) != LIQ_OK)
            return IoStatus::failure(QStringLiteral("colour quantisation failed"));
        const liq_palette* pal = liq_get_palette(q.result);
        colours = int(pal->count);
        for (int i = 0; i < colours; ++i) {
            palette[3 * i] = pal->entries[i].r;
            palette[3 * i + 1] = pal->entries[i].g;
            palette[3 * i + 2] = pal->entries[i].b;
        }
    }
    if (colours < 2) colours = 2; // GIF colour tables hold at least two entries
    CGIF_Config config {};
    config.pGlobalPalette = palette;
    config.numGlobalPaletteEntries = uint16_t(colours);
    config.width = uint16_t(buffer.width());
    config.height = uint16_t(buffer.height());
    config.pWriteFn = &appendToByteArray;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return IoStatus::failure(QStringLiteral("GIF encoder failed"));
    CGIF_FrameConfig frame {};
    frame.pImageData = indices.data();
    bool ok = cgif_addframe(gif, &frame) == 0;
    // Closing stands left of && so that it runs, and frees the encoder, even after a failed frame.
    ok = (cgif_close(gif) == 0) && ok;
    return ok ? IoStatus::success() : IoStatus::failure(QStringLiteral("GIF encoder failed"));
}
