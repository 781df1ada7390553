#include "core/bmp_codec.h"

#include "core/qt_codec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

std::uint32_t little32(const std::uint8_t* d)
{
    return std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16
        | std::uint32_t(d[3]) << 24;
}

std::uint16_t little16(const std::uint8_t* d)
{
    return std::uint16_t(d[0] | d[1] << 8);
}

// Where a BMP's rows come from: the bytes in memory, or an open file read a chunk at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Makes count bytes at offset readable: a pointer to them, or null with the reason in
    // status. spare, when given, is storage of count bytes the source may read them into.
    virtual const std::uint8_t* read(
        std::uint64_t offset, std::size_t count, std::uint8_t* spare, IoStatus& status)
        = 0;
};

class MemorySource final : public RowSource {
public:
    explicit MemorySource(const std::uint8_t* data)
        : m_data(data)
    {
    }
    // The caller has checked that the rows lie inside the data.
    const std::uint8_t* read(std::uint64_t offset, std::size_t, std::uint8_t*, IoStatus&) override
    {
        return m_data + offset;
    }

private:
    const std::uint8_t* m_data;
};

class FileSource final : public RowSource {
public:
    explicit FileSource(int fd)
        : m_fd(fd)
    {
    }
    const std::uint8_t* read(
        std::uint64_t offset, std::size_t count, std::uint8_t* spare, IoStatus& status) override
    {
        if (!spare) {
            if (count > m_capacity) {
                m_chunk.reset(new (std::nothrow) std::uint8_t[count]);
                m_capacity = m_chunk ? count : 0;
                if (!m_chunk) {
                    status = PictureFailure(PictureReason::OutOfMemory);
                    return nullptr;
                }
            }
            spare = m_chunk.get();
        }
        const qint64 got = ReadAt(m_fd, offset, spare, count);
        if (got < 0) {
            status = SystemFailure(errno);
            return nullptr;
        }
        // The file shrank since its size was taken.
        if (std::size_t(got) != count) {
            status = PictureFailure(PictureReason::Truncated);
            return nullptr;
        }
        return spare;
    }

private:
    int m_fd;
    std::unique_ptr<std::uint8_t[]> m_chunk;
    std::size_t m_capacity = 0;
};

// Turns a row of the file into a row of 32-bit pixels. Pixels are written from the row's end,
// each after its source bytes are read, so the row may be converted where it was read (the
// source at the start of the destination row: a file row is never longer than a frame row).
void convertRow(const BmpLayout& layout, const std::uint8_t* src, std::uint8_t* dst)
{
    const auto put = [dst](int x, const std::uint8_t* colour) {
        std::memcpy(dst + 4 * std::size_t(x), colour, 4);
    };
    const auto& palette = layout.palette;
    switch (layout.bitsPerPixel) {
    case 1:
        for (int x = layout.width - 1; x >= 0; --x)
            put(x, palette[(src[x >> 3] >> (7 - (x & 7))) & 1]);
        break;
    case 4:
        for (int x = layout.width - 1; x >= 0; --x)
            put(x, palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
        break;
    case 8:
        for (int x = layout.width - 1; x >= 0; --x)
            put(x, palette[src[x]]);
        break;
    case 24:
        for (int x = layout.width - 1; x >= 0; --x) {
            const std::uint8_t* s = src + 3 * std::size_t(x);
            const std::uint8_t pixel[4] = { s[0], s[1], s[2], 255 };
            put(x, pixel);
        }
        break;
    default: // 32: the fourth byte is not alpha without a mask that says so
        for (int x = layout.width - 1; x >= 0; --x) {
            const std::uint8_t* s = src + 4 * std::size_t(x);
            const std::uint8_t pixel[4] = { s[0], s[1], s[2], 255 };
            put(x, pixel);
        }
        break;
    }
}

// The checks Qt's path makes before decoding, in its order: a declared size beyond the cap
// (Qt's reader declares no size for a top-down picture), rows outside the file.
IoStatus checkBeforeDecoding(const BmpLayout& layout, std::uint64_t fileSize)
{
    if (!layout.topDown && !FitsInMemory(layout.width, layout.height))
        return PictureFailure(PictureReason::TooLarge);
    const bool cut = (layout.declaredFileSize != 0 && layout.declaredFileSize > fileSize)
        || layout.dataOffset >= fileSize
        || std::uint64_t(layout.height) > (fileSize - layout.dataOffset) / layout.stride;
    if (cut) return PictureFailure(PictureReason::Truncated);
    if (!FitsInMemory(layout.width, layout.height)) return PictureFailure(PictureReason::TooLarge);
    return IoStatus::success();
}

IoStatus decodeRows(
    ImageBuffer& buffer, const BmpLayout& layout, std::uint64_t fileSize, RowSource& source)
{
    IoStatus status = checkBeforeDecoding(layout, fileSize);
    if (!status) return status;
    if (!buffer.resize(layout.width, layout.height))
        return PictureFailure(PictureReason::OutOfMemory);
    constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
    const auto stride = std::size_t(layout.stride);
    // Rows longer than a chunk are read into their own frame row and converted there.
    const bool inPlace = stride > kChunkBytes;
    const int rowsPerChunk = inPlace ? 1 : int(kChunkBytes / stride);
    for (int first = 0; first < layout.height; first += rowsPerChunk) {
        const int rows = std::min(rowsPerChunk, layout.height - first);
        const auto rowAt
            = [&](int r) { return buffer.row(layout.topDown ? r : layout.height - 1 - r); };
        const std::uint8_t* chunk = source.read(layout.dataOffset + std::uint64_t(first) * stride,
            std::size_t(rows) * stride, inPlace ? rowAt(first) : nullptr, status);
        if (!chunk) return status;
        for (int i = 0; i < rows; ++i)
            convertRow(layout, chunk + std::size_t(i) * stride, rowAt(first + i));
    }
    return IoStatus::success();
}

} // namespace

