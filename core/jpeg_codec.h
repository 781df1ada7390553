#pragma once

#include "core/codec_base.h"
#include "core/jpeg_reduction.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

// True when the data begins as every JPEG does (FF D8 FF); the one test of which reader a
// picture's content goes to.
bool IsJpegData(const std::uint8_t* data, std::size_t size);

// The size a JPEG's frame header declares (SOF0 to SOF15 but DHT, JPG and DAC), found by
// walking its markers; false when no frame header comes before the first scan.
bool JpegDeclaredSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// The reader's entry: the whole file read into memory and decoded as DecodeJpeg does.
IoStatus ReadJpeg(ImageBuffer& buffer, PictureInput& input);

// Decodes a whole JPEG held in memory into the 32-bit form, with the settings and failure rules
// of JpegStripReader. A declared size beyond the memory cap fails before anything is allocated;
// on failure the buffer's content is undefined and the status says why.
IoStatus DecodeJpeg(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// DecodeJpeg at the decoder's smallest fast reduction (each side 1/8, 2/8 or 4/8 of the
// picture's, rounded up) still at least smallestWidth x smallestHeight, for a picture to be
// shown or encoded smaller: less to decode and less to scale afterwards. A picture no such
// reduction of which is that large is decoded whole; JpegReducedSize (core/jpeg_reduction.h)
// gives the size beforehand.
IoStatus DecodeJpegReduced(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size,
    int smallestWidth, int smallestHeight);

// Encodes a buffer as a JPEG at quality 100 without chroma subsampling.
IoStatus EncodeJpeg(const ImageBuffer& buffer, QByteArray& out);

// Encodes a buffer as EncodeJpeg does (quality 100, no chroma subsampling), in strips on up
// to strips threads at once (0: one per usable core): every row of 8 x 8 blocks begins after a
// restart marker, so the strips are coded apart and joined. The file decodes to the pixels
// EncodeJpeg's does, and is larger by two bytes a block row.
IoStatus EncodeJpegInStrips(const ImageBuffer& buffer, QByteArray& out, int strips = 0);

// Encodes a picture given band by band, top to bottom, into the bytes EncodeJpeg gives for the
// whole picture (quality 100, no chroma subsampling), so an encode can follow the rows as they
// become final. Each call takes whole rows of 4-byte pixels, contiguous; the spare byte is
// ignored. A failure (out of memory, more rows than declared) sticks: every later call is
// false and finish gives the reason.
class JpegRowEncoder {
public:
    JpegRowEncoder();
    ~JpegRowEncoder();
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

    // With restartRows, a restart marker follows every that many rows of 8 x 8 blocks (the
    // file then differs from EncodeJpeg's, its pixels do not).
    [[nodiscard]] bool start(int width, int height, int restartRows = 0);
    [[nodiscard]] bool writeRows(const std::uint8_t* rows, int count);
    // After the last row: moves the file's bytes into out.
    IoStatus finish(QByteArray& out);

    struct State; // the encoder's own record, reached from its callbacks

private:
    std::unique_ptr<State> m_state;
};
