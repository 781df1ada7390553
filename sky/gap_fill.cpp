#include "sky/gap_fill.h"

#include "core/parallel.h"
#include "core/picture_file.h"
#include "lists/list_pane.h"
#include "process/frame_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kDefaultMedianBudget = std::size_t(512) << 20;

// The positions of a mask's ground pixels (y x width + x), row by row.
std::vector<std::size_t> groundPixels(const SkyMask& mask)
{
    std::vector<std::size_t> pixels;
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < mask.height(); ++y) {
        mask.groundSpans(y, spans);
        for (const auto& [x0, length] : spans)
            for (int x = x0; x < x0 + length; ++x)
                pixels.push_back(std::size_t(y) * std::size_t(mask.width()) + std::size_t(x));
    }
    return pixels;
}

// Gathers the planes of a run of ground pixels from frame after frame, then takes their medians.
class MedianGatherer {
public:
    MedianGatherer(const std::vector<std::size_t>& pixels, std::size_t first, std::size_t count,
        std::size_t frames)
        : m_pixels(pixels)
        , m_first(first)
        , m_count(count)
        , m_frames(frames)
        , m_values(count * 3 * frames)
    {
    }

    void add(const ImageBuffer& frame)
    {
        if (m_taken >= m_frames) return;
        const std::uint8_t* bits = frame.bits();
        for (std::size_t j = 0; j < m_count; ++j) {
            const std::uint8_t* p = bits + 4 * m_pixels[m_first + j];
            for (std::size_t c = 0; c < 3; ++c)
                m_values[(j * 3 + c) * m_frames + m_taken] = p[c];
        }
        ++m_taken;
    }

    // Writes the medians of the run into out at its place (three bytes a pixel).
    void finish(std::vector<std::uint8_t>& out)
    {
        if (m_taken == 0) return;
        const std::size_t mid = (m_taken - 1) / 2;
        for (std::size_t k = 0; k < m_count * 3; ++k) {
            const auto first = m_values.begin() + std::ptrdiff_t(k * m_frames);
            std::nth_element(first, first + std::ptrdiff_t(mid), first + std::ptrdiff_t(m_taken));
            out[m_first * 3 + k] = first[std::ptrdiff_t(mid)];
        }
    }

private:
    const std::vector<std::size_t>& m_pixels;
    std::size_t m_first;
    std::size_t m_count;
    std::size_t m_frames;
    std::size_t m_taken = 0;
    std::vector<std::uint8_t> m_values;
};

bool sameSize(const ImageBuffer& frame, int width, int height)
{
    return frame.width() == width && frame.height() == height;
}

void putMedianGround(ImageBuffer& frame, const SkyMask& mask,
    const std::vector<std::uint8_t>& median, std::vector<std::pair<int, int>>& spans)
{
    std::size_t k = 0;
    for (int y = 0; y < mask.height(); ++y) {
        mask.groundSpans(y, spans);
        std::uint8_t* row = frame.row(y);
        for (const auto& [x0, length] : spans)
            for (int x = x0; x < x0 + length && k + 3 <= median.size(); ++x, k += 3)
                std::memcpy(row + 4 * x, median.data() + k, 3);
    }
}

// What the first pass learns of one frame.
struct FrameSurvey {
    bool read = false;
    int width = 0;
    int height = 0;
    std::vector<SkyStar> stars;
};

