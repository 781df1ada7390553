#pragma once

#include "core/codec_base.h"

#include <cstddef>
#include <cstdint>

// True when the data begins as a TIFF or BigTIFF does ("II" or "MM" and the version).
bool IsTiffData(const std::uint8_t* data, std::size_t size);

// Decodes the first page of a TIFF held in memory into the 32-bit form, to the same bytes as
// Qt's reader converted to premultiplied 32-bit (transparent pixels drawn over black, 16 bits
// reduced to 8). Grey, RGB and RGBA of 8 or 16 bits and 8-bit palettes go row by row (tile by
// tile) straight into the buffer; other kinds the library can render go through its RGBA
// interface into the buffer itself; the rest go to Qt's reader. A declared size beyond the
// memory cap fails before anything is allocated; data cut before a strip or the directory ends
// is "truncated", any other fault "damaged data". On failure the buffer's content is undefined.
IoStatus DecodeTiff(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// The reader's entry: the whole file read into memory and decoded as DecodeTiff does.
IoStatus ReadTiff(ImageBuffer& buffer, PictureInput& input);

// Makes the library's process-wide error and warning handlers silent (they print to standard
// error by default), for every user of the library in the process, Qt's TIFF plugin included.
// Done once when the engine is loaded; calling it again is harmless.
void SilenceTiffMessages();
