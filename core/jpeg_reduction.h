#pragma once

// How much smaller the JPEG decoder reads a picture asked for at least a given size: plain
// arithmetic, so that the video encoder's module, which links no decoder, agrees with it.

// The eighths of each side the decoder keeps for a width x height picture asked for at least
// smallestWidth x smallestHeight (8: the whole picture; 0 x 0 asks for the whole picture). Only
// the reductions with the decoder's vector inverse transforms are taken: at 6/8 (6000 to 4500
// wide, for a 3840-wide video) a 24-megapixel camera frame decodes in 150 ms against 104 ms
// whole, more than the 20 ms it then saves in scaling; at 4/8 it takes 81 ms.
inline int JpegReduction(long long width, long long height, int smallestWidth, int smallestHeight)
{
    if (smallestWidth <= 0 && smallestHeight <= 0) return 8;
    for (const int n : { 1, 2, 4 })
        if ((width * n + 7) / 8 >= smallestWidth && (height * n + 7) / 8 >= smallestHeight)
            return n;
    return 8;
}

// The size the decoder gives a width x height picture asked for at least
// smallestWidth x smallestHeight (each side rounded up, as the decoder rounds it).
inline void JpegReducedSize(
    int width, int height, int smallestWidth, int smallestHeight, int& outWidth, int& outHeight)
{
    const int n = JpegReduction(width, height, smallestWidth, smallestHeight);
    outWidth = int((static_cast<long long>(width) * n + 7) / 8);
    outHeight = int((static_cast<long long>(height) * n + 7) / 8);
}
