#include "core/gif_codec.h"

#include "core/qt_codec.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

bool isGifSignature(const std::uint8_t* d, std::size_t n)
{
    return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

// The bytes giflib reads: from memory, or from an open file a chunk at a time. Once the image's
// data is reached, the chain of sub-blocks is followed: data that ends where a sub-block's
// length is due reads as the chain's terminator (once), so an image whose pixels are all there
// decodes as Qt's reader takes it, while one that needs more still fails for want of data.
class GifSource {
public:
    GifSource(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    explicit GifSource(int fd)
        : m_fd(fd)
        , m_chunk(std::size_t(1) << 16)
    {
    }

    int read(GifByteType* out, int count)
    {
        if (count <= 0) return 0;
        if (m_endServed) return 0;
        const bool lengthDue = m_inImageData && m_lengthDue;
        const int got = take(out, count);
        if (got < 0) return 0;
        if (got < count) m_reachedEnd = true;
        if (lengthDue && count == 1) {
            if (got == 0) {
                out[0] = 0;
                m_endServed = true;
                return 1;
            }
            m_lengthDue = out[0] == 0;
        } else if (m_inImageData) {
            m_lengthDue = true;
        }
        return got;
    }

    // From here on sub-blocks of image data follow.
    void enterImageData()
    {
        m_inImageData = true;
        m_lengthDue = true;
    }
    // The errno of a failed read, or 0.
    int readError() const { return m_error; }
    // Whether a read found the data's end.
    bool reachedEnd() const { return m_reachedEnd; }
    // Why the first image cannot be read whole, judged before decoding from data held in
    // memory (null for files, where the decoding finds it).
    const char* faultBeforeDecoding() const
    {
        return m_fd < 0 ? GifFirstImageFault(m_data, m_size) : nullptr;
    }

private:
    // Up to count bytes; fewer at the data's end, -1 when the file cannot be read.
    int take(GifByteType* out, int count)
    {
        if (m_fd < 0) {
            const std::size_t n = std::min(std::size_t(count), m_size - m_position);
            std::memcpy(out, m_data + m_position, n);
            m_position += n;
            return int(n);
        }
        int done = 0;
        while (done < count) {
            if (m_position == m_filled) {
                if (!fill()) return m_error ? -1 : done;
            }
            const std::size_t n = std::min(std::size_t(count - done), m_filled - m_position);
            std::memcpy(out + done, m_chunk.data() + m_position, n);
            m_position += n;
            done += int(n);
        }
        return done;
    }

    bool fill()
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, m_chunk.data(), m_chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) m_error = errno;
            if (n <= 0) return false;
            m_position = 0;
            m_filled = std::size_t(n);
            return true;
        }
    }

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_fd = -1;
    std::vector<std::uint8_t> m_chunk;
    std::size_t m_position = 0;
    std::size_t m_filled = 0;
    int m_error = 0;
    bool m_inImageData = false;
    bool m_lengthDue = false;
    bool m_endServed = false;
    bool m_reachedEnd = false;
};

int readInput(GifFileType* gif, GifByteType* out, int count)
{
    return static_cast<GifSource*>(gif->UserData)->read(out, count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

IoStatus gifFailure(const GifFileType* gif, const GifSource& source)
{
    if (source.readError() != 0) return SystemFailure(source.readError());
    // giflib reports data that ends before the pixels as a read failure, an early end code or
    // an image defect (a sub-block chain that stops): whichever, the data ran out.
    if (source.reachedEnd() || gif->Error == D_GIF_ERR_READ_FAILED
        || gif->Error == D_GIF_ERR_EOF_TOO_SOON)
        return PictureFailure(PictureReason::Truncated);
    if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) return PictureFailure(PictureReason::OutOfMemory);
    return PictureFailure(PictureReason::Damaged);
}

// Walks the records up to the first image and takes its descriptor. Returns false, for Qt's
// reader to take the data, when it is not a GIF decoded here; transparent receives the
// transparent index of the graphic control extension before the image, or -1.
bool readToFirstImage(GifFileType* gif, int& transparent)
{
    transparent = -1;
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return false;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE) {
                if (!block || block[0] != 4) return false;
                transparent = (block[1] & 1) ? block[4] : -1;
            }
            // An empty first sub-block ends the extension here, but not for Qt's reader, which
            // takes the next byte as another sub-block's length: such files are left to it.
            if (code == APPLICATION_EXT_FUNC_CODE && !block) return false;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
            break;
        } else {
            return false; // the trailer before any image, or junk
        }
    }
    const GifImageDesc& image = gif->Image;
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || !map->Colors) return false;
    if (image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0) return false;
    return image.Left + image.Width <= gif->SWidth && image.Top + image.Height <= gif->SHeight;
}

