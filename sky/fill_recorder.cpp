#include "sky/fill_recorder.h"

#include "core/parallel.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "lists/list_pane.h"
#include "sky/fill_copies.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include <cstdlib>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The most bytes of the frames' records held at once while their copies are merged.
constexpr std::uint64_t kFillBudget = std::uint64_t(128) << 20;
// The rows of the result one worker takes at a time while the copies are merged.
constexpr int kFillSliceRows = 32;

// A lit box and the frame's pixels about it: columns [px0, px0 + pw) and rows [py0, py0 + ph),
// the box grown by kBoxReach on every side (within the frame).
struct Patch {
    LitBox box;
    std::int32_t px0 = 0;
    std::int32_t py0 = 0;
    std::int32_t pw = 0;
    std::int32_t ph = 0;
};

// Whether the survey's blocks of factor x factor pixels are whole numbers of the quarters of a
// tile the lit boxes' statistics sum the peak levels over.
bool byQuarters(int factor)
{
    return factor % 8 == 0 || factor == 4;
}

// Adds each pixel's peak level (the largest of its colour bytes) of the first count pixels of
// one row into the columns' sums.
void addPeaks(const std::uint8_t* row, int count, std::uint16_t* columns)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; x + 8 <= count; x += 8) {
        const auto* p = reinterpret_cast<const __m128i*>(row + 4 * std::size_t(x));
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        __m128i pa = _mm_max_epu8(a, _mm_srli_epi32(a, 8));
        pa = _mm_and_si128(_mm_max_epu8(pa, _mm_srli_epi32(a, 16)), low);
        __m128i pb = _mm_max_epu8(b, _mm_srli_epi32(b, 8));
        pb = _mm_and_si128(_mm_max_epu8(pb, _mm_srli_epi32(b, 16)), low);
        auto* sums = reinterpret_cast<__m128i*>(columns + x);
        _mm_storeu_si128(sums, _mm_add_epi16(_mm_loadu_si128(sums), _mm_packs_epi32(pa, pb)));
    }
#endif
    for (; x < count; ++x) {
        const std::uint8_t* p = row + 4 * std::size_t(x);
        columns[x] = std::uint16_t(columns[x] + std::max({ p[0], p[1], p[2] }));
    }
}

// Blackens the ground of a patch's rows (row y of the frame at pixels + (y - py0) x pw x 4).
void blackenGround(std::uint8_t* pixels, const Patch& patch, const SkyRows& sky)
{
    const int x0 = patch.px0, x1 = patch.px0 + patch.pw;
    const std::size_t rowBytes = std::size_t(patch.pw) * 4;
    for (int y = patch.py0; y < patch.py0 + patch.ph; ++y) {
        std::uint8_t* row = pixels + std::size_t(y - patch.py0) * rowBytes;
        if (y >= sky.bottom) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        int x = x0; // the first column not yet known to be sky
        for (std::size_t i = sky.rowStart[std::size_t(y)]; i < sky.rowStart[std::size_t(y) + 1];
             ++i) {
            const auto [s0, length] = sky.spans[i];
            const int gapEnd = std::min(s0, x1);
            if (gapEnd > x) std::memset(row + 4 * (x - x0), 0, std::size_t(gapEnd - x) * 4);
            x = std::max(x, s0 + length);
            if (x >= x1) break;
        }
        if (x < x1) std::memset(row + 4 * (x - x0), 0, std::size_t(x1 - x) * 4);
    }
}

bool writeAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = ::pwrite(fd, data, count, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        offset += std::uint64_t(put);
        count -= std::size_t(put);
    }
    return true;
}

// Merges into the rows [s0, s1) of result the copies of a frame's patches that reach them.
void mergeCopies(const std::vector<Patch>& patches, const std::vector<const std::uint8_t*>& pixels,
    const TurnedCopies& copies, const SkyRows& sky, ImageBuffer& result, RowMerge rows,
    int threshold, int s0, int s1, std::uint8_t* line)
{
    if (!copies.any()) return;
    // A box's copies lie at most reach() rows from it; boxes come by the row of 8 x 8 tiles
    // they begin in, and are at most two rows of tiles high.
    const int reach = copies.reach() + kBoxReach + 16;
    const auto tileRow = [](const Patch& p) { return p.box.y0 / 8 * 8; };
    auto p = std::partition_point(
        patches.begin(), patches.end(), [&](const Patch& q) { return tileRow(q) < s0 - reach; });
    for (; p != patches.end(); ++p) {
        if (tileRow(*p) >= s1 + reach || tileRow(*p) - kBoxReach >= sky.bottom) break;
        // Copies of a box below the sky sample nothing but black.
        if (p->box.y0 - kBoxReach >= sky.bottom) continue;
        if (p->box.y1 + copies.reach() <= s0 || p->box.y0 - copies.reach() >= s1) continue;
        const CopySource source { pixels[std::size_t(p - patches.begin())], std::size_t(p->pw) * 4,
            -1, p->px0, p->px0 + p->pw, p->py0, p->py0 + p->ph };
        copies.merge(
            source, p->box, sky, result.bits(), result.stride(), rows, threshold, s0, s1, line);
    }
}

} // namespace

