#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A picture in memory: width x height pixels of 4 bytes, blue, green, red, spare, row 0 at
// the top. Rows are contiguous (stride = 4 x width). The storage is reused when a buffer is
// refilled with a picture of the same or a smaller size, so a run that loads frame after
// frame into one buffer allocates once.
class ImageBuffer {
public:
    static constexpr int kBytesPerPixel = 4;

    ImageBuffer();
    ImageBuffer(const ImageBuffer& other);
    ImageBuffer& operator=(const ImageBuffer& other);
    ImageBuffer(ImageBuffer&&) noexcept = default;
    ImageBuffer& operator=(ImageBuffer&&) noexcept = default;
    ~ImageBuffer() = default;

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0; }
    std::size_t byteCount() const { return std::size_t(m_width) * std::size_t(m_height) * 4; }
    std::size_t stride() const { return std::size_t(m_width) * 4; }

    std::uint8_t* bits() { return m_pixels.get(); }
    const std::uint8_t* bits() const { return m_pixels.get(); }
    std::uint8_t* row(int y) { return m_pixels.get() + std::size_t(y) * stride(); }
    const std::uint8_t* row(int y) const { return m_pixels.get() + std::size_t(y) * stride(); }

    // Gives the buffer the size width x height. The pixel content is undefined afterwards.
    // Returns false (buffer left 0 x 0) when the size is negative or cannot be allocated.
    [[nodiscard]] bool resize(int width, int height);

    // Frees the storage; the buffer becomes 0 x 0.
    void clear();

    // The depth the buffer is to be written at (a depth code, 7 = 32 bits). Every buffer made
    // by loading or merging reports 7; only pictures made for writing masks change it.
    int depthCode() const { return m_depthCode; }
    void setDepthCode(int code) { m_depthCode = code; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_depthCode = 7;
    std::size_t m_capacity = 0;
    std::unique_ptr<std::uint8_t[]> m_pixels;
};

// The buffer becomes 1 x 1 black (all four bytes 0).
void ResetPicture(ImageBuffer& buffer);

// Every pixel gets the colour; the size stays. Byte 3 becomes 0.
void FillPicture(ImageBuffer& buffer, int red, int green, int blue);

// The destination takes the source's size and pixels; nothing happens if either is missing.
void CopyPictureInto(const ImageBuffer* source, ImageBuffer* destination);

// Largest number of bytes one picture may take in memory. Pictures whose declared size
// would need more are refused before anything is allocated.
std::size_t MaxPictureBytes();
