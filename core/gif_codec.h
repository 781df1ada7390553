#pragma once

#include "core/codec_base.h"

#include <cstddef>
#include <cstdint>

// The first image of a GIF, decoded row by row straight into the 32-bit form (byte 3 is 255),
// to the same bytes as Qt's reader gives where it gives fixed ones: the transparent index of
// the graphic control extension before the image is black, indexes past the colour table are
// white (black with a transparent index), and the screen around the image is the global
// background colour (black with a transparent index, without a global table, or around an
// image with a local table, where Qt's reader leaves no fixed colour). An interlaced image's
// rows take their places in the four passes whatever its height (Qt's reader misplaces those
// of 3 and 4 rows). Only GIFs whose screen sides are non-zero, whose first image lies inside
// the screen with some pixels and has a colour table, are taken here; everything else (and data
// that is not a GIF) is left to Qt: the functions return false having done nothing the caller
// keeps. When taken, the outcome is in status: "declared size too large" and (for data held whole)
// "truncated" before any pixel is allocated, "truncated" when the data ends before every pixel of
// the image, "damaged data" for other faults in the data. On failure the buffer's content is
// undefined.
bool DecodeGif(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size, IoStatus& status);

// Files up to this size are left to be read whole (DecodeGif then judges the data complete
// before allocating the picture); larger ones are read a chunk at a time.
inline constexpr std::size_t kGifStreamedFileBytes = std::size_t(256) << 10;

// True when the data begins with a GIF signature ("GIF87a" or "GIF89a").
bool IsGifData(const std::uint8_t* data, std::size_t size);

// The reader's entry. A file larger than kGifStreamedFileBytes whose first image DecodeGif
// takes is read a chunk at a time (never held whole), after the check has seen the screen's
// size: its data is judged complete as it is decoded, so one that ends before every pixel
// fails "truncated" once the picture is allocated, and a file that cannot be read gives the
// system's text. Anything else is read whole and decoded by DecodeGif, or by Qt's reader for
// the GIFs DecodeGif leaves to it.
IoStatus ReadGif(ImageBuffer& buffer, PictureInput& input);
