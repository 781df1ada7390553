#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// A 16-bit grey PNG packed in pieces of kPieceRows rows, each deflated by zlib on its own and
// written as one IDAT chunk of the single zlib stream. The pieces may be packed in any order, on
// any threads, each as soon as its rows are final: the file's bytes are the same whoever packed
// which piece when.
class Grey16PngPieces {
public:
    static constexpr int kPieceRows = 64;

    // Forgets every piece packed; the picture is width x height samples (none when either is
    // not positive).
    void start(int width, int height);
    void clear() { start(0, 0); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int count() const { return int(m_pieces.size()); }
    bool isPacked(int piece) const { return m_pieces[std::size_t(piece)].ok; }

    // Packs piece (rows piece x kPieceRows on) from samples, the whole picture row after row
    // (each sample a native 16-bit number). With renumber (65536 numbers), sample n is packed as
    // renumber[n]. Pieces may be packed on several threads at once, each piece by one. False
    // when memory ran out: the piece stays unpacked. Never throws.
    bool pack(int piece, const std::uint16_t* samples, const std::uint16_t* renumber = nullptr);

    // The file's bytes: the pieces not packed yet are packed from samples first, on all cores;
    // every piece is released (count() is 0 afterwards). Empty when the picture has no sample
    // or memory ran out.
    QByteArray take(const std::uint16_t* samples);

private:
    struct Piece {
        QByteArray deflated; // the IDAT chunk's data (the first's begins with the zlib head)
        std::uint32_t crc = 0; // of the chunk's type and data, made on the piece's own thread
        std::uint32_t adler = 1; // of the piece's filtered rows alone
        std::size_t rawBytes = 0;
        bool ok = false;
    };
    std::vector<Piece> m_pieces;
    int m_width = 0;
    int m_height = 0;
};

// A 16-bit grey PNG file's bytes for width x height samples (row after row, each sample a
// native 16-bit number), every sample kept exactly: the pieces of Grey16PngPieces, all packed
// on all cores. Empty when the size is not positive or memory ran out.
QByteArray EncodeGrey16Png(const std::uint16_t* samples, int width, int height);
