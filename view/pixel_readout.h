#pragma once

#include <QString>

class ImageBuffer;
struct SourceRecord;

struct PixelRgb {
    int r = 255;
    int g = 255;
    int b = 255;
};

// The red, green and blue bytes of a picture pixel; 255, 255, 255 outside the picture (the
// invalid colour with all bits set).
PixelRgb ReadPixel(const ImageBuffer& picture, int x, int y);

// The status readout of a pixel, filled into the string table's lngpixelreadout (built in:
// "X%4.4d/Y%4.4d - r%3.3d/g%3.3d/b%3.3d // h%3.3d/s%3.3d/v%3.3d // lum%3.3d") with x, y, the
// red, green and blue bytes, the hue, saturation and value of RgbToHsv and the mean level.
QString PixelReadoutText(int x, int y, PixelRgb colour);

// The frame a pixel of the result came from, as the readout names it: "from IMG_0123.JPG" (the
// file name part of the frame's name), or empty when the map holds no frame for that pixel or
// has another size than the result.
QString SourceReadoutText(const SourceRecord& sources, const ImageBuffer& result, int x, int y);
// The frame's full name, or empty.
QString SourceFrameAt(const SourceRecord& sources, const ImageBuffer& result, int x, int y);