// Reads the active entries on all cores, each once at reduced size (JPEG files straight at a
// smaller scale, others whole, two at a time), and finds their stars. The frames' size is the
// first readable entry's; the positions, stars and ground survey of the frames of that size
// come back in list order. progress(done) is called on this thread and stops the pass when it
// returns false.
bool surveyFrames(const ListPane& list, const std::vector<int>& active, GapFillPlan& plan,
    std::vector<std::vector<SkyStar>>& stars, GroundSurvey& survey,
    const std::function<bool(int)>& progress)
{
    std::vector<FrameSurvey> frames(active.size());
    std::vector<QString> names;
    names.reserve(active.size());
    for (const int p : active)
        names.push_back(list.entry(p).fileName);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    int done = 0;
    int wholeInUse = 0;
    bool stopping = false;
    bool failed = false;
    // Each thread's survey of each size of frame it met.
    std::vector<std::map<std::pair<int, int>, GroundSurvey>> surveys(
        std::size_t(std::max(1, std::min(UsableCores(), int(active.size())))));
    const auto work = [&](std::size_t worker) {
        try {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard lock(mutex);
                    if (stopping || next >= frames.size()) return;
                    i = next++;
                }
                ReducedFrame reduced;
                bool read = ReadReducedJpeg(names[i], reduced, &SurveyFactor);
                if (!read) {
                    {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return stopping || wholeInUse < 2; });
                        if (stopping) return;
                        ++wholeInUse;
                    }
                    ImageBuffer frame;
                    read = LoadPicture(frame, names[i]).ok;
                    if (read)
                        reduced = ReduceFrameBy(frame, SurveyFactor(frame.width(), frame.height()));
                    std::lock_guard lock(mutex);
                    --wholeInUse;
                }
                FrameSurvey& f = frames[i];
                if (read && !reduced.isEmpty()) {
                    FrameStars found = FindStars(reduced);
                    surveys[worker][{ reduced.fullWidth, reduced.fullHeight }].add(
                        reduced, found.spots);
                    f.stars = std::move(found.stars);
                    f.width = reduced.fullWidth;
                    f.height = reduced.fullHeight;
                    f.read = true;
                }
                {
                    std::lock_guard lock(mutex);
                    ++done;
                }
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            failed = stopping = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < surveys.size(); ++t) {
        try {
            threads.emplace_back(work, t);
        } catch (const std::system_error&) {
            if (threads.empty()) throw;
            break; // the threads that could be had do the work
        }
    }
    bool stopped = false;
    int shown = 0;
    for (;;) {
        int now;
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(100),
                [&] { return stopping || done == int(frames.size()) || done != shown; });
            now = done;
            if (stopping || now == int(frames.size())) {
                stopping = true;
            }
        }
        for (; shown < now && !stopped; ++shown)
            stopped = !progress(shown + 1);
        if (stopped) {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        std::lock_guard lock(mutex);
        if (stopping) break;
    }
    for (std::thread& t : threads)
        t.join();
    if (failed) throw std::bad_alloc();
    if (stopped || done < int(frames.size())) return false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FrameSurvey& f = frames[i];
        if (f.read && plan.positions.empty()) {
            plan.width = f.width;
            plan.height = f.height;
        }
        if (!f.read || f.width != plan.width || f.height != plan.height) {
            ++plan.unread;
            continue;
        }
        plan.positions.push_back(active[i]);
        stars.push_back(std::move(f.stars));
    }
    for (auto& mine : surveys) {
        const auto at = mine.find({ plan.width, plan.height });
        if (at != mine.end()) survey.merge(at->second);
    }
    return true;
}

} // namespace

int SubStepCount(double angle, double poleX, double poleY, int width, int height)
{
    if (width <= 0 || height <= 0 || !std::isfinite(angle) || !std::isfinite(poleX)
        || !std::isfinite(poleY))
        return 1;
    double farthest = 0;
    for (const double x : { 0.0, double(width - 1) })
        for (const double y : { 0.0, double(height - 1) })
            farthest = std::max(farthest, std::hypot(x - poleX, y - poleY));
    const double arc = std::abs(angle) * farthest;
    if (!(arc > 1.0)) return 1;
    return int(std::min(std::ceil(arc - 1e-9), double(kMaxSubSteps)));
}

