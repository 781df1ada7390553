#include "core/png_codec.h"

#include "core/over_black.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace {

constexpr std::uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// Ancillary chunks that never change the pixels: skipped unread, so a file cannot make the
// library inflate text or profiles (their CRCs go unchecked, as for any chunk we ignore).
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                      "pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool ranOut = false; // the data ended before the library was done
    const char* reason = PictureReason::Damaged;
    std::vector<std::uint8_t> row; // one row as the library gives it, when not the frame's own

    ~PngReader()
    {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void readData(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->at) {
        reader->ranOut = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->data + reader->at, length);
    reader->at += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Whether the file is too short for the filtered rows its header declares, by the most deflate
// can expand its data (a 258-byte match in two bits: about 1032 to 1), with a margin for the
// stream's own overhead. A header whose colour type or depth is not valid is left to the
// library, which says it is damaged.
bool dataCannotHold(
    const std::uint8_t* data, std::size_t size, std::uint64_t width, std::uint64_t height)
{
    constexpr std::uint64_t kDeflateMostExpansion = 1032;
    constexpr std::uint64_t kMargin = 65536;
    const unsigned depth = data[24];
    unsigned channels = 0;
    switch (data[25]) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        channels = 1;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        return false;
    }
    if (depth == 0 || depth > 16) return false;
    // The caller has checked width x height against the memory cap: no product overflows.
    const std::uint64_t rowBytes = (width * channels * depth + 7) / 8 + 1; // with its filter byte
    return rowBytes * height > std::uint64_t(size) * kDeflateMostExpansion + kMargin;
}

// Pixels of B, G, R, A (8 bits) become opaque over black, in place.
void composeRow8(std::uint8_t* p, int count)
{
    for (int i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        p[0] = OverBlack8(p[0], a);
        p[1] = OverBlack8(p[1], a);
        p[2] = OverBlack8(p[2], a);
        p[3] = 0xFF;
    }
}

// Pixel i of a row of R, G, B, A (16 bits, big-endian) into the frame at out + i * step pixels.
void composeRow16(const std::uint8_t* in, int count, std::uint8_t* out, int step)
{
    for (int i = 0; i < count; ++i, in += 8, out += 4 * step) {
        const unsigned a = unsigned(in[6]) << 8 | in[7];
        out[0] = OverBlack16(unsigned(in[4]) << 8 | in[5], a);
        out[1] = OverBlack16(unsigned(in[2]) << 8 | in[3], a);
        out[2] = OverBlack16(unsigned(in[0]) << 8 | in[1], a);
        out[3] = 0xFF;
    }
}

// The library's part: header, settings and rows. No object with a destructor lives in this
// frame, which the library leaves by longjmp on any fault.
bool readPng(PngReader& r, ImageBuffer& buffer)
{
    if (setjmp(png_jmpbuf(r.png))) return false;
    // The header was checked against the cap already; these are the library's own guard.
    const auto side = png_uint_32(std::min<std::size_t>(0x7fffffffu, MaxPictureBytes() / 4));
    png_set_user_limits(r.png, side, side);
    png_set_chunk_cache_max(r.png, 64);
    png_set_chunk_malloc_max(r.png, 8u << 20);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(
        r.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
    png_read_info(r.png, r.info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const bool hasAlpha
        = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    const bool wide = depth == 16;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(r.png);
    if (!hasAlpha) png_set_filler(r.png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (!wide) png_set_bgr(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != std::size_t(width) * (wide ? 8 : 4)) return false;

    if (!buffer.resize(int(width), int(height))) {
        r.reason = PictureReason::OutOfMemory;
        return false;
    }
    // 8-bit rows land in the frame's own rows; 16-bit ones pass through one row of their own.
    if (wide || interlace != PNG_INTERLACE_NONE) r.row.resize(std::size_t(width) * (wide ? 8 : 4));
    const int w = int(width);
    const int h = int(height);
    if (interlace == PNG_INTERLACE_NONE) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = buffer.row(y);
            if (wide) {
                png_read_row(r.png, r.row.data(), nullptr);
                composeRow16(r.row.data(), w, out, 1);
            } else {
                png_read_row(r.png, out, nullptr);
                if (hasAlpha) composeRow8(out, w);
            }
        }
    } else {
        // Each pass is a small picture of its own; its pixels go straight to their places.
        for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
            const int columns = int(PNG_PASS_COLS(width, pass));
            const int rows = int(PNG_PASS_ROWS(height, pass));
            if (columns == 0 || rows == 0) continue;
            const int step = 1 << PNG_PASS_COL_SHIFT(pass);
            const int x0 = int(PNG_PASS_START_COL(pass));
            for (int i = 0; i < rows; ++i) {
                png_read_row(r.png, r.row.data(), nullptr);
                std::uint8_t* out = buffer.row(int(PNG_ROW_FROM_PASS_ROW(i, pass))) + 4 * x0;
                if (wide) {
                    composeRow16(r.row.data(), columns, out, step);
                    continue;
                }
                if (hasAlpha) composeRow8(r.row.data(), columns);
                for (int x = 0; x < columns; ++x)
                    std::memcpy(out + 4 * std::size_t(x) * std::size_t(step), &r.row[4 * x], 4);
            }
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

} // namespace

bool IsPngData(const std::uint8_t* data, std::size_t size)
{
    return data && size >= sizeof kSignature
        && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

IoStatus DecodePng(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size)
{
    // The header must come first: its size is checked before the library sees anything.
    if (size < 33) return PictureFailure(PictureReason::Truncated);
    if (std::memcmp(data + 12, "IHDR", 4) != 0) return PictureFailure(PictureReason::Damaged);
    const std::uint32_t width = bigEndian32(data + 16);
    const std::uint32_t height = bigEndian32(data + 20);
    if (width == 0 || height == 0) return PictureFailure(PictureReason::Damaged);
    if (!FitsInMemory(width, height)) return PictureFailure(PictureReason::TooLarge);
    if (dataCannotHold(data, size, width, height)) return PictureFailure(PictureReason::Truncated);

    PngReader r;
    r.data = data;
    r.size = size;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) return PictureFailure(PictureReason::OutOfMemory);
    png_set_read_fn(r.png, &r, readData);
    if (!readPng(r, buffer)) return PictureFailure(r.ranOut ? PictureReason::Truncated : r.reason);
    return IoStatus::success();
}

IoStatus ReadPng(ImageBuffer& buffer, PictureInput& input)
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const IoStatus read = input.whole(data, size);
    return read ? DecodePng(buffer, data, size) : read;
}
