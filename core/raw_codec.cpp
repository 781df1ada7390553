#include "core/raw_codec.h"

#include "core/bmp_codec.h"
#include "core/jpeg_codec.h"
#include "core/parallel.h"
#include "core/picture_read.h"
#include "core/png_codec.h"
#include "core/qt_codec.h"

#include <QFile>

#include <libraw/libraw.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace {

std::atomic<bool> halfSize { false };

// A decoder may look a few bytes beyond the end of its data; a file cut inside its data makes
// it ask for far more than that.
constexpr std::int64_t kReadAheadSlack = 64;

// The bytes before which a file is taken for an ordinary picture under a RAW name: every
// header the ordinary readers recognise a file from.
constexpr std::size_t kHeadBytes = kBmpHeadBytes;

// AHD demosaics in tiles of 512 x 512 pixels with 26 bytes a pixel of work space on each of its
// threads; a development runs on about two at once (see developThreads).
constexpr std::size_t kDemosaicBytes = std::size_t(2) * 26 * 512 * 512;

// The bytes of a file as LibRaw reads them (held in memory, or read from the file itself),
// counting what it asks for beyond their end.
template <class Stream> class Watched final : public Stream {
public:
    template <class... Args>
    explicit Watched(Args&&... args)
        : Stream(std::forward<Args>(args)...)
    {
    }
    int read(void* out, size_t itemSize, size_t count) override
    {
        const INT64 before = this->tell();
        const int got = Stream::read(out, itemSize, count);
        // A request past any file's size counts as far beyond the end.
        const auto wanted = count != 0 && itemSize > std::size_t(INT64_MAX) / count
            ? INT64_MAX
            : static_cast<INT64>(itemSize * count);
        const INT64 moved = this->tell() - before;
        if (moved < wanted) m_beyondEnd += wanted - moved;
        return got;
    }
    int get_char() override
    {
        const int c = Stream::get_char();
        if (c < 0) ++m_beyondEnd;
        return c;
    }
    std::int64_t beyondEnd() const { return m_beyondEnd; }
    void resetWatch() { m_beyondEnd = 0; }

private:
    std::int64_t m_beyondEnd = 0;
};
using WatchedBuffer = Watched<LibRaw_buffer_datastream>;

std::size_t developBudgetBytes()
{
    return MaxPictureBytes() / 4;
}

// LibRaw's own buffers while it develops (the raw data, four 16-bit channels a pixel) are many
// times the picture's: developments running at once share a budget, so a run decoding on every
// core waits rather than runs out of memory. One development always goes ahead.
class DevelopBudget {
public:
    std::size_t take(std::size_t bytes)
    {
        std::unique_lock lock(m_mutex);
        const std::size_t budget = developBudgetBytes();
        m_room.wait(lock, [&] { return m_held == 0 || m_held + bytes <= budget; });
        m_held += bytes;
        ++m_running;
        return bytes;
    }
    void give(std::size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held -= std::min(m_held, bytes);
            m_running -= std::min(m_running, 1);
        }
        m_room.notify_all();
    }
    int running()
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::size_t m_held = 0;
    int m_running = 0;
};

DevelopBudget& developBudget()
{
    static DevelopBudget budget;
    return budget;
}