namespace {

constexpr int kTile = 8;

// x' = p + R (x - p) and its inverse as the warp computes it (the source pixel of a copy's
// pixel), in the same floating-point steps so that the samples match it bit for bit.
struct Turn {
    double forward[6];
    double inverse[6];
};

Turn makeTurn(double poleX, double poleY, double t)
{
    Turn turn;
    const double c = std::cos(t), s = std::sin(t);
    const double m[6]
        = { c, -s, poleX - c * poleX + s * poleY, s, c, poleY - s * poleX - c * poleY };
    std::copy(m, m + 6, turn.forward);
    double* M = turn.inverse;
    std::copy(m, m + 6, M);
    double D = M[0] * M[4] - M[1] * M[3];
    D = D != 0 ? 1. / D : 0;
    const double A11 = M[4] * D, A22 = M[0] * D;
    M[0] = A11;
    M[1] *= -D;
    M[3] *= -D;
    M[4] = A22;
    const double b1 = -M[0] * M[2] - M[1] * M[5];
    const double b2 = -M[3] * M[2] - M[4] * M[5];
    M[2] = b1;
    M[5] = b2;
    return turn;
}

// Rounds half to even, as OpenCV's saturate_cast<int> of a double does.
inline int roundToInt(double v)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return int(std::lrint(v));
#endif
}

// The sky rows a fill samples: the frame's rows with the ground black, held in a ring of a
// power of two rows (row y at y & mask) that moves down the frame strip by strip.
struct RowRing {
    std::uint8_t* bits = nullptr;
    std::size_t stride = 0;
    int mask = 0;
    const std::uint8_t* row(int y) const { return bits + std::size_t(y & mask) * stride; }
};

// Bilinear samples of the source (width x height rows of ring, the outside black) for the
// copy's pixels x0 .. x1 of row y, into out: 5 bits of sub-pixel position and weights that sum
// to 1024, rounded half up, as OpenCV's warpAffine takes them.
void sampleRow(const RowRing& ring, int width, int height, const double* M, int y, int x0, int x1,
    std::uint8_t* out)
{
    constexpr int kAbScale = 1 << 10;
    const int X0 = roundToInt((M[1] * y + M[2]) * kAbScale) + 16;
    const int Y0 = roundToInt((M[4] * y + M[5]) * kAbScale) + 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(512);
#endif
    for (int x = x0; x <= x1; ++x, out += 4) {
        const int X = (X0 + roundToInt(M[0] * x * kAbScale)) >> 5;
        const int Y = (Y0 + roundToInt(M[3] * x * kAbScale)) >> 5;
        const int sx = X >> 5, sy = Y >> 5;
        const int fx = X & 31, fy = Y & 31;
        if (unsigned(sx) < unsigned(width - 1) && unsigned(sy) < unsigned(height - 1)) {
            const std::uint8_t* p = ring.row(sy) + 4 * std::size_t(sx);
            const std::uint8_t* q = ring.row(sy + 1) + 4 * std::size_t(sx);
#if defined(__SSE2__)
            // The two taps of each row blended with (32 - fx, fx), then the rows with
            // (32 - fy, fy): the same sums as the four weights' products.
            const __m128i top
                = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            const __m128i low
                = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
            const __m128i wx = _mm_set1_epi32(int(unsigned(fx) << 16 | unsigned(32 - fx)));
            // (left, right) pairs per channel: left in the low half of the register.
            const __m128i t = _mm_madd_epi16(_mm_unpacklo_epi16(top, _mm_srli_si128(top, 8)), wx);
            const __m128i b = _mm_madd_epi16(_mm_unpacklo_epi16(low, _mm_srli_si128(low, 8)), wx);
            const __m128i tb = _mm_or_si128(t, _mm_slli_epi32(b, 16));
            const __m128i wy = _mm_set1_epi32(int(unsigned(fy) << 16 | unsigned(32 - fy)));
            __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(tb, wy), half), 10);
            v = _mm_packs_epi32(v, v);
            v = _mm_packus_epi16(v, v);
            const int packed = _mm_cvtsi128_si32(v);
            std::memcpy(out, &packed, 4);
#else
            const int w0 = (32 - fx) * (32 - fy), w1 = fx * (32 - fy), w2 = (32 - fx) * fy,
                      w3 = fx * fy;
            for (int c = 0; c < 4; ++c)
                out[c] = std::uint8_t(
                    (p[c] * w0 + p[c + 4] * w1 + q[c] * w2 + q[c + 4] * w3 + 512) >> 10);
#endif
            continue;
        }
        const int w0 = (32 - fx) * (32 - fy), w1 = fx * (32 - fy), w2 = (32 - fx) * fy,
                  w3 = fx * fy;
        const auto tap = [&](int tx, int ty) -> const std::uint8_t* {
            static constexpr std::uint8_t kBlack[4] = { 0, 0, 0, 0 };
            if (unsigned(tx) >= unsigned(width) || unsigned(ty) >= unsigned(height)) return kBlack;
            return ring.row(ty) + 4 * std::size_t(tx);
        };
        const std::uint8_t *a = tap(sx, sy), *b = tap(sx + 1, sy), *d = tap(sx, sy + 1),
                           *e = tap(sx + 1, sy + 1);
        for (int c = 0; c < 4; ++c)
            out[c] = std::uint8_t((a[c] * w0 + b[c] * w1 + d[c] * w2 + e[c] * w3 + 512) >> 10);
    }
}

