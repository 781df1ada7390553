#pragma once

#include <QString>

class ImageBuffer;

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
