#include "core/grey16_png.h"

#include "core/codec_base.h"
#include "core/parallel.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

namespace {

// The picture is packed in pieces of this many rows, each coded on its own core as one deflate
// block and written straight into its place in the file as one IDAT chunk of a single zlib
// stream: a piece but the last ends on a byte boundary with an empty stored block (as a sync
// flush does), so the pieces simply follow one another.
constexpr int kPieceRows = 128;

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

// The check sum of a chunk's type and data.
uLong chunkCrc(const char* type, const char* data, std::size_t length)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    return crc32_z(crc, reinterpret_cast<const Bytef*>(data), length);
}

// Deflate's symbols: literal bytes 0..255, the block's end 256, lengths 257..285.
constexpr int kEndOfBlock = 256;
constexpr int kLiteralCodes = 286;
constexpr int kMaxBits = 15;
constexpr int kMaxLengthBits = 7; // of the code-length code
constexpr int kLongestMatch = 258;

// The length symbol, its extra bits and their value for every match length 3..258.
struct LengthCode {
    std::uint16_t symbol;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

const std::array<LengthCode, kLongestMatch + 1>& lengthCodes()
{
    static const auto table = [] {
        std::array<LengthCode, kLongestMatch + 1> t {};
        static constexpr int base[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
        static constexpr int bits[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3,
            3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
        for (int c = 0; c < 29; ++c) {
            const int last = c == 28 ? 258 : (c == 27 ? 257 : base[c + 1] - 1);
            for (int length = base[c]; length <= last; ++length)
                t[std::size_t(length)] = { std::uint16_t(257 + c), std::uint8_t(bits[c]),
                    std::uint16_t(length - base[c]) };
        }
        return t;
    }();
    return table;
}

// Code lengths of at most maxBits for the counts given: a Huffman code, then, when it runs too
// deep, lengths moved up until the code fits (the most frequent symbols keep the shortest). A
// lone symbol gets 1 bit, and so does a second one beside it, so the code is always complete.
void codeLengths(const std::uint32_t* counts, int symbols, int maxBits, std::uint8_t* lengths)
{
    std::fill(lengths, lengths + symbols, std::uint8_t(0));
    std::vector<int> used;
    for (int s = 0; s < symbols; ++s)
        if (counts[s]) used.push_back(s);
    if (used.size() < 2) {
        const int first = used.empty() ? 0 : used.front();
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    // The tree: leaves first, then inner nodes; depth from the parents.
    const std::size_t leaves = used.size();
    std::vector<int> parent(2 * leaves - 1, -1);
    using Node = std::pair<std::uint64_t, int>; // weight, node
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (std::size_t i = 0; i < leaves; ++i)
        queue.push({ counts[used[i]], int(i) });
    int next = int(leaves);
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[std::size_t(a.second)] = parent[std::size_t(b.second)] = next;
        queue.push({ a.first + b.first, next++ });
    }
    std::vector<int> depth(parent.size(), 0);
    for (int n = next - 2; n >= 0; --n)
        depth[std::size_t(n)] = depth[std::size_t(parent[std::size_t(n)])] + 1;
    // How many symbols take each length, the deep ones folded into maxBits and the lengths above
    // moved down one at a time until the code is complete again.
    std::vector<int> perLength(std::size_t(maxBits) + 1, 0);
    for (std::size_t i = 0; i < leaves; ++i)
        ++perLength[std::size_t(std::min(depth[i], maxBits))];
    std::uint64_t total = 0;
    for (int b = 1; b <= maxBits; ++b)
        total += std::uint64_t(perLength[std::size_t(b)]) << (maxBits - b);
    while (total > (std::uint64_t(1) << maxBits)) {
        --perLength[std::size_t(maxBits)];
        for (int b = maxBits - 1; b > 0; --b)
            if (perLength[std::size_t(b)]) {
                --perLength[std::size_t(b)];
                perLength[std::size_t(b) + 1] += 2;
                break;
            }
        --total;
    }
    // The shortest lengths to the most frequent symbols.
    std::vector<int> order(used);
    std::stable_sort(
        order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    std::size_t k = 0;
    for (int b = 1; b <= maxBits; ++b)
        for (int n = 0; n < perLength[std::size_t(b)]; ++n)
            lengths[order[k++]] = std::uint8_t(b);
}

// The canonical codes of those lengths, bit-reversed as deflate sends them (first bit lowest).
void canonicalCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes)
{
    int perLength[kMaxBits + 2] = {};
    for (int s = 0; s < symbols; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;
    int nextCode[kMaxBits + 2] = {};
    int code = 0;
    for (int b = 1; b <= kMaxBits; ++b) {
        code = (code + perLength[b - 1]) << 1;
        nextCode[b] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int length = lengths[s];
        codes[s] = 0;
        if (!length) continue;
        const int c = nextCode[length]++;
        int reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((c >> i) & 1) << (length - 1 - i);
        codes[s] = std::uint16_t(reversed);
    }
}

// Bits out, first bit lowest, into [out, end). Bits gather in a 64-bit word, and flush() stores
// the whole word and moves on by the whole bytes it held, without a branch while 8 bytes of room
// are left (byte by byte after that): at most 56 bits may be put between two flushes.
class BitWriter {
public:
    BitWriter(std::uint8_t* out, std::uint8_t* end)
        : m_out(out)
        , m_end(end)
    {
    }
    void put(std::uint64_t bits, int count)
    {
        m_bits |= bits << m_count;
        m_count += count;
    }
    void flush()
    {
        if (m_end - m_out >= 8) {
            std::memcpy(m_out, &m_bits, 8); // little-endian: the first bits in the first byte
            m_out += m_count >> 3;
            m_bits >>= m_count & ~7;
            m_count &= 7;
            return;
        }
        for (; m_count >= 8 && m_out < m_end; m_count -= 8, m_bits >>= 8)
            *m_out++ = std::uint8_t(m_bits);
    }
    // Pads to a whole byte and returns the end of what was written (end when it ran out of room).
    std::uint8_t* finish()
    {
        flush();
        if (m_count > 0 && m_out < m_end) {
            *m_out++ = std::uint8_t(m_bits);
            m_bits = 0;
            m_count = 0;
        }
        return m_count > 0 ? m_end : m_out;
    }
    // Whether everything put was written.
    bool whole() const { return m_count == 0; }

private:
    std::uint8_t* m_out;
    std::uint8_t* m_end;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

// Walks a row as the coder sends it: the filter byte (filter()), then each sample as its two
// literal bytes (pair()), a run of the same sample after it as matches at distance 2 (match();
// a lone repeat as a pair again).
template <typename Filter, typename Pair, typename Match>
void walkRow(const std::uint16_t* row, int width, Filter&& filter, Pair&& pair, Match&& match)
{
    filter();
    int x = 0;
    while (x < width) {
        const std::uint16_t v = row[x];
        int end = x + 1;
        while (end < width && row[end] == v)
            ++end;
        pair(v);
        int bytes = 2 * (end - x - 1);
        for (; bytes >= kLongestMatch; bytes -= kLongestMatch)
            match(kLongestMatch);
        if (bytes >= 4)
            match(bytes);
        else if (bytes == 2)
            pair(v);
        x = end;
    }
}

// Distance 2 is code 1; code 0 beside it keeps the distance code complete.
constexpr int kDistanceCount = 2;
constexpr std::uint8_t kDistanceLengths[kDistanceCount] = { 1, 1 };
constexpr int kLengthOrder[19]
    = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

// One piece of rows [y0, y1): its codes, made from a first pass over its rows, and the size of its
// IDAT chunk's data, so that every piece then writes its chunk straight into its place of the
// file.
struct Piece {
    int y0 = 0;
    int y1 = 0;
    bool first = false; // begins with the zlib stream's head
    bool last = false; // ends the deflate stream (and carries the zlib stream's check sum)
    uLong adler = 1; // of the piece's filtered rows alone
    std::size_t rawBytes = 0;
    std::uint8_t lengths[kLiteralCodes] = {};
    std::uint16_t codes[kLiteralCodes] = {};
    int literalCount = 0;
    std::uint8_t lengthLengths[19] = {};
    std::uint16_t lengthCodes[19] = {};
    int lengthCount = 0;
    std::size_t dataBytes = 0; // the IDAT chunk's data
    std::size_t at = 0; // where its chunk begins in the file
    bool ok = false;
};

// The rows of a piece as PNG rows (filter type None, samples big-endian) make one deflate block
// with its own Huffman codes: literal bytes, and runs of one number as matches at distance 2. A
// map of a few numbers is long runs, the noise of a camera night's map a spread of literals; a
// search for longer matches packs neither better, and costs more than the coding itself. This
// first pass counts the symbols, makes the codes and the chunk's size.
void planPiece(const std::uint16_t* samples, int width, Piece& piece)
{
    const std::size_t rowBytes = 1 + 2 * std::size_t(width);
    piece.rawBytes = rowBytes * std::size_t(piece.y1 - piece.y0);
    // The zlib stream's check sum is of the bytes the rows stand for.
    std::vector<std::uint8_t> bytes(rowBytes);
    std::uint32_t counts[kLiteralCodes] = {};
    // The high bytes are mostly 0: counting those in a register spares a chain of increments of
    // one place in memory.
    std::uint32_t highs[256] = {};
    std::uint32_t pairs = 0;
    std::uint64_t matchBits = 0; // the matches' bits beyond their length symbols
    const auto& lengthTable = lengthCodes();
    for (int y = piece.y0; y < piece.y1; ++y) {
        const std::uint16_t* row = samples + std::size_t(y) * std::size_t(width);
        bytes[0] = 0;
        for (int x = 0; x < width; ++x) {
            bytes[1 + 2 * std::size_t(x)] = std::uint8_t(row[x] >> 8);
            bytes[2 + 2 * std::size_t(x)] = std::uint8_t(row[x]);
        }
        piece.adler = adler32_z(piece.adler, bytes.data(), rowBytes);
        walkRow(
            row, width, [&] { ++counts[0]; },
            [&](std::uint16_t v) {
                ++pairs;
                if (v >> 8) ++highs[v >> 8];
                ++counts[v & 0xFF];
            },
            [&](int length) {
                const LengthCode& c = lengthTable[std::size_t(length)];
                ++counts[c.symbol];
                matchBits += std::uint64_t(c.extraBits) + 1; // and the distance's bit
            });
    }
    for (int h = 1; h < 256; ++h) {
        counts[h] += highs[h];
        pairs -= highs[h];
    }
    counts[0] += pairs;
    counts[kEndOfBlock] = 1;

    codeLengths(counts, kLiteralCodes, kMaxBits, piece.lengths);
    canonicalCodes(piece.lengths, kLiteralCodes, piece.codes);
    piece.literalCount = kLiteralCodes;
    while (piece.literalCount > 257 && !piece.lengths[piece.literalCount - 1])
        --piece.literalCount;
    // The code lengths of both codes, one symbol each (0..15), under the code-length code.
    std::uint32_t lengthCounts[19] = {};
    for (int s = 0; s < piece.literalCount; ++s)
        ++lengthCounts[piece.lengths[s]];
    for (const std::uint8_t l : kDistanceLengths)
        ++lengthCounts[l];
    codeLengths(lengthCounts, 19, kMaxLengthBits, piece.lengthLengths);
    canonicalCodes(piece.lengthLengths, 19, piece.lengthCodes);
    piece.lengthCount = 19;
    while (piece.lengthCount > 4 && !piece.lengthLengths[kLengthOrder[piece.lengthCount - 1]])
        --piece.lengthCount;

    // The block's head, its codes' lengths, its symbols; then, but for the last piece, the empty
    // stored block that brings it to a byte boundary (as a sync flush does).
    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(piece.lengthCount) + matchBits;
    for (int l = 0; l < 19; ++l)
        bits += std::uint64_t(lengthCounts[l]) * piece.lengthLengths[l];
    for (int symbol = 0; symbol < kLiteralCodes; ++symbol)
        bits += std::uint64_t(counts[symbol]) * piece.lengths[symbol];
    if (!piece.last) bits += 3;
    piece.dataBytes = (piece.first ? 2 : 0) + std::size_t((bits + 7) / 8) + 4;
    piece.ok = true;
}

// Writes the piece's IDAT chunk at out (8 + dataBytes + 4 bytes); adler is the zlib stream's check
// sum, written after the last piece's block. False when the coded rows did not come out at the
// size planned (which would be a fault of the coder).
bool writePiece(const std::uint16_t* samples, int width, const Piece& piece, uLong adler, char* out)
{
    putChunkHead(out, "IDAT", piece.dataBytes);
    auto* const start = reinterpret_cast<std::uint8_t*>(out + 8);
    std::uint8_t* const end = start + piece.dataBytes;
    std::uint8_t* at = start;
    if (piece.first) {
        *at++ = 0x78; // deflate, 32 KiB window
        *at++ = 0x01;
    }
    BitWriter bits(at, end - 4); // the stored block's or the check sum's 4 bytes after it
    bits.put(piece.last ? 1 : 0, 1);
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(std::uint32_t(piece.literalCount - 257), 5);
    bits.put(std::uint32_t(kDistanceCount - 1), 5);
    bits.put(std::uint32_t(piece.lengthCount - 4), 4);
    bits.flush();
    for (int i = 0; i < piece.lengthCount; ++i) {
        bits.put(piece.lengthLengths[kLengthOrder[i]], 3);
        bits.flush();
    }
    const auto putLength = [&](std::uint8_t l) {
        bits.put(piece.lengthCodes[l], piece.lengthLengths[l]);
        bits.flush();
    };
    for (int s = 0; s < piece.literalCount; ++s)
        putLength(piece.lengths[s]);
    for (const std::uint8_t l : kDistanceLengths)
        putLength(l);
    const auto& lengthTable = lengthCodes();
    const std::uint8_t* lengths = piece.lengths;
    const std::uint16_t* codes = piece.codes;
    for (int y = piece.y0; y < piece.y1; ++y)
        walkRow(
            samples + std::size_t(y) * std::size_t(width), width,
            [&] {
                bits.put(codes[0], lengths[0]);
                bits.flush();
            },
            [&](std::uint16_t v) {
                bits.put(codes[v >> 8], lengths[v >> 8]);
                bits.put(codes[v & 0xFF], lengths[v & 0xFF]);
                bits.flush();
            },
            [&](int length) {
                const LengthCode& c = lengthTable[std::size_t(length)];
                bits.put(codes[c.symbol], lengths[c.symbol]);
                bits.put(c.extra, c.extraBits);
                bits.put(1, 1); // distance code 1: 2 bytes back
                bits.flush();
            });
    bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    if (!piece.last) bits.put(0, 3);
    std::uint8_t* const coded = bits.finish();
    if (!bits.whole() || coded != end - 4) return false;
    if (piece.last) {
        putBigEndian(reinterpret_cast<char*>(coded), std::uint32_t(adler));
    } else {
        const std::uint8_t stored[4] = { 0x00, 0x00, 0xFF, 0xFF }; // LEN 0 and its complement
        std::memcpy(coded, stored, 4);
    }
    const uLong crc = chunkCrc("IDAT", out + 8, piece.dataBytes);
    putBigEndian(out + 8 + piece.dataBytes, std::uint32_t(crc));
    return true;
}

} // namespace

QByteArray EncodeGrey16Png(const std::uint16_t* samples, int width, int height)
{
    if (!samples || width <= 0 || height <= 0) return {};
    QByteArray png;
    const IoStatus made = CatchingThrows([&] {
        const int count = (height + kPieceRows - 1) / kPieceRows;
        std::vector<Piece> pieces(static_cast<std::size_t>(count));
        for (int p = 0; p < count; ++p) {
            Piece& piece = pieces[std::size_t(p)];
            piece.y0 = p * kPieceRows;
            piece.y1 = std::min(height, (p + 1) * kPieceRows);
            piece.first = p == 0;
            piece.last = p == count - 1;
        }
        // Each band of rows on its own thread, once to plan its pieces and once to write them; a
        // piece belongs to the band its first row falls in. A thread's throw (an allocation)
        // leaves its pieces unplanned.
        const auto forPieces = [&](const std::function<void(Piece&)>& body) {
            ForRowBands(height, count, [&](int y0, int y1) {
                (void)CatchingThrows([&] {
                    for (int p = (y0 + kPieceRows - 1) / kPieceRows; p * kPieceRows < y1; ++p)
                        body(pieces[std::size_t(p)]);
                    return IoStatus::success();
                });
            });
        };
        forPieces([&](Piece& piece) { planPiece(samples, width, piece); });
        std::size_t size = 8 + 25; // signature, IHDR
        uLong adler = 1;
        for (Piece& piece : pieces) {
            if (!piece.ok) return IoStatus::failure(QStringLiteral("out of memory"));
            piece.at = size;
            size += 12 + piece.dataBytes;
            adler = adler32_combine(adler, piece.adler, z_off_t(piece.rawBytes));
            piece.ok = false;
        }
        png = QByteArray(qsizetype(size + 12), Qt::Uninitialized);
        char* const file = png.data();
        static constexpr char kSignature[8] = { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n' };
        std::memcpy(file, kSignature, sizeof kSignature);
        char header[13] = {};
        putBigEndian(header, std::uint32_t(width));
        putBigEndian(header + 4, std::uint32_t(height));
        header[8] = 16; // bits a sample
        header[9] = 0; // grey; compression, filter method and interlace 0
        putChunkHead(file + 8, "IHDR", sizeof header);
        std::memcpy(file + 16, header, sizeof header);
        putBigEndian(file + 29, std::uint32_t(chunkCrc("IHDR", header, sizeof header)));
        forPieces([&](Piece& piece) {
            piece.ok = writePiece(samples, width, piece, adler, file + piece.at);
        });
        for (const Piece& piece : pieces)
            if (!piece.ok) {
                png = QByteArray();
                return IoStatus::failure(QStringLiteral("not coded"));
            }
        putChunkHead(file + size, "IEND", 0);
        putBigEndian(file + size + 8, std::uint32_t(chunkCrc("IEND", "", 0)));
        return IoStatus::success();
    });
    if (!made) return {};
    return png;
}