void fill(std::uint8_t* row, int from, int to, std::uint32_t colour)
{
    auto* pixels = reinterpret_cast<std::uint32_t*>(row);
    std::fill(pixels + from, pixels + to, colour);
}

IoStatus decodeImage(ImageBuffer& buffer, GifFileType* gif, GifSource& source, int transparent)
{
    const GifImageDesc& image = gif->Image;
    if (!FitsInMemory(gif->SWidth, gif->SHeight)) return PictureFailure(PictureReason::TooLarge);
    if (const char* fault = source.faultBeforeDecoding()) return PictureFailure(fault);
    if (!buffer.resize(gif->SWidth, gif->SHeight))
        return PictureFailure(PictureReason::OutOfMemory);
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
    // Qt's reader makes indexes past the table transparent white: white in a picture without
    // a transparent index, black (drawn over black) in one with it.
    std::array<std::uint32_t, 256> colours;
    colours.fill(transparent < 0 ? 0xFFFFFFFFu : kBlack);
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        const GifColorType& c = map->Colors[i];
        colours[std::size_t(i)]
            = kBlack | std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue;
    }
    if (transparent >= 0) colours[std::size_t(transparent)] = kBlack;
    // Around the image: the background colour of the global table, unless an index is
    // transparent; black without a global table, and black around an image with a table of
    // its own (Qt's reader takes that colour from the local table before it has read it).
    std::uint32_t around = kBlack;
    if (transparent < 0 && gif->SColorMap && !image.ColorMap)
        around = colours[std::size_t(gif->SBackGroundColor & 255)];
    const int right = image.Left + image.Width;
    for (int y = 0; y < gif->SHeight; ++y) {
        if (y < image.Top || y >= image.Top + image.Height) {
            fill(buffer.row(y), 0, gif->SWidth, around);
        } else {
            fill(buffer.row(y), 0, image.Left, around);
            fill(buffer.row(y), right, gif->SWidth, around);
        }
    }
    source.enterImageData();
    std::vector<GifPixelType> line(std::size_t(image.Width));
    const auto decodeRow = [&](int y) {
        if (DGifGetLine(gif, line.data(), image.Width) == GIF_ERROR) return false;
        auto* out = reinterpret_cast<std::uint32_t*>(buffer.row(image.Top + y)) + image.Left;
        for (int x = 0; x < image.Width; ++x)
            out[x] = colours[line[std::size_t(x)]];
        return true;
    };
    if (image.Interlace) {
        static constexpr int kStart[] = { 0, 4, 2, 1 };
        static constexpr int kStep[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < image.Height; y += kStep[pass])
                if (!decodeRow(y)) return gifFailure(gif, source);
        }
    } else {
        for (int y = 0; y < image.Height; ++y)
            if (!decodeRow(y)) return gifFailure(gif, source);
    }
    return IoStatus::success();
}

// input, when given, checks the screen's size before any pixel is allocated.
bool decodeFrom(ImageBuffer& buffer, GifSource& source, const PictureInput* input, IoStatus& status)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &readInput, &error));
    if (!gif) return false;
    int transparent = -1;
    if (!readToFirstImage(gif.get(), transparent)) return false;
    if (input) {
        status = input->checkDeclared(gif->SWidth, gif->SHeight);
        if (!status) return true;
    }
    status = decodeImage(buffer, gif.get(), source, transparent);
    return true;
}

} // namespace

bool DecodeGif(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size, IoStatus& status)
{
    if (!data || !isGifSignature(data, size)) return false;
    GifSource source(data, size);
    return decodeFrom(buffer, source, nullptr, status);
}

bool IsGifData(const std::uint8_t* data, std::size_t size)
{
    return data && isGifSignature(data, size);
}

IoStatus ReadGif(ImageBuffer& buffer, PictureInput& input)
{
    IoStatus status;
    if (input.file() && input.size() > kGifStreamedFileBytes) {
        GifSource source(input.file()->fd());
        if (decodeFrom(buffer, source, &input, status)) return status;
    }
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const IoStatus read = input.whole(data, size);
    if (!read) return read;
    if (DecodeGif(buffer, data, size, status)) return status;
    return DecodeWithQt(
        buffer, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
}