// What is gathered of a frame while its bands are read.
struct NightFillRecorder::Recording {
    int nextRow = 0;
    bool broken = false; // a band came out of order, or memory ran out: no record
    ReducedFrame reduced;
    std::vector<std::uint32_t> blockSums; // the reduced row being summed
    std::vector<std::uint16_t> columnSums; // and its columns' sums of peak levels
    int blockRows = 0;
    std::vector<Patch> patches;
    std::vector<std::size_t> offsets; // each patch's first byte in pixels
    std::vector<std::uint8_t> pixels;
    std::vector<std::size_t> open; // the patches whose lower rows are still to come
    std::vector<std::uint8_t> tail; // the last kBoxReach rows read
    int tailFirst = 0;
    int tailRows = 0;
    LitScratch lit;
    std::vector<LitBox> boxes;
    std::vector<std::uint16_t> tilePeaks; // each tile's quarters' sums of peak levels

    // Ready for another frame; the storage is kept.
    void reset()
    {
        nextRow = 0;
        broken = false;
        blockRows = 0;
        patches.clear();
        offsets.clear();
        pixels.clear();
        open.clear();
        tailFirst = tailRows = 0;
    }
};

NightFillRecorder::NightFillRecorder(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_factor(std::clamp(SurveyFactor(width, height), 1, std::max(1, std::min(width, height))))
{
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velunar-fill-XXXXXX"));
    m_file = ::mkstemp(name.data());
    if (m_file < 0) {
        m_failure = QStringLiteral("no temporary file for the frames' light in %1 (%2)")
                        .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    ::unlink(name.constData()); // gone with the descriptor, however the run ends
}

NightFillRecorder::~NightFillRecorder()
{
    if (m_file >= 0) ::close(m_file);
}

void NightFillRecorder::record(
    int position, int firstRow, int rows, int width, const std::uint8_t* pixels)
{
    if (width != m_width || rows <= 0 || firstRow < 0 || rows > m_height - firstRow) return;
    Recording* frame = nullptr;
    {
        std::lock_guard lock(m_mutex);
        std::unique_ptr<Recording>& slot = m_reading[position];
        try {
            if (firstRow == 0 || !slot) {
                // A recording's storage serves the frames after it, so its pages are not
                // faulted in afresh for every frame.
                if (slot) {
                    slot->reset();
                } else if (!m_spare.empty()) {
                    slot = std::move(m_spare.back());
                    m_spare.pop_back();
                } else {
                    slot = std::make_unique<Recording>();
                }
                slot->broken = firstRow != 0;
            }
        } catch (const std::bad_alloc&) {
            m_reading.erase(position);
            return;
        }
        frame = slot.get();
    }
    Recording& f = *frame;
    const std::size_t stride = std::size_t(m_width) * 4;
    const int factor = m_factor;
    const int reducedWidth = m_width / factor, reducedHeight = m_height / factor;
    try {
        if (!f.broken && firstRow == 0) {
            f.reduced.width = reducedWidth;
            f.reduced.height = reducedHeight;
            f.reduced.factor = factor;
            f.reduced.fullWidth = m_width;
            f.reduced.fullHeight = m_height;
            f.reduced.grey.assign(std::size_t(reducedWidth) * std::size_t(reducedHeight), 0);
            f.blockSums.assign(std::size_t(reducedWidth), 0);
            if (!byQuarters(factor))
                f.columnSums.assign(std::size_t(reducedWidth) * std::size_t(factor), 0);
            f.tail.resize(std::size_t(kBoxReach) * stride);
        }
        if (firstRow != f.nextRow) f.broken = true;
        for (int y0 = firstRow; y0 < firstRow + rows && !f.broken;) {
            const int count = std::min(kLitBandRows, firstRow + rows - y0);
            if (y0 % kLitBandRows != 0 || (count < kLitBandRows && y0 + count != m_height)) {
                f.broken = true; // bands of another shape than the fill's
                break;
            }
            const std::uint8_t* band = pixels + std::size_t(y0 - firstRow) * stride;
            const auto rowAt = [&](int y) { return band + std::size_t(y - y0) * stride; };

            // The survey's reduced copy, block by block as ReduceFrameBy makes it: from the
            // sums of peak levels over the tiles' quarters where a block is a whole number
            // of quarters.
            f.boxes.clear();
            const bool byTiles = byQuarters(factor);
            FindLitBoxes(
                band, stride, m_width, y0, count, f.lit, f.boxes, byTiles ? &f.tilePeaks : nullptr);
            const std::uint32_t area = std::uint32_t(factor * factor);
            const int areaShift = std::has_single_bit(area) ? std::countr_zero(area) : -1;
            const auto blockRowsDone = [&](int y) {
                std::uint8_t* out
                    = f.reduced.grey.data() + std::size_t(y / factor) * std::size_t(reducedWidth);
                if (areaShift >= 0)
                    for (int x = 0; x < reducedWidth; ++x)
                        out[x]
                            = std::uint8_t((f.blockSums[std::size_t(x)] + area / 2) >> areaShift);
                else
                    for (int x = 0; x < reducedWidth; ++x)
                        out[x] = std::uint8_t((f.blockSums[std::size_t(x)] + area / 2) / area);
                std::fill(f.blockSums.begin(), f.blockSums.end(), 0);
                f.blockRows = 0;
            };
            const int tilesX = (m_width + 7) / 8;
            if (byTiles && factor == 4) {
                // A block is a quarter of a tile: two reduced rows to a row of tiles.
                for (int t = 0; t * 8 < count; ++t) {
                    const std::uint16_t* quarters
                        = f.tilePeaks.data() + 4 * std::size_t(t) * std::size_t(tilesX);
                    for (int half = 0; half < 2; ++half) {
                        const int y = (y0 + t * 8) / 4 + half;
                        if (y >= reducedHeight) break;
                        std::uint8_t* out
                            = f.reduced.grey.data() + std::size_t(y) * std::size_t(reducedWidth);
                        for (int x = 0; x < reducedWidth; ++x)
                            out[x] = std::uint8_t(
                                (quarters[4 * (x / 2) + 2 * half + x % 2] + 8u) >> 4);
                    }
                }
            } else if (byTiles) {
                const int across = factor / 8;
                for (int t = 0; t * 8 < count; ++t) {
                    const int y = y0 + t * 8;
                    if (y / factor >= reducedHeight) break;
                    const std::uint16_t* quarters
                        = f.tilePeaks.data() + 4 * std::size_t(t) * std::size_t(tilesX);
                    for (int x = 0; x < reducedWidth; ++x) {
                        std::uint32_t sum = 0;
                        for (int k = 0; k < 4 * across; ++k)
                            sum += quarters[4 * x * across + k];
                        f.blockSums[std::size_t(x)] += sum;
                    }
                    f.blockRows += 8;
                    if (f.blockRows == factor) blockRowsDone(y);
                }
            } else {
                for (int y = y0; y < y0 + count; ++y) {
                    if (y / factor >= reducedHeight) break;
                    // Down the columns first, then across each block once its rows are in.
                    addPeaks(rowAt(y), reducedWidth * factor, f.columnSums.data());
                    if (++f.blockRows < factor) continue;
                    for (int x = 0; x < reducedWidth; ++x) {
                        std::uint32_t sum = 0;
                        for (int k = 0; k < factor; ++k)
                            sum += f.columnSums[std::size_t(x * factor + k)];
                        f.blockSums[std::size_t(x)] = sum;
                    }
                    std::fill(f.columnSums.begin(), f.columnSums.end(), 0);
                    blockRowsDone(y);
                }
            }

            // The rows of this band that patches begun above it still need.
            const auto copyRows = [&](std::size_t i, int from, int to, auto&& source) {
                const Patch& p = f.patches[i];
                const std::size_t bytes = std::size_t(p.pw) * 4;
                for (int y = std::max(from, p.py0); y < std::min(to, p.py0 + p.ph); ++y)
                    std::memcpy(f.pixels.data() + f.offsets[i] + std::size_t(y - p.py0) * bytes,
                        source(y) + 4 * std::size_t(p.px0), bytes);
            };
            std::erase_if(f.open, [&](std::size_t i) {
                copyRows(i, y0, y0 + count, rowAt);
                return f.patches[i].py0 + f.patches[i].ph <= y0 + count;
            });

            // This band's lit boxes, each with the pixels about it.
            for (const LitBox& box : f.boxes) {
                Patch p;
                p.box = box;
                p.px0 = std::max(0, box.x0 - kBoxReach);
                p.py0 = std::max(0, box.y0 - kBoxReach);
                p.pw = std::min(m_width, box.x1 + kBoxReach) - p.px0;
                p.ph = std::min(m_height, box.y1 + kBoxReach) - p.py0;
                const std::size_t i = f.patches.size();
                f.patches.push_back(p);
                f.offsets.push_back(f.pixels.size());
                f.pixels.resize(f.pixels.size() + std::size_t(p.pw) * std::size_t(p.ph) * 4);
                copyRows(i, f.tailFirst, f.tailFirst + f.tailRows,
                    [&](int y) { return f.tail.data() + std::size_t(y - f.tailFirst) * stride; });
                copyRows(i, y0, y0 + count, rowAt);
                if (p.py0 + p.ph > y0 + count) f.open.push_back(i);
            }

            f.tailRows = std::min(kBoxReach, count);
            f.tailFirst = y0 + count - f.tailRows;
            std::memcpy(f.tail.data(), rowAt(f.tailFirst), std::size_t(f.tailRows) * stride);
            y0 += count;
            f.nextRow = y0;
        }
    } catch (const std::bad_alloc&) {
        f.broken = true;
    }
    if (f.broken) return; // nothing of it is kept: it fails, or it is read again
    if (f.nextRow < m_height) return;
    finishFrame(position, f);
    std::lock_guard lock(m_mutex);
    const auto at = m_reading.find(position);
    if (at == m_reading.end()) return;
    at->second->reset();
    if (m_spare.size() < std::size_t(UsableCores())) m_spare.push_back(std::move(at->second));
    m_reading.erase(at);
}

void NightFillRecorder::finishFrame(int position, Recording& f)
{
    try {
        FrameStars found = FindStars(f.reduced);
        {
            std::lock_guard lock(m_mutex);
            m_survey.add(f.reduced, found.spots);
        }
        std::vector<std::uint8_t> header(sizeof(std::uint32_t) + f.patches.size() * sizeof(Patch));
        const auto count = std::uint32_t(f.patches.size());
        std::memcpy(header.data(), &count, sizeof count);
        if (!f.patches.empty())
            std::memcpy(
                header.data() + sizeof count, f.patches.data(), f.patches.size() * sizeof(Patch));
        (void)keep(position, header, f.pixels, std::move(found.stars));
    } catch (const std::exception& e) {
        std::lock_guard lock(m_mutex);
        if (m_failure.isEmpty())
            m_failure = dynamic_cast<const std::bad_alloc*>(&e) ? QStringLiteral("out of memory")
                                                                : QString::fromLocal8Bit(e.what());
    }
}

bool NightFillRecorder::keep(int position, const std::vector<std::uint8_t>& header,
    const std::vector<std::uint8_t>& pixels, std::vector<SkyStar> stars)
{
    const std::uint64_t size = header.size() + pixels.size();
    std::uint64_t offset;
    {
        std::lock_guard lock(m_mutex);
        if (m_file < 0 || !m_failure.isEmpty()) return false;
        offset = m_end;
        m_end += size;
    }
    const bool written = writeAt(m_file, offset, header.data(), header.size())
        && writeAt(m_file, offset + header.size(), pixels.data(), pixels.size());
    const int written_errno = errno;
    std::lock_guard lock(m_mutex);
    if (!written) {
        if (m_failure.isEmpty())
            m_failure
                = QStringLiteral("the frames' light cannot be kept in %1 (%2)")
                      .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(written_errno)));
        return false;
    }
    m_kept[position] = { offset, size, std::move(stars) };
    return true;
}

