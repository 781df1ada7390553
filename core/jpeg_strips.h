#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// The JPEG decoder of every reader: decodes a JPEG held in memory band by band into the 32-bit
// form (blue, green, red, 255). Whole-picture loads (DecodeJpeg) read all rows as one band, so
// band and whole reads give the same bytes. Grey, colour and CMYK JPEGs are read (CMYK is
// taken as stored inverted, as photo editors write it, and each plane is multiplied by K).
// Any decoder warning (a premature end of data, corrupt data) counts as a failure: the decoder
// would otherwise hand back half a frame as if it were whole. A progressive JPEG of more than
// 500 scans fails as "too many scans".
class JpegStripReader {
public:
    JpegStripReader();
    ~JpegStripReader();
    JpegStripReader(const JpegStripReader&) = delete;
    JpegStripReader& operator=(const JpegStripReader&) = delete;

    // Asks start() to decode at the decoder's smallest fast reduction (each side 1/8, 2/8 or
    // 4/8 of the picture's, rounded up) that is still at least width x height; 0 x 0 (the
    // default) or a picture no such reduction of which is that large decodes at full size. The
    // memory checks and width() / height() then concern the reduced picture.
    // JpegReducedSize (core/jpeg_reduction.h) gives that size beforehand.
    void setSmallestSize(int width, int height);

    // Reads the header and starts decoding; false for anything that is not a JPEG it can read,
    // and for a declared size beyond the memory cap (checked before the decoder allocates).
    [[nodiscard]] bool start(const std::uint8_t* data, std::size_t size);
    // The same for a file open on fd, read chunk by chunk from its current position with
    // read() (size is the file's, for the checks before allocating). A file that ends early,
    // also one cut while it is read, fails as "truncated". fd stays open and the caller's;
    // it must outlive the decode.
    [[nodiscard]] bool startFile(int fd, std::size_t size);
    int width() const;
    int height() const;
    // A progressive JPEG: the decoder then holds the whole picture's coefficients.
    bool isProgressive() const;
    // The next rows (each width x 4 bytes, contiguous); false on a decoding failure.
    [[nodiscard]] bool readRows(std::uint8_t* out, int rows);
    // Ends decoding after the last row; false when the decoder reported a problem.
    [[nodiscard]] bool finish();
    // Why the last call failed: one of the PictureReason phrases.
    QString failure() const;

    struct State; // the decoder's own record, reached from its callbacks

private:
    std::unique_ptr<State> m_state;
};

// Whether the file open on fd (of size bytes) starts as a JPEG and ends with its end-of-image
// marker in its last 64 KiB (which may hold padding): the test made before a frame is decoded
// band by band. Reads with pread(), so the descriptor's position is left alone.
bool LooksLikeWholeJpegFile(int fd, std::size_t size);

// The size a JPEG file declares, without decoding it; false for anything else and for a size
// beyond the picture limit (MaxPictureBytes).
bool JpegFileSize(const QString& name, int& width, int& height);
