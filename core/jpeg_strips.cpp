#include "core/jpeg_strips.h"

#include "core/codec_base.h"
#include "core/jpeg_codec.h"
#include "core/jpeg_reduction.h"
#include "core/picture_names.h"
#include "core/picture_read.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

#include <jerror.h>

struct JpegStripReader::State {
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf escape {};
    bool created = false;
    bool started = false;
    bool cmyk = false;
    int width = 0;
    int height = 0;
    int smallestWidth = 0; // setSmallestSize's
    int smallestHeight = 0;
    bool progressive = false;
    const char* failure = PictureReason::Damaged;
    // Reading from a file: its descriptor and the chunk the decoder works through.
    jpeg_source_mgr fileSource {};
    int fd = -1;
    std::unique_ptr<JOCTET[]> chunk;
};

namespace {

using State = JpegStripReader::State;

State* stateOf(j_common_ptr info)
{
    return static_cast<State*>(info->client_data);
}

const char* reasonFor(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JERR_INPUT_EOF:
    case JERR_INPUT_EMPTY:
        return PictureReason::Truncated;
    case JERR_NO_SOI:
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_EMPTY_IMAGE:
        return PictureReason::Unsupported;
    case JERR_IMAGE_TOO_BIG:
        return PictureReason::TooLarge;
    default:
        return PictureReason::Damaged;
    }
}

[[noreturn]] void onError(j_common_ptr info)
{
    stateOf(info)->failure = reasonFor(info->err->msg_code);
    std::longjmp(stateOf(info)->escape, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level < 0) { // a warning: the data is damaged or cut short
        stateOf(info)->failure = reasonFor(info->err->msg_code);
        std::longjmp(stateOf(info)->escape, 1);
    }
}

// Each scan of a progressive JPEG is a pass over the whole picture's coefficients, and a file
// of a few kilobytes can hold thousands of them: the decoder's documentation advises a cap on
// the scans, checked here as they come in (a photograph has about ten).
constexpr int kMaxScans = 500;

void watchScans(j_common_ptr info)
{
    if (!info->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans) return;
    stateOf(info)->failure = PictureReason::TooManyScans;
    std::longjmp(stateOf(info)->escape, 1);
}

constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
constexpr std::uint64_t kArithmeticPixelsPerByte = 16384;

void noSourceStep(j_decompress_ptr) { }

// The next chunk of the file; its end before the decoder is done is a cut file, reported
// through the warning handler, which ends the decode at once.
boolean fillFromFile(j_decompress_ptr info)
{
    State* s = stateOf(reinterpret_cast<j_common_ptr>(info));
    ssize_t n = 0;
    do
        n = ::read(s->fd, s->chunk.get(), kChunkBytes);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        static const JOCTET endOfImage[2] = { 0xFF, JPEG_EOI };
        s->fileSource.next_input_byte = endOfImage;
        s->fileSource.bytes_in_buffer = 2;
        return TRUE;
    }
    s->fileSource.next_input_byte = s->chunk.get();
    s->fileSource.bytes_in_buffer = std::size_t(n);
    return TRUE;
}

void skipInFile(j_decompress_ptr info, long count)
{
    State* s = stateOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0) return;
    const std::size_t skip = std::size_t(count);
    if (skip <= s->fileSource.bytes_in_buffer) {
        s->fileSource.next_input_byte += skip;
        s->fileSource.bytes_in_buffer -= skip;
        return;
    }
    // Past the end the next read finds nothing, which is the cut file it is.
    ::lseek(s->fd, off_t(skip - s->fileSource.bytes_in_buffer), SEEK_CUR);
    s->fileSource.bytes_in_buffer = 0;
}

// The libjpeg calls, each behind setjmp; nothing with a destructor lives in these frames.
// data is null when the file source is set up already.
bool doStart(State* s, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(s->escape)) return false;
    if (data) jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK) return false;
    s->info.scale_num = unsigned(JpegReduction(
        s->info.image_width, s->info.image_height, s->smallestWidth, s->smallestHeight));
    s->info.scale_denom = 8;
    jpeg_calc_output_dimensions(&s->info);
    if (!FitsInMemory(s->info.output_width, s->info.output_height)) {
        s->failure = PictureReason::TooLarge;
        return false;
    }
    // Huffman coding spends at least one bit on every MCU (its first DC code): data shorter
    // than that cannot hold the declared picture, which is then not allocated at all.
    if (!s->info.arith_code && s->info.max_h_samp_factor > 0 && s->info.max_v_samp_factor > 0) {
        const std::uint64_t across
            = (std::uint64_t(s->info.image_width) + 8 * s->info.max_h_samp_factor - 1)
            / (8 * std::uint64_t(s->info.max_h_samp_factor));
        const std::uint64_t down
            = (std::uint64_t(s->info.image_height) + 8 * s->info.max_v_samp_factor - 1)
            / (8 * std::uint64_t(s->info.max_v_samp_factor));
        if (std::uint64_t(size) * 8 < across * down) {
            s->failure = PictureReason::Truncated;
            return false;
        }
    }
    // Arithmetic coding can spend far less than a bit on a block, so no such bound holds; but a
    // photograph never comes near 16384 pixels a byte, which a kilobyte declaring gigapixels
    // (each taking a minute to decode) passes by far.
    if (s->info.arith_code
        && std::uint64_t(s->info.image_width) * s->info.image_height
            > std::uint64_t(size) * kArithmeticPixelsPerByte) {
        s->failure = PictureReason::Truncated;
        return false;
    }
    s->cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
    s->info.out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    s->progressive = jpeg_has_multiple_scans(&s->info) != 0;
    jpeg_start_decompress(&s->info);
    s->started = true;
    s->width = int(s->info.output_width);
    s->height = int(s->info.output_height);
    return true;
}