bool NightFillRecorder::fill(const std::vector<int>& positions, const MotionSettings& settings,
    const SkyMask* given, RowMerge rows, int threshold, ImageBuffer& result, GapFillPlan& plan,
    QString& error)
{
    plan = GapFillPlan();
    plan.width = m_width;
    plan.height = m_height;
    if (!m_failure.isEmpty()) {
        error = m_failure;
        return false;
    }
    if (result.width() != m_width || result.height() != m_height || !rows) {
        error = QStringLiteral("the result is not of the frames' size");
        return false;
    }
    try {
        std::vector<const Kept*> kept;
        std::vector<std::vector<SkyStar>> stars;
        for (const int p : positions) {
            const auto at = m_kept.find(p);
            if (at == m_kept.end()) {
                ++plan.unread;
                continue;
            }
            plan.positions.push_back(p);
            kept.push_back(&at->second);
            stars.push_back(at->second.stars);
        }
        if (kept.empty()) {
            error = QStringLiteral("no frame could be read");
            return false;
        }
        // The motion is fitted while the ground is found.
        std::jthread ground;
        bool groundFailed = false;
        if (given && !given->isEmpty()) {
            plan.mask = *given;
        } else {
            plan.maskFound = true;
            ground = std::jthread([&] {
                try {
                    plan.mask = m_survey.findGround(m_width, m_height);
                } catch (const std::bad_alloc&) {
                    groundFailed = true;
                }
            });
        }
        // Stars are placed to about a pixel of the survey's reduced copies.
        MotionSettings motion = settings;
        if (motion.tolerance <= 0) motion.tolerance = m_factor;
        plan.motion = FitSkyMotion(stars, m_width, m_height, motion);
        if (ground.joinable()) ground.join();
        if (groundFailed) throw std::bad_alloc();
        if (!plan.motion.found) return true;
        SkyRows sky;
        sky.build(plan.mask, m_width, m_height);
        if (sky.bottom <= 0) return true;

        // The frames' records, read back a budget's worth at a time (the last frame is not
        // turned), each frame's copies merged into every slice of rows of the result in turn.
        struct Loaded {
            std::vector<std::uint8_t> bytes;
            std::vector<Patch> patches;
            std::vector<const std::uint8_t*> pixels;
            std::optional<TurnedCopies> copies;
            bool read = false;
        };
        const std::size_t turned = kept.size() - 1;
        const int slices = (sky.bottom + kFillSliceRows - 1) / kFillSliceRows;
        for (std::size_t first = 0; first < turned;) {
            std::size_t end = first;
            std::uint64_t bytes = 0;
            while (end < turned && (end == first || bytes + kept[end]->size <= kFillBudget))
                bytes += kept[end++]->size;
            std::vector<Loaded> frames(end - first);
            const auto load = [&](int k) {
                Loaded& f = frames[std::size_t(k)];
                const Kept& from = *kept[first + std::size_t(k)];
                f.bytes.resize(from.size);
                std::uint32_t count = 0;
                if (ReadAt(m_file, from.offset, f.bytes.data(), f.bytes.size())
                        != std::int64_t(f.bytes.size())
                    || f.bytes.size() < sizeof count)
                    return;
                std::memcpy(&count, f.bytes.data(), sizeof count);
                f.patches.resize(count);
                std::memcpy(f.patches.data(), f.bytes.data() + sizeof count, count * sizeof(Patch));
                std::uint8_t* at = f.bytes.data() + sizeof count + count * sizeof(Patch);
                for (const Patch& p : f.patches) {
                    blackenGround(at, p, sky);
                    f.pixels.push_back(at);
                    at += std::size_t(p.pw) * std::size_t(p.ph) * 4;
                }
                f.copies.emplace(plan.motion.poleX, plan.motion.poleY,
                    plan.motion.turns[first + std::size_t(k)].angle, m_width, m_height);
                f.read = true;
            };
            ForEachIndex(int(frames.size()), load);
            for (const Loaded& f : frames)
                if (!f.read) {
                    error = QStringLiteral("the frames' light cannot be read back from %1")
                                .arg(QDir::tempPath());
                    return false;
                }

            ForEachIndex(slices, [&](int s) {
                thread_local std::vector<std::uint8_t> line;
                line.resize(std::size_t(m_width) * 4);
                const int s0 = s * kFillSliceRows;
                const int s1 = std::min(sky.bottom, s0 + kFillSliceRows);
                for (const Loaded& f : frames)
                    mergeCopies(f.patches, f.pixels, *f.copies, sky, result, rows, threshold, s0,
                        s1, line.data());
            });
            first = end;
        }
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("out of memory");
        return false;
    }
    return true;
}

bool NightFillRecorder::FirstFrameSize(const ListPane& list, int& width, int& height)
{
    for (int p = 0; p < list.count(); ++p) {
        if (!list.isActive(p)) continue;
        int w = 0, h = 0;
        ImageBuffer none;
        // The check learns the declared size and refuses the picture before any pixel.
        (void)LoadPictureChecked(
            none, list.entry(p).fileName, [&](int declaredWidth, int declaredHeight) {
                w = declaredWidth;
                h = declaredHeight;
                return IoStatus::failure(QStringLiteral("size read"));
            });
        if (w > 0 && h > 0) {
            width = w;
            height = h;
            return true;
        }
    }
    return false;
}