// Adds one row of w pixels to the tiles' statistics: each tile's brightest colour byte into
// maxima and the sum of its colour bytes into sums (one entry per kTile columns).
void TileRowStats(const std::uint8_t* row, int w, std::uint8_t* maxima, std::uint32_t* sums)
{
    int tx = 0;
#if defined(__SSE2__)
    static_assert(kTile == 8);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    for (; (tx + 1) * kTile <= w; ++tx) {
        const auto* p = reinterpret_cast<const __m128i*>(row + 4 * kTile * tx);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(p), colour);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(p + 1), colour);
        __m128i m = _mm_max_epu8(a, b);
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        const __m128i s = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
        const int peak = _mm_cvtsi128_si32(m) & 0xFF;
        maxima[tx] = std::uint8_t(std::max<int>(maxima[tx], peak));
        sums[tx] += std::uint32_t(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    }
#endif
    for (int x = tx * kTile; x < w; ++x) {
        const std::uint8_t* p = row + 4 * x;
        const std::size_t t = std::size_t(x / kTile);
        maxima[t] = std::max({ maxima[t], p[0], p[1], p[2] });
        sums[t] += std::uint32_t(p[0]) + p[1] + p[2];
    }
}

} // namespace

bool FillFrame(ImageBuffer& frame, const SkyMask& mask, double poleX, double poleY, double angle,
    RowMerge rows, int threshold, FillScratch& scratch)
{
    const int w = frame.width(), h = frame.height();
    if (frame.isEmpty() || !rows) return false;
    if (!mask.isEmpty() && (mask.width() != w || mask.height() != h)) return false;
    const int n = SubStepCount(angle, poleX, poleY, w, h);
    if (n <= 1) return true;
    const int bottom = mask.isEmpty() ? h : mask.skyBottom();
    if (bottom <= 0) return true;
    try {
        const std::size_t stride = frame.stride();
        const int tilesX = (w + kTile - 1) / kTile, tilesY = (bottom + kTile - 1) / kTile;
        scratch.tileMax.assign(std::size_t(tilesX) * std::size_t(tilesY), 0);
        scratch.tileMean.assign(scratch.tileMax.size(), 0);
        scratch.line.resize(stride);
        std::vector<std::uint32_t> sums(std::size_t(tilesX), 0);
        std::vector<std::uint8_t> maxima(std::size_t(tilesX), 0);
        std::vector<std::size_t> rowStart(std::size_t(bottom) + 1, 0);
        std::vector<std::pair<int, int>> spans;
        scratch.spans.clear();
        // The sky rows of the frame, the ground black: what the copies are made of.
        const auto skyRow = [&](int y, std::uint8_t* out) {
            const std::pair<int, int>* first = scratch.spans.data() + rowStart[std::size_t(y)];
            const std::pair<int, int>* last = scratch.spans.data() + rowStart[std::size_t(y) + 1];
            if (last - first == 1 && first->first == 0 && first->second == w) {
                std::memcpy(out, frame.row(y), stride);
                return;
            }
            int x = 0;
            for (; first != last; ++first) {
                const auto [x0, length] = *first;
                std::memset(out + 4 * x, 0, std::size_t(x0 - x) * 4);
                std::memcpy(out + 4 * x0, frame.row(y) + 4 * x0, std::size_t(length) * 4);
                x = x0 + length;
            }
            std::memset(out + 4 * x, 0, std::size_t(w - x) * 4);
        };
        // A first pass reads the frame for each tile's brightest colour byte and mean level.
        for (int ty = 0; ty < tilesY; ++ty) {
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(maxima.begin(), maxima.end(), 0);
            const int y1 = std::min(bottom, (ty + 1) * kTile);
            for (int y = ty * kTile; y < y1; ++y) {
                rowStart[std::size_t(y)] = scratch.spans.size();
                if (mask.isEmpty()) {
                    scratch.spans.emplace_back(0, w);
                } else {
                    mask.skySpans(y, spans);
                    scratch.spans.insert(scratch.spans.end(), spans.begin(), spans.end());
                }
                rowStart[std::size_t(y) + 1] = scratch.spans.size();
                const bool allSky = scratch.spans.size() - rowStart[std::size_t(y)] == 1
                    && scratch.spans.back() == std::pair<int, int>(0, w);
                const std::uint8_t* row = frame.row(y);
                if (!allSky) {
                    skyRow(y, scratch.line.data());
                    row = scratch.line.data();
                }
                TileRowStats(row, w, maxima.data(), sums.data());
            }
            const int rowsHere = y1 - ty * kTile;
            for (int tx = 0; tx < tilesX; ++tx) {
                const int columns = std::min(kTile, w - tx * kTile);
                const std::size_t i = std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx);
                scratch.tileMax[i] = maxima[std::size_t(tx)];
                scratch.tileMean[i]
                    = std::uint8_t(sums[std::size_t(tx)] / std::uint32_t(3 * columns * rowsHere));
            }
        }

        // The usual spread of a tile's brightest byte above its mean: the sky's noise.
        std::array<std::size_t, 256> spreads {};
        for (std::size_t i = 0; i < scratch.tileMax.size(); ++i)
            ++spreads[std::size_t(std::max(0, scratch.tileMax[i] - scratch.tileMean[i]))];
        int spread = 0;
        for (std::size_t seen = 0; spread < 255; ++spread) {
            seen += spreads[std::size_t(spread)];
            if (2 * seen >= scratch.tileMax.size()) break;
        }
        const int litAbove = spread + kFillLitMargin;

        std::vector<Turn> turns;
        turns.reserve(std::size_t(n - 1));
        for (int k = 1; k < n; ++k)
            turns.push_back(makeTurn(poleX, poleY, angle * double(k) / double(n)));

        // How far a copy's pixel lies from its source (n is at least the farthest arc), and
        // the ring that keeps the source rows a strip of tiles samples, taken from the frame
        // before any copy is merged into them.
        const int reach = n + 4;
        int ringRows = 1;
        while (ringRows < reach + 2 * kTile + 8)
            ringRows *= 2;
        scratch.ring.resize(std::size_t(ringRows) * stride);
        const RowRing ring { scratch.ring.data(), stride, ringRows - 1 };
        int loaded = 0;

        // Each run of lit tiles is turned by every sub-step in turn, so that its light stays
        // in the cache; only the copy's pixels whose samples reach the rectangle x0 .. x1 - 1,
        // y0 .. y1 - 1 are made.
        const auto merge = [&](const Turn& turn, int x0, int x1, int y0, int y1) {
            const double lx = x0 - 1.1, hx = x1 + 0.1, ly = y0 - 1.1, hy = y1 + 0.1;
            const double* F = turn.forward;
            double top = 1e300, low = -1e300;
            for (const double cx : { lx, hx })
                for (const double cy : { ly, hy }) {
                    const double ty = F[3] * cx + F[4] * cy + F[5];
                    top = std::min(top, ty);
                    low = std::max(low, ty);
                }
            const int ya = std::max(0, int(std::floor(top)) - 1);
            const int yb = std::min(bottom - 1, int(std::ceil(low)) + 1);
            const double* M = turn.inverse;
            for (int y = ya; y <= yb; ++y) {
                double from = 0, to = w - 1;
                const auto within = [&](double slope, double offset, double lo, double hi) {
                    if (std::abs(slope) < 1e-12) {
                        if (offset < lo || offset > hi) to = -1;
                        return;
                    }
                    double a = (lo - offset) / slope, b = (hi - offset) / slope;
                    if (a > b) std::swap(a, b);
                    from = std::max(from, a);
                    to = std::min(to, b);
                };
                within(M[0], M[1] * y + M[2], lx, hx);
                within(M[3], M[4] * y + M[5], ly, hy);
                const int xa = std::max(0, int(std::floor(from)));
                const int xb = std::min(w - 1, int(std::ceil(to)));
                if (xa > xb) continue;
                bool sampled = false;
                std::uint8_t* target = frame.row(y);
                for (std::size_t i = rowStart[std::size_t(y)]; i < rowStart[std::size_t(y) + 1];
                     ++i) {
                    const auto [s0, length] = scratch.spans[i];
                    const int a = std::max(xa, s0), b = std::min(xb, s0 + length - 1);
                    if (a > b) continue;
                    if (!sampled) {
                        sampleRow(ring, w, bottom, M, y, xa, xb, scratch.line.data());
                        sampled = true;
                    }
                    rows(scratch.line.data() + 4 * (a - xa), target + 4 * a, b - a + 1, 1,
                        threshold);
                }
            }
        };
        for (int ty = 0; ty < tilesY; ++ty) {
            // Every row this strip's copies may reach is in the ring before they are merged.
            const int need = std::min(bottom, (ty + 1) * kTile + reach + 2);
            for (; loaded < need; ++loaded)
                skyRow(loaded, scratch.ring.data() + std::size_t(loaded & ring.mask) * stride);
            const std::uint8_t* maxRow
                = scratch.tileMax.data() + std::size_t(ty) * std::size_t(tilesX);
            const std::uint8_t* meanRow
                = scratch.tileMean.data() + std::size_t(ty) * std::size_t(tilesX);
            for (int tx = 0; tx < tilesX;) {
                if (maxRow[tx] - meanRow[tx] <= litAbove) {
                    ++tx;
                    continue;
                }
                int end = tx + 1;
                while (end < tilesX && maxRow[end] - meanRow[end] > litAbove)
                    ++end;
                // The copies need only reach the run's lit pixels (a colour byte above its
                // tile's mean by more than litAbove): their bounding box.
                const int y0 = ty * kTile, y1 = std::min(bottom, (ty + 1) * kTile);
                int left = w, right = -1, top = bottom, low = -1;
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* row = ring.row(y);
                    for (int t = tx; t < end; ++t) {
                        const int above = meanRow[t] + litAbove;
                        const int xEnd = std::min(w, (t + 1) * kTile);
                        for (int x = t * kTile; x < xEnd; ++x) {
                            const std::uint8_t* p = row + 4 * x;
                            if (std::max({ p[0], p[1], p[2] }) <= above) continue;
                            left = std::min(left, x);
                            right = std::max(right, x);
                            top = std::min(top, y);
                            low = std::max(low, y);
                        }
                    }
                }
                if (right >= left)
                    for (const Turn& turn : turns)
                        merge(turn, left, right + 1, top, low + 1);
                tx = end;
            }
        }
    } catch (const std::exception&) {
        return false; // out of memory
    }
    return true;
}

