#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Decodes a JPEG held in memory band by band into the 32-bit form (blue, green, red, 255),
// with the same decoder settings as LoadPicture, so the rows are byte for byte those of a
// whole-picture load. Any decoder warning (a premature end of data, corrupt data) counts as a
// failure, as it does for LoadPicture. Grey and colour JPEGs are read; CMYK ones are refused
// (readers fall back to LoadPicture for them).
class JpegStripReader {
public:
    JpegStripReader();
    ~JpegStripReader();
    JpegStripReader(const JpegStripReader&) = delete;
    JpegStripReader& operator=(const JpegStripReader&) = delete;

    // Reads the header and starts decoding; false for anything that is not a JPEG it can read.
    [[nodiscard]] bool start(const std::uint8_t* data, std::size_t size);
    int width() const;
    int height() const;
    // A progressive JPEG: the decoder then holds the whole picture's coefficients.
    bool isProgressive() const;
    // The next rows (each width x 4 bytes, contiguous); false on a decoding failure.
    [[nodiscard]] bool readRows(std::uint8_t* out, int rows);
    // Ends decoding after the last row; false when the decoder reported a problem.
    [[nodiscard]] bool finish();

    struct State; // the decoder's own record, reached from its callbacks

private:
    std::unique_ptr<State> m_state;
};
