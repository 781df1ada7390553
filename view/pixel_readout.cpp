/*
 * Reads single pixels and turns them into status texts: a pixel's colour values, and the name of
 * the source frame it came from.
 */
#include "view/pixel_readout.h"

#include "process/source_map.h"

#include <QFileInfo>

#include "core/colour.h"
#include "core/image_buffer.h"
#include "lang/string_table.h"

PixelRgb ReadPixel(const ImageBuffer& picture, int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height() || !picture.bits())
        return {};
    // A pixel takes four bytes, stored blue, green, red, spare, hence the reversed order below.
    const std::uint8_t* p = picture.row(y) + std::size_t(x) * 4;
    return { p[2], p[1], p[0] };
}

QString PixelReadoutText(int x, int y, PixelRgb c)
{
    const Hsv hsv = RgbToHsv(c.r, c.g, c.b);
    return FormatNumbers(Str(StringKey::lngpixelreadout),
        { x, y, c.r, c.g, c.b, hsv.h, hsv.s, hsv.v, MeanLevel(c.r, c.g, c.b) });
}

QString SourceFrameAt(const SourceRecord& sources, const ImageBuffer& result, int x, int y)
{
    const SourceMap& map = sources.map;
    if (!map.matches(result) || x < 0 || y < 0 || x >= map.width() || y >= map.height()) return {};
    const int n = map.row(y)[x];
    // The map counts frames from 1, so 1 picks frames[0]; 0 or a number past the list gives an
    // empty name, which SourceReadoutText passes on as empty text.
    return n >= 1 && n <= sources.frames.size() ? sources.frames[n - 1] : QString();
}

QString SourceReadoutText(const SourceRecord& sources, const ImageBuffer& result, int x, int y)
{
    const QString frame = SourceFrameAt(sources, result, x, y);
    return frame.isEmpty() ? QString() : QStringLiteral("from ") + QFileInfo(frame).fileName();
}