std::vector<std::uint8_t> MedianGround(
    const std::vector<const ImageBuffer*>& frames, const SkyMask& mask)
{
    const std::vector<std::size_t> pixels = groundPixels(mask);
    std::vector<std::uint8_t> out(pixels.size() * 3, 0);
    MedianGatherer gatherer(pixels, 0, pixels.size(), frames.size());
    for (const ImageBuffer* frame : frames)
        if (frame && sameSize(*frame, mask.width(), mask.height())) gatherer.add(*frame);
    gatherer.finish(out);
    return out;
}

bool PlanGapFill(const ListPane& list, const GapFillSettings& settings, GapFillPlan& plan,
    QString& error, const std::function<bool(int done, int total)>& progress)
{
    plan = GapFillPlan();
    std::vector<int> active;
    for (int p = 0; p < list.count(); ++p)
        if (list.isActive(p)) active.push_back(p);
    int total = int(active.size());
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress && !progress(done, total)) {
            error = QStringLiteral("stopped");
            return false;
        }
        return true;
    };
    try {
        std::vector<std::vector<SkyStar>> stars;
        GroundSurvey survey;
        if (!surveyFrames(list, active, plan, stars, survey, [&](int done) {
                if (!progress || progress(done, total)) return true;
                error = QStringLiteral("stopped");
                return false;
            }))
            return false;
        done = int(active.size());
        if (plan.positions.empty()) {
            error = QStringLiteral("no frame could be read");
            return false;
        }
        // Stars are placed to about a pixel of the survey's reduced copies.
        MotionSettings motion = settings.motion;
        if (motion.tolerance <= 0) motion.tolerance = SurveyFactor(plan.width, plan.height);
        plan.motion = FitSkyMotion(stars, plan.width, plan.height, motion);
        if (!settings.skyMaskFile.isEmpty()) {
            const IoStatus read
                = LoadSkyMask(settings.skyMaskFile, plan.width, plan.height, plan.mask);
            if (!read) {
                error = QStringLiteral("%1: %2").arg(settings.skyMaskFile, read.message);
                return false;
            }
        } else {
            plan.mask = survey.findGround(plan.width, plan.height);
            plan.maskFound = true;
        }

        if (!settings.groundMedian || !plan.mask.hasGround()) return true;
        plan.groundMedian = true;
        const std::vector<std::size_t> pixels = groundPixels(plan.mask);
        const std::size_t frames = plan.positions.size();
        const std::size_t budget
            = settings.medianBudget > 0 ? settings.medianBudget : kDefaultMedianBudget;
        const std::size_t chunk = std::max<std::size_t>(1, budget / (3 * frames));
        const std::size_t passes = (pixels.size() + chunk - 1) / chunk;
        total += int(std::min<std::size_t>(passes * frames, std::size_t(1) << 30));
        plan.medianGround.assign(pixels.size() * 3, 0);
        // A list made of the frames read, so that a pass reads nothing else.
        ListPane read;
        for (const int p : plan.positions)
            read.append(list.entry(p).fileName);
        for (std::size_t first = 0; first < pixels.size(); first += chunk) {
            const std::size_t count = std::min(chunk, pixels.size() - first);
            MedianGatherer gatherer(pixels, first, count, frames);
            FrameSource source;
            ImageBuffer frame;
            for (int i = 0; i < read.count(); ++i) {
                if (source.load(read, i, frame) && sameSize(frame, plan.width, plan.height))
                    gatherer.add(frame);
                if (!step()) return false;
            }
            gatherer.finish(plan.medianGround);
        }
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("out of memory");
        return false;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}

