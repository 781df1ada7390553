#include "core/grey16_png.h"

#include "core/codec_base.h"
#include "core/parallel.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The picture is packed in pieces of this many rows, each deflated on its own core and written
// as one IDAT chunk of a single zlib stream: a piece but the last ends on a byte boundary with
// an empty stored block (a sync flush), so the pieces simply follow one another.
constexpr int kPieceRows = 64;

void putBigEndian(char* at, std::uint32_t value)
{
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

// A PNG chunk's head: length and type.
void putChunkHead(char* at, const char* type, std::size_t length)
{
    putBigEndian(at, std::uint32_t(length));
    std::memcpy(at + 4, type, 4);
}

void appendChunk(QByteArray& png, const char* type, const char* data, std::size_t length)
{
    char head[8];
    putChunkHead(head, type, length);
    png.append(head, 8);
    png.append(data, qsizetype(length));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), length);
    char tail[4];
    putBigEndian(tail, std::uint32_t(crc));
    png.append(tail, 4);
}

struct Piece {
    QByteArray deflated; // the IDAT chunk's data (the first's begins with the zlib head)
    uLong crc = 0; // of the chunk's type and data, made on the piece's own thread
    uLong adler = 1; // of the piece's filtered rows alone
    std::size_t rawBytes = 0;
    bool ok = false;
};

// Rows [y0, y1) as PNG rows (samples big-endian), deflated by zlib with its
// run-length strategy at its fastest level: a map of a few numbers holds long runs of one
// number, which that strategy finds for the cost of a pass over the rows, and the noise of a
// night's map packs no better with a search for longer matches.
void deflatePiece(
    const std::uint16_t* samples, int width, int y0, int y1, bool first, bool last, Piece& piece)
{
    const std::size_t rowBytes = 1 + 2 * std::size_t(width);
    piece.rawBytes = rowBytes * std::size_t(y1 - y0);
    // A row where numbers repeat takes filter type Sub: each sample less the one before it
    // (bytes modulo 256), so a run of one number becomes a run of zeros that the run-length
    // search finds; a row of noise stays as it is (type None), which packs a little smaller. A
    // piece of noise (numbers that seldom repeat, as a camera night's map is) has no runs to
    // look for: Huffman codes alone pack it as small, faster.
    std::vector<char> subRows(std::size_t(y1 - y0));
    std::size_t repeats = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint16_t* in = samples + std::size_t(y) * std::size_t(width);
        int rowRepeats = 0;
        for (int x = 1; x < width; ++x)
            rowRepeats += in[x] == in[x - 1] ? 1 : 0;
        subRows[std::size_t(y - y0)] = rowRepeats >= width / 8;
        repeats += std::size_t(rowRepeats);
    }
    const bool noise = repeats < std::size_t(width) * std::size_t(y1 - y0) / 8;
    z_stream z {};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, noise ? Z_HUFFMAN_ONLY : Z_RLE) != Z_OK) return;
    // Room for the worst case, so one call per batch of rows never runs out of output.
    const int head = first ? 2 : 0;
    piece.deflated = QByteArray(
        qsizetype(deflateBound(&z, uLong(piece.rawBytes)) + 16 + head), Qt::Uninitialized);
    if (first) std::memcpy(piece.deflated.data(), "\x78\x01", 2); // 32 KiB window, fastest
    constexpr int kBatchRows = 8;
    std::vector<std::uint8_t> rows(rowBytes * kBatchRows);
    z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data() + head);
    z.avail_out = uInt(piece.deflated.size() - head);
    bool ok = true;
    for (int y = y0; ok && y < y1; y += kBatchRows) {
        const int count = std::min(kBatchRows, y1 - y);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* out = rows.data() + rowBytes * std::size_t(i);
            const std::uint16_t* in = samples + std::size_t(y + i) * std::size_t(width);
            const bool sub = subRows[std::size_t(y + i - y0)] != 0;
            out[0] = sub ? 1 : 0;
            out[1] = std::uint8_t(in[0] >> 8);
            out[2] = std::uint8_t(in[0]);
            if (sub) {
                // Byte by byte, as PNG filters are: no borrow from the low byte into the high.
                for (int x = 1; x < width; ++x) {
                    out[1 + 2 * x] = std::uint8_t((in[x] >> 8) - (in[x - 1] >> 8));
                    out[2 + 2 * x] = std::uint8_t(in[x] - in[x - 1]);
                }
            } else {
                for (int x = 1; x < width; ++x) {
                    out[1 + 2 * x] = std::uint8_t(in[x] >> 8);
                    out[2 + 2 * x] = std::uint8_t(in[x]);
                }
            }
        }
        const std::size_t bytes = rowBytes * std::size_t(count);
        piece.adler = adler32_z(piece.adler, rows.data(), bytes);
        z.next_in = rows.data();
        z.avail_in = uInt(bytes);
        const bool end = y + count >= y1;
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        ok = z.avail_in == 0 && (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR)
            && (!end || !last || status == Z_STREAM_END);
    }
    piece.deflated.resize(qsizetype(z.total_out) + head);
    piece.crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    piece.crc = crc32_z(piece.crc, reinterpret_cast<const Bytef*>(piece.deflated.constData()),
        std::size_t(piece.deflated.size()));
    piece.ok = ok;
    deflateEnd(&z);
}

} // namespace

