#include "core/grey16_png.h"

#include "core/codec_base.h"
#include "core/parallel.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each piece but the last ends on a byte boundary with an empty stored block (a sync flush), so
// the pieces simply follow one another.
constexpr int kPieceRows = Grey16PngPieces::kPieceRows;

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

// The rows of a piece (rowCount rows from samples on) as PNG rows (samples big-endian),
// deflated by zlib with its run-length strategy at its fastest level: a map of a few numbers
// holds long runs of one number, which that strategy finds for the cost of a pass over the rows,
// and the noise of a night's map packs no better with a search for longer matches.
void deflatePiece(
    const std::uint16_t* samples, int width, int rowCount, bool first, bool last, auto& piece)
{
    const std::size_t rowBytes = 1 + 2 * std::size_t(width);
    piece.rawBytes = rowBytes * std::size_t(rowCount);
    // A row where numbers repeat takes filter type Sub: each sample less the one before it
    // (bytes modulo 256), so a run of one number becomes a run of zeros that the run-length
    // search finds; a row of noise stays as it is (type None), which packs a little smaller. A
    // piece of noise (numbers that seldom repeat, as a camera night's map is) has no runs to
    // look for: Huffman codes alone pack it as small, faster.
    std::vector<char> subRows(static_cast<std::size_t>(rowCount));
    std::size_t repeats = 0;
    for (int y = 0; y < rowCount; ++y) {
        const std::uint16_t* in = samples + std::size_t(y) * std::size_t(width);
        int rowRepeats = 0;
        for (int x = 1; x < width; ++x)
            rowRepeats += in[x] == in[x - 1] ? 1 : 0;
        subRows[std::size_t(y)] = rowRepeats >= width / 8;
        repeats += std::size_t(rowRepeats);
    }
    const bool noise = repeats < std::size_t(width) * std::size_t(rowCount) / 8;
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
    for (int y = 0; ok && y < rowCount; y += kBatchRows) {
        const int count = std::min(kBatchRows, rowCount - y);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* out = rows.data() + rowBytes * std::size_t(i);
            const std::uint16_t* in = samples + std::size_t(y + i) * std::size_t(width);
            const bool sub = subRows[std::size_t(y + i)] != 0;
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
        piece.adler = std::uint32_t(adler32_z(piece.adler, rows.data(), bytes));
        z.next_in = rows.data();
        z.avail_in = uInt(bytes);
        const bool end = y + count >= rowCount;
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        ok = z.avail_in == 0 && (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR)
            && (!end || !last || status == Z_STREAM_END);
    }
    piece.deflated.resize(qsizetype(z.total_out) + head);
    // Pieces packed while a run goes on are all held until the file is made: only their bytes.
    piece.deflated.squeeze();
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.deflated.constData()),
        std::size_t(piece.deflated.size()));
    piece.crc = std::uint32_t(crc);
    piece.ok = ok;
    deflateEnd(&z);
}

} // namespace

void Grey16PngPieces::start(int width, int height)
{
    m_pieces.clear();
    m_width = width > 0 && height > 0 ? width : 0;
    m_height = width > 0 && height > 0 ? height : 0;
    m_pieces.resize(std::size_t((m_height + kPieceRows - 1) / kPieceRows));
}

bool Grey16PngPieces::pack(int p, const std::uint16_t* samples, const std::uint16_t* renumber)
{
    Piece& piece = m_pieces[std::size_t(p)];
    piece = Piece();
    const int y0 = p * kPieceRows;
    const int rowCount = std::min(m_height, y0 + kPieceRows) - y0;
    const IoStatus packed = CatchingThrows([&] {
        const std::uint16_t* rows = samples + std::size_t(y0) * std::size_t(m_width);
        std::vector<std::uint16_t> renumbered;
        if (renumber) {
            renumbered.resize(std::size_t(m_width) * std::size_t(rowCount));
            for (std::size_t i = 0; i < renumbered.size(); ++i)
                renumbered[i] = renumber[rows[i]];
            rows = renumbered.data();
        }
        deflatePiece(rows, m_width, rowCount, p == 0, p == count() - 1, piece);
        return IoStatus::success();
    });
    if (!packed) piece = Piece();
    return piece.ok;
}

QByteArray Grey16PngPieces::take(const std::uint16_t* samples)
{
    if (!samples || m_width <= 0 || m_height <= 0) {
        clear();
        return {};
    }
    QByteArray png;
    const IoStatus made = CatchingThrows([&] {
        std::vector<int> left; // the pieces not packed yet
        for (int p = 0; p < count(); ++p)
            if (!isPacked(p)) left.push_back(p);
        const int n = int(left.size());
        // One row of the split per piece left, in bands of kPieceRows.
        ForRowBands(n * kPieceRows, n, [&](int y0, int y1) {
            // A piece belongs to the band its first row falls in.
            for (int i = (y0 + kPieceRows - 1) / kPieceRows; i * kPieceRows < y1; ++i)
                (void)pack(left[std::size_t(i)], samples);
        });
        std::size_t total = 64;
        for (const Piece& piece : m_pieces) {
            if (!piece.ok) return IoStatus::failure(QStringLiteral("out of memory"));
            total += std::size_t(piece.deflated.size()) + 12 + 6;
        }
        png.reserve(qsizetype(total));
        png.append("\x89PNG\r\n\x1a\n", 8);
        char header[13] = {};
        putBigEndian(header, std::uint32_t(m_width));
        putBigEndian(header + 4, std::uint32_t(m_height));
        header[8] = 16; // bits a sample
        header[9] = 0; // grey; compression, filter method and interlace 0
        appendChunk(png, "IHDR", header, sizeof header);
        uLong adler = 1;
        const int pieces = count();
        for (int p = 0; p < pieces; ++p) {
            Piece& piece = m_pieces[std::size_t(p)];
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
    clear();
    if (!made) return {};
    return png;
}

QByteArray EncodeGrey16Png(const std::uint16_t* samples, int width, int height)
{
    if (!samples || width <= 0 || height <= 0) return {};
    Grey16PngPieces pieces;
    pieces.start(width, height);
    return pieces.take(samples);
}