struct BudgetShare {
    std::size_t bytes;
    explicit BudgetShare(std::size_t need)
        : bytes(developBudget().take(need))
    {
    }
    ~BudgetShare() { developBudget().give(bytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
};

// LibRaw's parallel steps (the demosaic above all) start as many threads as there are cores, on
// every development: with a development on each core that is cores x cores threads fighting
// for the cores, each with its own demosaic work space. The cores are shared out among the
// developments running instead (all of them for one alone, as at a run's end). The pixels do
// not depend on it.
void developThreads()
{
#ifdef _OPENMP
    static const int cores = UsableCores();
    const int running = std::max(1, developBudget().running());
    omp_set_num_threads(std::max(1, (cores + running - 1) / running));
#endif
}

void quietData(void*, const char*, int) { }
void quietMemory(void*, const char*, const char*) { }

// A LibRaw object set for the one development; LibRaw's own memory limits stay as built.
class Developer final : public LibRaw {
public:
    explicit Developer(bool half)
        : LibRaw(LIBRAW_OPTIONS_NONE)
    {
        set_dataerror_handler(&quietData, nullptr);
        set_memerror_handler(&quietMemory, nullptr);
        libraw_output_params_t& p = imgdata.params;
        p.use_camera_wb = 1;
        p.output_color = 1;
        p.output_bps = 8;
        p.no_auto_bright = 1;
        p.user_qual = 3;
        p.half_size = half ? 1 : 0;
        // Called once the raw data is copied into the working image, before the black level
        // is taken off: nothing reads the raw data after that.
        callbacks.pre_subtractblack_cb = &Developer::rawDataCopied;
        callbacks.pre_interpolate_cb = [](void*) { developThreads(); };
    }

    // After dcraw_process: the developed picture's size and colours as copy_mem_image would
    // give them, and its levels. False for a development of another form (16 bits, 4
    // colours).
    bool prepareRows()
    {
        int bits = 0;
        get_mem_image_format(&m_width, &m_height, &m_colours, &bits);
        if (bits != 8 || (m_colours != 3 && m_colours != 1) || !imgdata.image) return false;
        const libraw_output_params_t& p = imgdata.params;
        // The curve copy_mem_image makes: with no automatic brightening the white point is
        // the top of LibRaw's histogram.
        if (libraw_internal_data.output_data.histogram) {
            const int white = 0x2000;
            gamma_curve(p.gamm[0], p.gamm[1], 2, int((white << 3) / p.bright));
        }
        for (std::size_t v = 0; v < std::size(m_levels); ++v)
            m_levels[v] = std::uint8_t(imgdata.color.curve[v] >> 8);
        return true;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Rows [y, y + rows) of the developed picture into out (width x 4 bytes a row, one after
    // the other): the pixels copy_mem_image gives, turned as LibRaw turns them, widened to
    // B, G, R, 255.
    void readRows(int y, int rows, std::uint8_t* out) const
    {
        const ushort(*image)[4] = imgdata.image;
        const std::uint8_t* levels = m_levels;
        for (int row = y; row < y + rows; ++row, out += std::size_t(m_width) * 4) {
            const std::ptrdiff_t start = flipped(row, 0);
            const std::ptrdiff_t step = m_width > 1 ? flipped(row, 1) - start : 0;
            const ushort(*pixel)[4] = image + start;
            std::uint8_t* o = out;
            if (m_colours == 3) {
                for (int x = 0; x < m_width; ++x, pixel += step, o += 4) {
                    o[0] = levels[(*pixel)[2]];
                    o[1] = levels[(*pixel)[1]];
                    o[2] = levels[(*pixel)[0]];
                    o[3] = 255;
                }
            } else {
                for (int x = 0; x < m_width; ++x, pixel += step, o += 4) {
                    o[0] = o[1] = o[2] = levels[(*pixel)[0]];
                    o[3] = 255;
                }
            }
        }
    }

private:
    static void rawDataCopied(void* context)
    {
        auto* self = static_cast<Developer*>(static_cast<LibRaw*>(context));
        libraw_rawdata_t& data = self->imgdata.rawdata;
        if (data.raw_alloc && data.raw_alloc != static_cast<void*>(self->imgdata.image)) {
            self->free(data.raw_alloc);
            data.raw_alloc = nullptr;
            data.raw_image = nullptr;
            data.color4_image = nullptr;
            data.color3_image = nullptr;
            data.float_image = nullptr;
            data.float3_image = nullptr;
            data.float4_image = nullptr;
        }
        developThreads();
    }

    // Where the picture's pixel (row, column) is in LibRaw's image (flip_index, with the
    // image's size as copy_mem_image sets it).
    std::ptrdiff_t flipped(int row, int column) const
    {
        const libraw_image_sizes_t& s = imgdata.sizes;
        if (s.flip & 4) std::swap(row, column);
        if (s.flip & 2) row = s.height - 1 - row;
        if (s.flip & 1) column = s.width - 1 - column;
        return std::ptrdiff_t(row) * s.width + column;
    }

    int m_width = 0;
    int m_height = 0;
    int m_colours = 0;
    std::uint8_t m_levels[0x10000] = {};
};

// The memory of a development at its peak: the raw data (a 16-bit sample a photosite) beside
// the working image (four 16-bit channels a pixel) while the one is copied into the other,
// then the working image beside the 32-bit picture when one is made (picture set), and the
// demosaic's work space.
std::size_t developmentBytes(std::size_t rawWidth, std::size_t rawHeight, std::size_t width,
    std::size_t height, bool picture)
{
    const std::size_t pixels = width * height;
    return std::max(rawWidth * rawHeight * 2 + pixels * 8, picture ? pixels * 12 : 0)
        + kDemosaicBytes;
}

IoStatus openFailure(int code, std::int64_t beyondEnd)
{
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) return PictureFailure(PictureReason::OutOfMemory);
    if (code == LIBRAW_TOO_BIG) return PictureFailure(PictureReason::TooLarge);
    if (beyondEnd > 0) return PictureFailure(PictureReason::Truncated);
    if (code == LIBRAW_FILE_UNSUPPORTED) return PictureFailure(PictureReason::UnsupportedCamera);
    return PictureFailure(PictureReason::Damaged);
}

IoStatus dataFailure(int code, std::int64_t beyondEnd)
{
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) return PictureFailure(PictureReason::OutOfMemory);
    if (code == LIBRAW_TOO_BIG) return PictureFailure(PictureReason::TooLarge);
    if (code == LIBRAW_IO_ERROR || beyondEnd > kReadAheadSlack)
        return PictureFailure(PictureReason::Truncated);
    return PictureFailure(PictureReason::Damaged);
}

// The size the development will have, from what opening the file told: the working size,
// stretched for non-square photosites, turned for a camera held upright. Fuji's diagonal
// sensors are turned by an angle LibRaw works out while developing: no exact size then.
struct Expected {
    long long width = 0, height = 0;
    bool exact = false;
};
Expected expectedSize(const LibRaw& raw)
{
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    Expected e { s.iwidth, s.iheight, true };
    if (s.pixel_aspect > 0 && s.pixel_aspect != 1.0) {
        e.exact = false;
        if (s.pixel_aspect < 1)
            e.height = std::llround(double(e.height) / s.pixel_aspect);
        else
            e.width = std::llround(double(e.width) * s.pixel_aspect);
    }
    if (raw.imgdata.idata.maker_index == LIBRAW_CAMERAMAKER_Fujifilm) {
        // A turned sensor fits in a square of its two sides.
        e.exact = false;
        e.width = e.height = e.width + e.height;
    }
    if (s.flip & 4) std::swap(e.width, e.height);
    return e;
}

// Widens the rows of R, G, B (or grey) bytes at the start of each buffer row to 4 bytes a
// pixel, in place: from the row's end, so no byte is read after it is overwritten.
void widenRows(ImageBuffer& buffer, int colours)
{
    const int width = buffer.width();
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* row = buffer.row(y);
        if (colours == 3) {
            for (int x = width - 1; x >= 0; --x) {
                const std::uint8_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
                row[4 * x] = b;
                row[4 * x + 1] = g;
                row[4 * x + 2] = r;
                row[4 * x + 3] = 255;
            }
        } else {
            for (int x = width - 1; x >= 0; --x) {
                const std::uint8_t v = row[x];
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
        }
    }
}

// A preview bitmap's rows of R, G, B (or grey) bytes into the 32-bit form.
IoStatus takeImage(ImageBuffer& buffer, const libraw_processed_image_t& image)
{
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8
        || (image.colors != 3 && image.colors != 1))
        return PictureFailure(PictureReason::Unsupported);
    if (!FitsInMemory(image.width, image.height)) return PictureFailure(PictureReason::TooLarge);
    if (!buffer.resize(image.width, image.height))
        return PictureFailure(PictureReason::OutOfMemory);
    const std::size_t stride = std::size_t(image.width) * std::size_t(image.colors);
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* row = buffer.row(y);
        std::memcpy(row, image.data + std::size_t(y) * stride, stride);
        if (image.colors == 3)
            for (int x = 0; x < image.width; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
    }
    widenRows(buffer, image.colors);
    return IoStatus::success();
}

struct ImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ImageDeleter>;

// Content that one of the ordinary readers knows, saved under a RAW name.
bool isOrdinaryPicture(const std::uint8_t* data, std::size_t size)
{
    if (IsJpegData(data, size) || IsPngData(data, size)) return true;
    if (BmpLayout layout; ReadBmpLayout(data, size, layout)) return true;
    int width = 0, height = 0;
    return GifPictureSize(data, size, width, height);
}

} // namespace

