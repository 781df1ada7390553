#pragma once

#include "core/codec_base.h"

#include <cstddef>
#include <cstdint>

// True when the data begins with the PNG signature.
bool IsPngData(const std::uint8_t* data, std::size_t size);

// Decodes a PNG held in memory into the 32-bit form, row by row straight into the buffer's rows
// (an interlaced picture pass by pass into the same rows): every colour type and depth, 16 bits
// reduced to 8 and transparent pixels drawn over black, to the same bytes as Qt's reader
// converted to premultiplied 32-bit. A declared size beyond the memory cap fails before
// anything is allocated, and so does one whose rows the file is too short to hold at deflate's
// most expansion (about 1032 to 1), as "truncated"; data that ends early is "truncated" too,
// any other fault "damaged data".
// On failure the buffer's content is undefined. The library prints nothing.
IoStatus DecodePng(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// The reader's entry: the whole file read into memory and decoded as DecodePng does.
IoStatus ReadPng(ImageBuffer& buffer, PictureInput& input);