bool doRead(State* s, std::uint8_t* out, int rows)
{
    if (setjmp(s->escape)) return false;
    const std::size_t stride = std::size_t(s->width) * 4;
    JSAMPROW pointers[64];
    int done = 0;
    while (done < rows) {
        const int chunk = rows - done < 64 ? rows - done : 64;
        for (int i = 0; i < chunk; ++i)
            pointers[i] = out + std::size_t(done + i) * stride;
        int got = 0;
        while (got < chunk) {
            const JDIMENSION n
                = jpeg_read_scanlines(&s->info, pointers + got, JDIMENSION(chunk - got));
            if (n == 0) return false;
            got += int(n);
        }
        done += chunk;
    }
    return true;
}

bool doFinish(State* s)
{
    if (setjmp(s->escape)) return false;
    jpeg_finish_decompress(&s->info);
    s->started = false;
    return true;
}

// Inverted CMYK to blue, green, red, 255: each plane times K.
void cmykToBgra(std::uint8_t* p, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        const int c = p[0], m = p[1], y = p[2], k = p[3];
        p[0] = std::uint8_t(y * k / 255);
        p[1] = std::uint8_t(m * k / 255);
        p[2] = std::uint8_t(c * k / 255);
        p[3] = 255;
    }
}

} // namespace

JpegStripReader::JpegStripReader()
    : m_state(std::make_unique<State>())
{
    State* s = m_state.get();
    s->info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = &onError;
    s->errors.emit_message = &onMessage;
    s->info.client_data = s;
    jpeg_create_decompress(&s->info);
    s->created = true;
    // Set once the library has cleared the record.
    s->progress.progress_monitor = &watchScans;
    s->info.progress = &s->progress;
}

JpegStripReader::~JpegStripReader()
{
    if (m_state->created) jpeg_destroy_decompress(&m_state->info);
}

bool JpegStripReader::start(const std::uint8_t* data, std::size_t size)
{
    if (!IsJpegData(data, size)) {
        m_state->failure = PictureReason::Unsupported;
        return false;
    }
    return doStart(m_state.get(), data, size);
}

bool JpegStripReader::startFile(int fd, std::size_t size)
{
    State* s = m_state.get();
    if (!s->chunk) s->chunk.reset(new (std::nothrow) JOCTET[kChunkBytes]);
    if (!s->chunk) {
        s->failure = PictureReason::OutOfMemory;
        return false;
    }
    s->fd = fd;
    s->fileSource.init_source = &noSourceStep;
    s->fileSource.fill_input_buffer = &fillFromFile;
    s->fileSource.skip_input_data = &skipInFile;
    s->fileSource.resync_to_restart = &jpeg_resync_to_restart;
    s->fileSource.term_source = &noSourceStep;
    s->fileSource.next_input_byte = nullptr;
    s->fileSource.bytes_in_buffer = 0;
    s->info.src = &s->fileSource;
    return doStart(s, nullptr, size);
}

void JpegStripReader::setSmallestSize(int width, int height)
{
    m_state->smallestWidth = width;
    m_state->smallestHeight = height;
}

int JpegStripReader::width() const
{
    return m_state->width;
}

int JpegStripReader::height() const
{
    return m_state->height;
}

bool JpegStripReader::isProgressive() const
{
    return m_state->progressive;
}

bool JpegStripReader::readRows(std::uint8_t* out, int rows)
{
    if (!m_state->started || !doRead(m_state.get(), out, rows)) return false;
    if (m_state->cmyk) cmykToBgra(out, std::size_t(m_state->width) * std::size_t(rows));
    return true;
}

bool JpegStripReader::finish()
{
    return m_state->started && doFinish(m_state.get());
}

QString JpegStripReader::failure() const
{
    return QString::fromLatin1(m_state->failure);
}

namespace {

// Whether JPEG data ends with its end-of-image marker (in its last bytes, which may be padding).
bool endsAsWhole(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = size; i >= 2; --i)
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
    return false;
}

} // namespace

bool LooksLikeWholeJpegFile(int fd, std::size_t size)
{
    std::uint8_t head[3];
    if (size < 4 || ReadAt(fd, 0, head, 3) != 3 || !IsJpegData(head, 3)) return false;
    const std::size_t tail = std::min<std::size_t>(size, 65536);
    std::vector<std::uint8_t> end(tail);
    return ReadAt(fd, size - tail, end.data(), tail) == std::int64_t(tail)
        && endsAsWhole(end.data(), tail);
}

bool JpegFileSize(const QString& name, int& width, int& height)
{
    if (!IsPictureName(name)) return false;
    const OpenedFile file(name);
    std::uint8_t head[3];
    if (file.fd() < 0 || ReadAt(file.fd(), 0, head, 3) != 3 || !IsJpegData(head, 3)) return false;
    JpegStripReader reader;
    if (!reader.startFile(file.fd(), std::size_t(file.size()))) return false;
    width = reader.width();
    height = reader.height();
    // A header may declare more than any picture may hold: such a file goes to the loader,
    // which refuses it with its reason, before anything of that size is allocated.
    return width > 0 && height > 0
        && std::size_t(width) * std::size_t(height) * 4 <= MaxPictureBytes();
}