struct RawDevelopment::State {
    std::unique_ptr<Developer> raw;
    std::optional<BudgetShare> share;
};

RawDevelopment::RawDevelopment() = default;
RawDevelopment::~RawDevelopment() = default;

int RawDevelopment::width() const
{
    return m_state && m_state->raw ? m_state->raw->width() : 0;
}

int RawDevelopment::height() const
{
    return m_state && m_state->raw ? m_state->raw->height() : 0;
}

void RawDevelopment::readRows(int y, int rows, std::uint8_t* out) const
{
    Q_ASSERT(m_state && m_state->raw && y >= 0 && rows >= 0 && y + rows <= height());
    m_state->raw->readRows(y, rows, out);
}

void RawDevelopment::clear()
{
    if (!m_state) return;
    m_state->raw.reset();
    m_state->share.reset();
    m_state.reset();
}

namespace {

using State = RawDevelopment::State;

// Opens and develops what stream holds into state, with the size check between the header and
// the raw data.
template <class Stream>
IoStatus developFrom(
    State& state, Stream& stream, const DeclaredSizeCheck& check, bool half, bool picture)
{
    state.raw = std::make_unique<Developer>(half);
    Developer& raw = *state.raw;
    if (const int code = raw.open_datastream(&stream); code != LIBRAW_SUCCESS)
        return openFailure(code, stream.beyondEnd());
    const Expected expected = expectedSize(raw);
    if (!FitsInMemory(expected.width, expected.height))
        return PictureFailure(PictureReason::TooLarge);
    if (check) {
        IoStatus passed
            = expected.exact ? check(int(expected.width), int(expected.height)) : check(0, 0);
        if (!passed) return passed;
    }
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    state.share.emplace(
        developmentBytes(sizes.raw_width, sizes.raw_height, sizes.iwidth, sizes.iheight, picture));
    stream.resetWatch();
    developThreads();
    if (const int code = raw.unpack(); code != LIBRAW_SUCCESS)
        return dataFailure(code, stream.beyondEnd());
    if (raw.error_count() > 0 || stream.beyondEnd() > kReadAheadSlack)
        return dataFailure(LIBRAW_DATA_ERROR, stream.beyondEnd());
    if (const int code = raw.dcraw_process(); code != LIBRAW_SUCCESS)
        return dataFailure(code, stream.beyondEnd());
    if (!raw.prepareRows()) return PictureFailure(PictureReason::Unsupported);
    if (!FitsInMemory(raw.width(), raw.height())) return PictureFailure(PictureReason::TooLarge);
    return IoStatus::success();
}

// The file name names developed into state; judged false (status untouched) when it holds an
// ordinary picture.
bool developFile(State& state, const QString& name, const DeclaredSizeCheck& check,
    IoStatus& status, bool half, bool picture)
{
    bool judged = true;
    status = CatchingThrows([&] {
        {
            const OpenedFile file(name);
            if (file.fd() < 0) return file.status();
            if (file.size() <= 0) return PictureFailure(PictureReason::EmptyFile);
            std::uint8_t head[kHeadBytes];
            const std::int64_t got = ReadAt(
                file.fd(), 0, head, std::min<std::size_t>(sizeof head, std::size_t(file.size())));
            if (got < 0) return SystemFailure(errno);
            if (isOrdinaryPicture(head, std::size_t(got))) {
                judged = false;
                return IoStatus::success();
            }
        }
        Watched<LibRaw_file_datastream> stream(QFile::encodeName(name).constData());
        if (!stream.valid()) return PictureFailure(PictureReason::NoSuchFile);
        return developFrom(state, stream, check, half, picture);
    });
    return judged;
}

} // namespace

