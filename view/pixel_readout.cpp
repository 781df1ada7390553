#include "view/pixel_readout.h"

#include "core/colour.h"
#include "core/image_buffer.h"

PixelRgb ReadPixel(const ImageBuffer& picture, int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height() || !picture.bits())
        return {};
    const std::uint8_t* p = picture.row(y) + std::size_t(x) * 4;
    return { p[2], p[1], p[0] };
}

QString PixelReadoutText(int x, int y, PixelRgb c)
{
    const Hsv hsv = RgbToHsv(c.r, c.g, c.b);
    return QString::asprintf(
        "X%4.4d/Y%4.4d - r%3.3d/g%3.3d/b%3.3d // h%3.3d/s%3.3d/v%3.3d // lum%3.3d", x, y, c.r, c.g,
        c.b, hsv.h, hsv.s, hsv.v, MeanLevel(c.r, c.g, c.b));
}