QByteArray EncodeGrey16Png(const std::uint16_t* samples, int width, int height)
{
    if (!samples || width <= 0 || height <= 0) return {};
    QByteArray png;
    const IoStatus made = CatchingThrows([&] {
        const int pieces = (height + kPieceRows - 1) / kPieceRows;
        std::vector<Piece> packed(static_cast<std::size_t>(pieces));
        ForRowBands(height, pieces, [&](int y0, int y1) {
            // A piece belongs to the band its first row falls in.
            for (int p = (y0 + kPieceRows - 1) / kPieceRows; p * kPieceRows < y1; ++p) {
                // A thread's throw (an allocation) leaves its piece unpacked.
                (void)CatchingThrows([&] {
                    deflatePiece(samples, width, p * kPieceRows,
                        std::min(height, (p + 1) * kPieceRows), p == 0, p == pieces - 1,
                        packed[std::size_t(p)]);
                    return IoStatus::success();
                });
            }
        });
        std::size_t total = 64;
        for (const Piece& piece : packed) {
            if (!piece.ok) return IoStatus::failure(QStringLiteral("out of memory"));
            total += std::size_t(piece.deflated.size()) + 12 + 6;
        }
        png.reserve(qsizetype(total));
        png.append("\x89PNG\r\n\x1a\n", 8);
        char header[13] = {};
        putBigEndian(header, std::uint32_t(width));
        putBigEndian(header + 4, std::uint32_t(height));
        header[8] = 16; // bits a sample
        header[9] = 0; // grey; compression, filter method and interlace 0
        appendChunk(png, "IHDR", header, sizeof header);
        uLong adler = 1;
        for (int p = 0; p < pieces; ++p) {
            Piece& piece = packed[std::size_t(p)];
            adler = adler32_combine(adler, piece.adler, z_off_t(piece.rawBytes));
            uLong crc = piece.crc;
            char tail[4];
            const bool end = p == pieces - 1;
            if (end) {
                // The stream's check sum closes the last chunk.
                putBigEndian(tail, std::uint32_t(adler));
                crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(tail), 4), 4);
            }
            char head[8];
            putChunkHead(head, "IDAT", std::size_t(piece.deflated.size()) + (end ? 4 : 0));
            png.append(head, 8);
            png.append(piece.deflated);
            if (end) png.append(tail, 4);
            char check[4];
            putBigEndian(check, std::uint32_t(crc));
            png.append(check, 4);
            piece.deflated = QByteArray();
        }
        appendChunk(png, "IEND", "", 0);
        return IoStatus::success();
    });
    if (!made) return {};
    return png;
}