bool RawDevelopment::develop(
    const QString& name, const DeclaredSizeCheck& check, IoStatus& status, bool picture)
{
    clear();
    m_state = std::make_unique<State>();
    const bool judged = developFile(
        *m_state, name, check, status, halfSize.load(std::memory_order_relaxed), picture);
    if (!judged || !status) clear();
    return judged;
}

namespace {

// The development's rows into buffer; LibRaw's buffers go as soon as they are out.
IoStatus takePicture(State& state, ImageBuffer& buffer)
{
    const Developer& raw = *state.raw;
    if (!buffer.resize(raw.width(), raw.height()))
        return PictureFailure(PictureReason::OutOfMemory);
    raw.readRows(0, raw.height(), buffer.bits());
    state.raw.reset();
    state.share.reset();
    return IoStatus::success();
}

} // namespace

IoStatus DecodeRaw(
    ImageBuffer& buffer, const std::uint8_t* data, std::size_t size, const DeclaredSizeCheck& check)
{
    if (!data || size == 0) return PictureFailure(PictureReason::EmptyFile);
    const bool half = halfSize.load(std::memory_order_relaxed);
    State state;
    IoStatus status = CatchingThrows([&] {
        WatchedBuffer stream(const_cast<std::uint8_t*>(data), size);
        return developFrom(state, stream, check, half, true);
    });
    if (status) status = CatchingThrows([&] { return takePicture(state, buffer); });
    return status;
}

