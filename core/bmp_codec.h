#pragma once

#include "core/codec_base.h"

#include <cstddef>
#include <cstdint>

// What the header and colour table of an uncompressed BMP say about its rows.
struct BmpLayout {
    int width = 0;
    int height = 0; // rows, whichever way they run
    bool topDown = false;
    int bitsPerPixel = 0; // 1, 4, 8, 24 or 32
    std::uint64_t dataOffset = 0; // where the first row begins
    std::uint64_t stride = 0; // bytes of a row in the file, padding included
    std::uint32_t declaredFileSize = 0; // 0 when the header leaves it out
    std::uint8_t palette[256][4] = {}; // blue, green, red, 255
};

// The bytes at a BMP's start that hold every header and colour table ReadBmpLayout takes.
inline constexpr std::size_t kBmpHeadBytes = 14 + 124 + 256 * 4;

// Reads the layout from the first bytes of a file (up to kBmpHeadBytes). True only for the
// kinds decoded here to the same bytes as Qt's reader would give: uncompressed 1-bit (two
// colours), 4-bit and 8-bit palette, 24-bit and 32-bit pictures, bottom-up or top-down, with a
// 12-byte core or a 40, 64, 108 or 124-byte info header, whose rows begin after the header and
// table. Everything else (run lengths, bit fields, 16 bits, a 32-bit picture with an alpha mask,
// header lengths Qt's reader reads its own way, rows that overlap the table) is left to Qt.
bool ReadBmpLayout(const std::uint8_t* head, std::size_t size, BmpLayout& layout);

// Decodes a BMP held in memory, laid out as ReadBmpLayout found, into the 32-bit form (byte 3
// is 255). A declared size beyond the memory cap is "declared size too large" and rows that
// do not lie inside the data (or a file size field beyond the data) "truncated", both before
// any pixel is allocated. On failure the buffer's content is undefined.
IoStatus DecodeBmp(
    ImageBuffer& buffer, const BmpLayout& layout, const std::uint8_t* data, std::size_t size);

// True when the data begins as every BMP does ("BM").
bool IsBmpData(const std::uint8_t* data, std::size_t size);

// The size a BMP declares: its layout's when ReadBmpLayout takes it, else what Qt's reader
// sees in the header (a top-down picture has as many rows as its negated height says).
bool BmpDeclaredSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// The reader's entry. A BMP that ReadBmpLayout takes is decoded as DecodeBmp does; from a file
// its rows are read straight into the buffer (the file is never held in memory whole), after
// the check has seen the size the header declares: "truncated" for a file that shrinks while
// it is read, the system's text when it cannot be read. A run-length BMP (RLE8 or RLE4, either
// way up) is read whole and decoded here: pixels its stream leaves out are black, and data that
// ends before its end of picture (and before its last row is full) is "truncated", refused
// before the picture is allocated. Any other BMP goes to Qt's reader.
IoStatus ReadBmp(ImageBuffer& buffer, PictureInput& input);