namespace {

constexpr std::uint32_t kRunLength8 = 1;
constexpr std::uint32_t kRunLength4 = 2;

// The layout of an uncompressed BMP, or (runLength) of an 8-bit RLE8 or 4-bit RLE4 one, as
// ReadBmpLayout describes it; a run-length picture's data begins after its table whatever
// its offset says, as Qt's reader takes it.
bool readLayout(const std::uint8_t* head, std::size_t size, BmpLayout& layout, bool runLength)
{
    if (!head || size < 18 || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint32_t header = little32(head + 14);
    qint64 width, height;
    int planes, bits;
    std::uint32_t compression = 0, coloursUsed = 0;
    int entryBytes = 4;
    if (header == 40 || header == 64 || header == 108 || header == 124) {
        if (size < 14 + std::size_t(header < 108 ? 40 : 70)) return false;
        width = qint32(little32(head + 18));
        height = qint32(little32(head + 22));
        planes = little16(head + 26);
        bits = little16(head + 28);
        compression = little32(head + 30);
        coloursUsed = little32(head + 46);
        // With an alpha mask Qt's reader takes the fourth byte of a 32-bit pixel as alpha.
        if (header >= 108 && bits == 32 && little32(head + 66) != 0) return false;
    } else if (header == 12) {
        if (size < 26) return false;
        width = qint16(little16(head + 18));
        height = qint16(little16(head + 20));
        planes = little16(head + 22);
        bits = little16(head + 24);
        entryBytes = 3;
    } else {
        return false; // read by Qt's reader as a core header with its own idea of its length
    }
    const bool compressionTaken = runLength
        ? (compression == kRunLength8 && bits == 8) || (compression == kRunLength4 && bits == 4)
        : compression == 0;
    if (planes != 1 || !compressionTaken || width <= 0 || height == 0 || height == INT_MIN)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    const qint64 rows = height < 0 ? -height : height;
    // Qt's reader refuses larger pictures, and counts row bytes in an int.
    if (width * rows > qint64(16384) * 16384 || width * bits + 31 > INT_MAX) return false;
    std::size_t tableEnd = 14 + header;
    if (bits <= 8) {
        const std::uint32_t colours = coloursUsed ? coloursUsed : 1u << bits;
        if (colours < 1 || colours > 256 || (bits == 1 && colours != 2)) return false;
        const std::uint8_t* table = head + tableEnd;
        tableEnd += colours * std::size_t(entryBytes);
        if (tableEnd > size) return false;
        // An index past the table is black, as Qt's conversion makes it.
        std::memset(layout.palette, 0, sizeof layout.palette);
        for (std::uint32_t i = 0; i < colours; ++i)
            std::memcpy(layout.palette[i], table + i * std::size_t(entryBytes), 3);
        for (auto& colour : layout.palette)
            colour[3] = 255;
    }
    layout.dataOffset = little32(head + 10);
    // Rows that begin inside the header or table are read by Qt's reader from the table's end.
    if (layout.dataOffset < tableEnd) {
        if (!runLength) return false;
        layout.dataOffset = tableEnd;
    }
    layout.width = int(width);
    layout.height = int(rows);
    layout.topDown = height < 0;
    layout.bitsPerPixel = bits;
    layout.stride = (std::uint64_t(width) * std::uint64_t(bits) + 31) / 32 * 4;
    layout.declaredFileSize = little32(head + 2);
    return true;
}

// Follows a run-length stream of a picture laid out as layout, drawing its pixels into out
// when given (a pixel past a row's end is dropped, as Qt's reader drops it). True when the
// stream is whole: it reaches its end of picture, or its rows run out, or its data ends with
// the last row full; false when the data ends before.
bool followRuns(const BmpLayout& layout, const std::uint8_t* d, std::size_t n, ImageBuffer* out)
{
    const bool four = layout.bitsPerPixel == 4;
    std::uint32_t* row = nullptr;
    int line = 0; // rows of the stream done, from its first
    int x = 0;
    const auto startRow = [&] {
        if (out && line < layout.height)
            row = reinterpret_cast<std::uint32_t*>(
                out->row(layout.topDown ? line : layout.height - 1 - line));
    };
    const auto put = [&](unsigned index) {
        if (row && x < layout.width) std::memcpy(row + x, layout.palette[index], 4);
        ++x;
    };
    startRow();
    std::size_t i = 0;
    while (line < layout.height) {
        // A stream may stop once its last row is full, without the marks that would end it.
        if (n - i < 2) return line == layout.height - 1 && x >= layout.width;
        const unsigned count = d[i];
        const unsigned value = d[i + 1];
        i += 2;
        if (count > 0) { // a run of one index (two, alternating, in four bits)
            for (unsigned k = 0; k < count && x < layout.width; ++k)
                put(four ? (k & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++line;
            startRow();
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // a jump right and down
            if (n - i < 2) return false;
            x = std::min(x + int(d[i]), layout.width);
            line += d[i + 1];
            i += 2;
            startRow();
        } else { // value indexes as they are, padded to a whole 16-bit word
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (n - i < bytes) return false;
            for (unsigned k = 0; k < value && x < layout.width; ++k)
                put(four ? (k & 1 ? d[i + k / 2] & 15 : d[i + k / 2] >> 4) : d[i + k]);
            i = std::min(n, i + (bytes + 1) / 2 * 2);
        }
    }
    return true;
}

// A run-length BMP held in memory: refused before anything is allocated when its declared size
// is beyond the cap, or when its data ends before its end of picture (Qt's reader would hand
// back the rows it got, of a picture as large as the header says); pixels the stream leaves
// out are black.
IoStatus decodeRunLength(
    ImageBuffer& buffer, const BmpLayout& layout, const std::uint8_t* data, std::size_t size)
{
    if (!FitsInMemory(layout.width, layout.height)) return PictureFailure(PictureReason::TooLarge);
    const bool cut = (layout.declaredFileSize != 0 && layout.declaredFileSize > size)
        || layout.dataOffset >= size;
    const std::uint8_t* stream = data + layout.dataOffset;
    const std::size_t streamSize = cut ? 0 : size - std::size_t(layout.dataOffset);
    if (cut || !followRuns(layout, stream, streamSize, nullptr))
        return PictureFailure(PictureReason::Truncated);
    if (!buffer.resize(layout.width, layout.height))
        return PictureFailure(PictureReason::OutOfMemory);
    auto* pixels = reinterpret_cast<std::uint32_t*>(buffer.bits());
    std::fill(pixels, pixels + std::size_t(layout.width) * std::size_t(layout.height), kBlack);
    followRuns(layout, stream, streamSize, &buffer);
    return IoStatus::success();
}

} // namespace

bool ReadBmpLayout(const std::uint8_t* head, std::size_t size, BmpLayout& layout)
{
    return readLayout(head, size, layout, false);
}

IoStatus DecodeBmp(
    ImageBuffer& buffer, const BmpLayout& layout, const std::uint8_t* data, std::size_t size)
{
    MemorySource source(data);
    return decodeRows(buffer, layout, size, source);
}

bool IsBmpData(const std::uint8_t* data, std::size_t size)
{
    return data && size >= 2 && data[0] == 'B' && data[1] == 'M';
}

bool BmpDeclaredSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    if (!IsBmpData(data, size)) return false;
    if (BmpLayout layout; ReadBmpLayout(data, size, layout)) {
        width = layout.width;
        height = layout.height;
        return width > 0 && height > 0;
    }
    QSize declared = QtReaderSize(data, size);
    // A top-down BMP's header holds its height negated; the picture has as many rows.
    if (declared.height() < 0) declared.setHeight(-declared.height());
    if (!declared.isValid() || declared.isEmpty()) return false;
    width = declared.width();
    height = declared.height();
    return true;
}

IoStatus ReadBmp(ImageBuffer& buffer, PictureInput& input)
{
    BmpLayout layout;
    if (readLayout(input.head(), input.headSize(), layout, true)) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        const IoStatus read = input.whole(data, size);
        return read ? decodeRunLength(buffer, layout, data, size) : read;
    }
    if (!ReadBmpLayout(input.head(), input.headSize(), layout)) return ReadWithQt(buffer, input);
    if (!input.file()) return DecodeBmp(buffer, layout, input.head(), input.headSize());
    const IoStatus checked = input.checkDeclared(layout.width, layout.height);
    if (!checked) return checked;
    FileSource source(input.file()->fd());
    return decodeRows(buffer, layout, input.size(), source);
}