bool LoadRawFile(
    ImageBuffer& buffer, const QString& name, const DeclaredSizeCheck& check, IoStatus& status)
{
    State state;
    if (!developFile(state, name, check, status, halfSize.load(std::memory_order_relaxed), true))
        return false;
    if (status) status = CatchingThrows([&] { return takePicture(state, buffer); });
    return true;
}

bool RawFileSize(const QString& name, int& width, int& height)
{
    const IoStatus judged = CatchingThrows([&] {
        const auto raw = std::make_unique<Developer>(RawHalfSize());
        if (raw->open_file(QFile::encodeName(name).constData()) != LIBRAW_SUCCESS)
            return IoStatus::failure(QString());
        const Expected expected = expectedSize(*raw);
        if (!expected.exact || !FitsInMemory(expected.width, expected.height))
            return IoStatus::failure(QString());
        width = int(expected.width);
        height = int(expected.height);
        return IoStatus::success();
    });
    return judged.ok;
}

IoStatus LoadRawPreview(ImageBuffer& buffer, const QString& name)
{
    return CatchingThrows([&] {
        ByteBuffer bytes; // held only while the preview is taken
        IoStatus status = ReadWholeFile(name, bytes);
        if (!status) return status;
        const auto raw = std::make_unique<Developer>(false);
        WatchedBuffer stream(bytes.data(), bytes.size());
        if (const int code = raw->open_datastream(&stream); code != LIBRAW_SUCCESS)
            return openFailure(code, stream.beyondEnd());
        if (raw->unpack_thumb() != LIBRAW_SUCCESS)
            return IoStatus::failure(QStringLiteral("no preview"));
        int code = LIBRAW_SUCCESS;
        const ProcessedImage image(raw->dcraw_make_mem_thumb(&code));
        if (!image) return IoStatus::failure(QStringLiteral("no preview"));
        if (image->type == LIBRAW_IMAGE_JPEG)
            return DecodeJpeg(buffer, image->data, image->data_size);
        return takeImage(buffer, *image);
    });
}

IoStatus LoadRawReduced(ImageBuffer& buffer, const QString& name)
{
    if (LoadRawPreview(buffer, name).ok) return IoStatus::success();
    State state;
    IoStatus status;
    // A picture of another kind under a RAW name is not a camera's file: the caller reads it.
    if (!developFile(state, name, {}, status, true, true))
        return PictureFailure(PictureReason::UnsupportedCamera);
    if (status) status = CatchingThrows([&] { return takePicture(state, buffer); });
    return status;
}

std::size_t RawDevelopmentBytes(int width, int height)
{
    const std::size_t w = std::size_t(std::max(width, 0));
    const std::size_t h = std::size_t(std::max(height, 0));
    // At half size each pixel stands for 2 x 2 photosites.
    const std::size_t side = RawHalfSize() ? 2 : 1;
    return developmentBytes(w * side, h * side, w, h, false);
}

int RawDevelopmentsAtOnce(int width, int height)
{
    const std::size_t each = RawDevelopmentBytes(width, height);
    return int(std::clamp<std::size_t>(
        developBudgetBytes() / std::max<std::size_t>(each, 1), 1, std::size_t(1) << 16));
}

void SetRawHalfSize(bool half)
{
    halfSize.store(half, std::memory_order_relaxed);
}

bool RawHalfSize()
{
    return halfSize.load(std::memory_order_relaxed);
}
