#pragma once

#include "core/image_buffer.h"
#include "core/picture_file.h"
#include "core/picture_status.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// The first image of a GIF, decoded row by row straight into the 32-bit form (byte 3 is 255),
// to the same bytes as Qt's reader gives: the transparent index of the graphic control
// extension before the image is black, indexes past the colour table are white (black with a
// transparent index), and the screen around the image is the global background colour (black
// with a transparent index or without a global table). Only GIFs whose screen sides are
// non-zero, whose first image lies inside the screen with some pixels and has a colour table,
// are taken here; everything else (and data that is not a GIF) is left to Qt: the functions
// return false having done nothing the caller keeps. When taken, the outcome is in status:
// "declared size too large" and (for data held whole) "truncated" before any pixel is
// allocated, "truncated" when the data ends before every pixel of the image, "damaged data"
// for other faults in the data. On failure the buffer's content is undefined.
bool DecodeGif(
    ImageBuffer& buffer, const std::uint8_t* data, std::size_t size, PictureStatus& status);

// Files up to this size are left to be read whole (DecodeGif then judges the data complete
// before allocating the picture); larger ones are read a chunk at a time.
inline constexpr std::size_t kGifStreamedFileBytes = std::size_t(256) << 10;

// As DecodeGif, for the named file larger than kGifStreamedFileBytes, read a chunk at a time
// (never held whole); check sees the screen's size before any pixel is allocated. The data is
// judged complete as it is decoded: one that ends before every pixel fails "truncated" once
// the picture is allocated. A file that cannot be opened or read gives the system's text.
bool LoadGifFile(ImageBuffer& buffer, const QString& name, const DeclaredSizeCheck& check,
    PictureStatus& status);