std::function<void(int position, ImageBuffer& frame)> GapFillFilter(
    std::shared_ptr<const GapFillPlan> plan, RowMerge rows, int threshold)
{
    // Frames are filled on several threads at once: each call borrows a scratch space of its
    // own from the pool and gives it back, so the copies' storage is reused from frame to frame.
    struct ScratchPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<FillScratch>> free;
    };
    auto pool = std::make_shared<ScratchPool>();
    return [plan = std::move(plan), pool, rows, threshold](int position, ImageBuffer& frame) {
        if (!sameSize(frame, plan->width, plan->height)) return;
        std::unique_ptr<FillScratch> scratch;
        {
            std::lock_guard lock(pool->mutex);
            if (!pool->free.empty()) {
                scratch = std::move(pool->free.back());
                pool->free.pop_back();
            }
        }
        if (!scratch) scratch = std::make_unique<FillScratch>();
        const auto at = std::lower_bound(plan->positions.begin(), plan->positions.end(), position);
        if (at != plan->positions.end() && *at == position && plan->motion.found) {
            const std::size_t index = std::size_t(at - plan->positions.begin());
            if (index < plan->motion.turns.size())
                (void)FillFrame(frame, plan->mask, plan->motion.poleX, plan->motion.poleY,
                    plan->motion.turns[index].angle, rows, threshold, *scratch);
        }
        if (plan->groundMedian)
            putMedianGround(frame, plan->mask, plan->medianGround, scratch->spans);
        std::lock_guard lock(pool->mutex);
        pool->free.push_back(std::move(scratch));
    };
}
