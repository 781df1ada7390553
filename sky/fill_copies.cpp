#include "sky/fill_copies.h"

#include "sky/gap_fill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr int kTile = 8;
static_assert(kLitBandRows % kTile == 0);

// Rounds half to even, as OpenCV's saturate_cast<int> of a double does.
inline int roundToInt(double v)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return int(std::lrint(v));
#endif
}

#if defined(__x86_64__) || defined(__i386__)
bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// The sample positions (in 1/32 of a pixel) of count pixels from column x of a copy's row, four
// at a time: the same roundings as one at a time (the conversion rounds half to even).
__attribute__((target("avx2"))) void positionsAvx2(
    const double* M, int X0, int Y0, int x, int count, int* X, int* Y)
{
    constexpr double kAbScale = 1 << 10;
    const __m256d m0 = _mm256_set1_pd(M[0]), m3 = _mm256_set1_pd(M[3]);
    const __m256d scale = _mm256_set1_pd(kAbScale);
    const __m128i x0 = _mm_set1_epi32(X0), y0 = _mm_set1_epi32(Y0);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d at
            = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x + k), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128i ax = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_mul_pd(m0, at), scale));
        const __m128i ay = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_mul_pd(m3, at), scale));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(X + k), _mm_srai_epi32(_mm_add_epi32(x0, ax), 5));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(Y + k), _mm_srai_epi32(_mm_add_epi32(y0, ay), 5));
    }
    for (; k < count; ++k) {
        X[k] = (X0 + _mm_cvtsd_si32(_mm_set_sd(M[0] * (x + k) * kAbScale))) >> 5;
        Y[k] = (Y0 + _mm_cvtsd_si32(_mm_set_sd(M[3] * (x + k) * kAbScale))) >> 5;
    }
}
#endif

// One bilinear sample of source at (X, Y), in 1/32 of a pixel, into out: weights that sum to
// 1024, rounded half up, as OpenCV's warpAffine takes them.
inline void samplePixel(
    const CopySource& source, unsigned spanX, unsigned spanY, int X, int Y, std::uint8_t* out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(512);
#endif
    const int sx = X >> 5, sy = Y >> 5;
    const int fx = X & 31, fy = Y & 31;
    if (unsigned(sx - source.x0) < spanX && unsigned(sy - source.y0) < spanY) {
        const std::uint8_t* p = source.row(sy) + 4 * std::size_t(sx - source.x0);
        const std::uint8_t* q = source.row(sy + 1) + 4 * std::size_t(sx - source.x0);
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
            out[c]
                = std::uint8_t((p[c] * w0 + p[c + 4] * w1 + q[c] * w2 + q[c + 4] * w3 + 512) >> 10);
#endif
        return;
    }
    const int w0 = (32 - fx) * (32 - fy), w1 = fx * (32 - fy), w2 = (32 - fx) * fy, w3 = fx * fy;
    const auto tap = [&](int tx, int ty) -> const std::uint8_t* {
        static constexpr std::uint8_t kBlack[4] = { 0, 0, 0, 0 };
        if (tx < source.x0 || tx >= source.x1 || ty < source.y0 || ty >= source.y1) return kBlack;
        return source.row(ty) + 4 * std::size_t(tx - source.x0);
    };
    const std::uint8_t *a = tap(sx, sy), *b = tap(sx + 1, sy), *d = tap(sx, sy + 1),
                       *e = tap(sx + 1, sy + 1);
    for (int c = 0; c < 4; ++c)
        out[c] = std::uint8_t((a[c] * w0 + b[c] * w1 + d[c] * w2 + e[c] * w3 + 512) >> 10);
}

// Bilinear samples of source for the copy's pixels x0 .. x1 of row y, into out: 5 bits of
// sub-pixel position, as OpenCV's warpAffine takes them; M maps a copy's pixel to its place in
// the frame.
void sampleRow(const CopySource& source, const double* M, int y, int x0, int x1, std::uint8_t* out)
{
    constexpr int kAbScale = 1 << 10;
    const int X0 = roundToInt((M[1] * y + M[2]) * kAbScale) + 16;
    const int Y0 = roundToInt((M[4] * y + M[5]) * kAbScale) + 16;
    const unsigned spanX = unsigned(source.x1 - source.x0 - 1);
    const unsigned spanY = unsigned(source.y1 - source.y0 - 1);
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2()) {
        constexpr int kChunk = 64;
        int X[kChunk], Y[kChunk];
        for (int x = x0; x <= x1; x += kChunk) {
            const int count = std::min(kChunk, x1 - x + 1);
            positionsAvx2(M, X0, Y0, x, count, X, Y);
            for (int k = 0; k < count; ++k, out += 4)
                samplePixel(source, spanX, spanY, X[k], Y[k], out);
        }
        return;
    }
#endif
    for (int x = x0; x <= x1; ++x, out += 4) {
        const int X = (X0 + roundToInt(M[0] * x * kAbScale)) >> 5;
        const int Y = (Y0 + roundToInt(M[3] * x * kAbScale)) >> 5;
        samplePixel(source, spanX, spanY, X, Y, out);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// tileStats with AVX2 (checked at run time: the build targets the baseline): a tile's row of
// 8 pixels is one load. The same sums and maxima.
template <bool kPeaks>
__attribute__((target("avx2"))) int tileStatsAvx2(const std::uint8_t* first, std::size_t stride,
    int rows, int w, std::uint8_t* maxima, std::uint32_t* sums, std::uint16_t* peaks)
{
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    int tx = 0;
    for (; (tx + 1) * kTile <= w; ++tx) {
        const std::uint8_t* column = first + 4 * kTile * std::size_t(tx);
        __m256i m = zero, s = zero, top = zero, bottom = zero;
        for (int y = 0; y < rows; ++y) {
            const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                   column + std::size_t(y) * stride)),
                colour);
            if constexpr (kPeaks) {
                __m256i p = _mm256_max_epu8(v, _mm256_srli_epi32(v, 8));
                p = _mm256_and_si256(_mm256_max_epu8(p, _mm256_srli_epi32(v, 16)), low);
                // Four sums of two pixels each: the left quarter's two, then the right's.
                if (y < kTile / 2)
                    top = _mm256_add_epi64(top, _mm256_sad_epu8(p, zero));
                else
                    bottom = _mm256_add_epi64(bottom, _mm256_sad_epu8(p, zero));
            }
            m = _mm256_max_epu8(m, v);
            s = _mm256_add_epi64(s, _mm256_sad_epu8(v, zero));
        }
        __m128i m4 = _mm_max_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        m4 = _mm_max_epu8(m4, _mm_srli_si128(m4, 8));
        m4 = _mm_max_epu8(m4, _mm_srli_si128(m4, 4));
        m4 = _mm_max_epu8(m4, _mm_srli_si128(m4, 2));
        m4 = _mm_max_epu8(m4, _mm_srli_si128(m4, 1));
        maxima[tx] = std::uint8_t(_mm_cvtsi128_si32(m4) & 0xFF);
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        sums[tx] = std::uint32_t(_mm_cvtsi128_si32(s2) + _mm_cvtsi128_si32(_mm_srli_si128(s2, 8)));
        if constexpr (kPeaks) {
            const auto pair = [](__m128i half) {
                return std::uint16_t(
                    _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
            };
            std::uint16_t* q = peaks + 4 * std::size_t(tx);
            q[0] = pair(_mm256_castsi256_si128(top));
            q[1] = pair(_mm256_extracti128_si256(top, 1));
            q[2] = pair(_mm256_castsi256_si128(bottom));
            q[3] = pair(_mm256_extracti128_si256(bottom, 1));
        }
    }
    return tx;
}
#endif

// The statistics of one row of tiles (rows rows of w pixels from first, stride bytes apart):
// each tile's brightest colour byte into maxima and the sum of its colour bytes into sums
// (one entry per kTile columns); with peaks, also the sums of its pixels' peak levels (the
// largest colour byte of each) over each quarter of the tile (four entries a tile: top left,
// top right, bottom left, bottom right). Each tile is summed down its rows before its bytes
// are brought together.
template <bool kPeaks>
void tileStats(const std::uint8_t* first, std::size_t stride, int rows, int w, std::uint8_t* maxima,
    std::uint32_t* sums, std::uint16_t* peaks)
{
    int tx = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2()) tx = tileStatsAvx2<kPeaks>(first, stride, rows, w, maxima, sums, peaks);
#endif
#if defined(__SSE2__)
    static_assert(kTile == 8);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i zero = _mm_setzero_si128();
    for (; (tx + 1) * kTile <= w; ++tx) {
        const std::uint8_t* column = first + 4 * kTile * std::size_t(tx);
        __m128i m = zero, s = zero, top = zero, bottom = zero;
        for (int y = 0; y < rows; ++y) {
            const auto* p = reinterpret_cast<const __m128i*>(column + std::size_t(y) * stride);
            const __m128i a = _mm_and_si128(_mm_loadu_si128(p), colour);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(p + 1), colour);
            if constexpr (kPeaks) {
                __m128i pa = _mm_max_epu8(a, _mm_srli_epi32(a, 8));
                pa = _mm_and_si128(_mm_max_epu8(pa, _mm_srli_epi32(a, 16)), low);
                __m128i pb = _mm_max_epu8(b, _mm_srli_epi32(b, 8));
                pb = _mm_and_si128(_mm_max_epu8(pb, _mm_srli_epi32(b, 16)), low);
                // The left four pixels' sum in the low half, the right four's in the high.
                const __m128i halves = _mm_sad_epu8(_mm_packs_epi32(pa, pb), zero);
                if (y < kTile / 2)
                    top = _mm_add_epi64(top, halves);
                else
                    bottom = _mm_add_epi64(bottom, halves);
            }
            m = _mm_max_epu8(m, _mm_max_epu8(a, b));
            s = _mm_add_epi64(s, _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
        }
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        maxima[tx] = std::uint8_t(_mm_cvtsi128_si32(m) & 0xFF);
        sums[tx] = std::uint32_t(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
        if constexpr (kPeaks) {
            std::uint16_t* q = peaks + 4 * std::size_t(tx);
            q[0] = std::uint16_t(_mm_cvtsi128_si32(top));
            q[1] = std::uint16_t(_mm_cvtsi128_si32(_mm_srli_si128(top, 8)));
            q[2] = std::uint16_t(_mm_cvtsi128_si32(bottom));
            q[3] = std::uint16_t(_mm_cvtsi128_si32(_mm_srli_si128(bottom, 8)));
        }
    }
#endif
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = first + std::size_t(y) * stride;
        for (int x = tx * kTile; x < w; ++x) {
            const std::uint8_t* p = row + 4 * x;
            const std::size_t t = std::size_t(x / kTile);
            const std::uint8_t top = std::max({ p[0], p[1], p[2] });
            maxima[t] = std::max(maxima[t], top);
            sums[t] += std::uint32_t(p[0]) + p[1] + p[2];
            if constexpr (kPeaks) {
                std::uint16_t& q = peaks[4 * t + std::size_t(y >= kTile / 2) * 2
                    + std::size_t(x % kTile >= kTile / 2)];
                q = std::uint16_t(q + top);
            }
        }
    }
}

} // namespace

void FindLitBoxes(const std::uint8_t* first, std::size_t stride, int width, int y0, int count,
    LitScratch& scratch, std::vector<LitBox>& boxes, std::vector<std::uint16_t>* peaks)
{
    if (width <= 0 || count <= 0) return;
    const int tilesX = (width + kTile - 1) / kTile;
    const int tilesY = (count + kTile - 1) / kTile;
    const std::size_t tiles = std::size_t(tilesX) * std::size_t(tilesY);
    scratch.tileMax.assign(tiles, 0);
    scratch.tileMean.resize(tiles);
    scratch.sums.resize(std::size_t(tilesX));
    if (peaks) peaks->assign(4 * tiles, 0);
    const auto rowAt = [&](int y) { return first + std::size_t(y - y0) * stride; };
    for (int ty = 0; ty < tilesY; ++ty) {
        std::fill(scratch.sums.begin(), scratch.sums.end(), 0);
        std::uint8_t* maxima = scratch.tileMax.data() + std::size_t(ty) * std::size_t(tilesX);
        const int ya = y0 + ty * kTile, yb = std::min(y0 + count, ya + kTile);
        if (peaks)
            tileStats<true>(rowAt(ya), stride, yb - ya, width, maxima, scratch.sums.data(),
                peaks->data() + 4 * std::size_t(ty) * std::size_t(tilesX));
        else
            tileStats<false>(
                rowAt(ya), stride, yb - ya, width, maxima, scratch.sums.data(), nullptr);
        std::uint8_t* means = scratch.tileMean.data() + std::size_t(ty) * std::size_t(tilesX);
        for (int tx = 0; tx < tilesX; ++tx) {
            const int columns = std::min(kTile, width - tx * kTile);
            means[tx] = std::uint8_t(
                scratch.sums[std::size_t(tx)] / std::uint32_t(3 * columns * (yb - ya)));
        }
    }

    // The usual spread of a tile's brightest byte above its mean: the sky's noise.
    std::array<std::size_t, 256> spreads {};
    for (std::size_t i = 0; i < tiles; ++i)
        ++spreads[std::size_t(std::max(0, scratch.tileMax[i] - scratch.tileMean[i]))];
    int spread = 0;
    for (std::size_t seen = 0; spread < 255; ++spread) {
        seen += spreads[std::size_t(spread)];
        if (2 * seen >= tiles) break;
    }
    const int litAbove = spread + kFillLitMargin;

    // The boxes of the row of tiles above this one, and this one's first.
    std::size_t here = boxes.size();
    for (int ty = 0; ty < tilesY; ++ty) {
        const std::size_t firstAbove = here;
        here = boxes.size();
        const std::uint8_t* maxRow = scratch.tileMax.data() + std::size_t(ty) * std::size_t(tilesX);
        const std::uint8_t* meanRow
            = scratch.tileMean.data() + std::size_t(ty) * std::size_t(tilesX);
        const int ya = y0 + ty * kTile, yb = std::min(y0 + count, ya + kTile);
        for (int tx = 0; tx < tilesX;) {
            if (maxRow[tx] - meanRow[tx] <= litAbove) {
                ++tx;
                continue;
            }
            int end = tx + 1;
            while (end < tilesX && maxRow[end] - meanRow[end] > litAbove)
                ++end;
            // The copies need only reach the run's lit pixels (a colour byte above its tile's
            // mean by more than litAbove): their bounding box.
            int left = width, right = -1, top = yb, low = -1;
            for (int y = ya; y < yb; ++y) {
                const std::uint8_t* row = rowAt(y);
                for (int t = tx; t < end; ++t) {
                    const int above = meanRow[t] + litAbove;
                    const int xEnd = std::min(width, (t + 1) * kTile);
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
            tx = end;
            if (right < left) continue;
            // Light that goes on from a box of the row above (a star across the tiles' edge)
            // joins that box, so the copies of its pixels are made once.
            const LitBox box { left, right + 1, top, low + 1 };
            const auto joins = [&](const LitBox& b) {
                return b.x0 < box.x1 && box.x0 < b.x1 && box.y0 <= b.y1 + 1;
            };
            const auto to = std::find_if(boxes.begin() + std::ptrdiff_t(firstAbove),
                boxes.begin() + std::ptrdiff_t(here), joins);
            if (to == boxes.begin() + std::ptrdiff_t(here)) {
                boxes.push_back(box);
                continue;
            }
            to->x0 = std::min(to->x0, box.x0);
            to->x1 = std::max(to->x1, box.x1);
            to->y1 = std::max(to->y1, box.y1);
        }
    }
}

void SkyRows::build(const SkyMask& mask, int frameWidth, int height)
{
    width = frameWidth;
    bottom = mask.isEmpty() ? height : std::min(height, mask.skyBottom());
    rowStart.assign(std::size_t(std::max(0, bottom)) + 1, 0);
    spans.clear();
    std::vector<std::pair<int, int>> row;
    for (int y = 0; y < bottom; ++y) {
        rowStart[std::size_t(y)] = spans.size();
        if (mask.isEmpty()) {
            spans.emplace_back(0, width);
        } else {
            mask.skySpans(y, row);
            spans.insert(spans.end(), row.begin(), row.end());
        }
    }
    rowStart[std::size_t(std::max(0, bottom))] = spans.size();
}

void SkyRows::skyOnly(int y, const std::uint8_t* row, std::uint8_t* out) const
{
    if (y < 0 || y >= bottom) {
        std::memset(out, 0, std::size_t(width) * 4);
        return;
    }
    const std::pair<int, int>* from = spans.data() + rowStart[std::size_t(y)];
    const std::pair<int, int>* last = spans.data() + rowStart[std::size_t(y) + 1];
    if (last - from == 1 && from->first == 0 && from->second == width) {
        std::memcpy(out, row, std::size_t(width) * 4);
        return;
    }
    int x = 0;
    for (; from != last; ++from) {
        const auto [x0, length] = *from;
        std::memset(out + 4 * x, 0, std::size_t(x0 - x) * 4);
        std::memcpy(out + 4 * x0, row + 4 * x0, std::size_t(length) * 4);
        x = x0 + length;
    }
    std::memset(out + 4 * x, 0, std::size_t(width - x) * 4);
}

TurnedCopies::TurnedCopies(double poleX, double poleY, double angle, int width, int height)
    : m_width(width)
    , m_height(height)
{
    const int n = SubStepCount(angle, poleX, poleY, width, height);
    // n is at least the farthest arc: no copy's pixel lies farther from its source.
    m_reach = n + 4;
    m_turns.reserve(std::size_t(std::max(0, n - 1)));
    for (int k = 1; k < n; ++k) {
        const double t = angle * double(k) / double(n);
        // x' = p + R (x - p) and its inverse as the warp computes it (the source pixel of a
        // copy's pixel), in the same floating-point steps so that the samples match it bit
        // for bit.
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
        turn.reciprocalX = M[0] != 0 ? 1.0 / M[0] : 0;
        turn.reciprocalY = M[3] != 0 ? 1.0 / M[3] : 0;
        m_turns.push_back(turn);
    }
}

void TurnedCopies::merge(const CopySource& source, const LitBox& box, const SkyRows& sky,
    std::uint8_t* target, std::size_t targetStride, RowMerge rows, int threshold, int rowFrom,
    int rowTo, std::uint8_t* line) const
{
    const int w = m_width;
    const int lastRow = std::min({ rowTo, sky.bottom, m_height }) - 1;
    const double lx = box.x0 - 1.1, hx = box.x1 + 0.1, ly = box.y0 - 1.1, hy = box.y1 + 0.1;
    for (const Turn& turn : m_turns) {
        // Only the copy's pixels whose samples reach the box are made.
        const double* F = turn.forward;
        double top = 1e300, low = -1e300;
        for (const double cx : { lx, hx })
            for (const double cy : { ly, hy }) {
                const double ty = F[3] * cx + F[4] * cy + F[5];
                top = std::min(top, ty);
                low = std::max(low, ty);
            }
        const int ya = std::max({ 0, rowFrom, int(std::floor(top)) - 1 });
        const int yb = std::min(lastRow, int(std::ceil(low)) + 1);
        const double* M = turn.inverse;
        for (int y = ya; y <= yb; ++y) {
            double from = 0, to = w - 1;
            // The columns whose source lies within [lo, hi] along one axis.
            const auto within
                = [&](double slope, double reciprocal, double offset, double lo, double hi) {
                      if (std::abs(slope) < 1e-12) {
                          if (offset < lo || offset > hi) to = -1;
                          return;
                      }
                      double a = (lo - offset) * reciprocal, b = (hi - offset) * reciprocal;
                      if (a > b) std::swap(a, b);
                      from = std::max(from, a);
                      to = std::min(to, b);
                  };
            within(M[0], turn.reciprocalX, M[1] * y + M[2], lx, hx);
            within(M[3], turn.reciprocalY, M[4] * y + M[5], ly, hy);
            const int xa = std::max(0, int(std::floor(from)));
            const int xb = std::min(w - 1, int(std::ceil(to)));
            if (xa > xb) continue;
            bool sampled = false;
            std::uint8_t* out = target + std::size_t(y) * targetStride;
            for (std::size_t i = sky.rowStart[std::size_t(y)]; i < sky.rowStart[std::size_t(y) + 1];
                 ++i) {
                const auto [s0, length] = sky.spans[i];
                const int a = std::max(xa, s0), b = std::min(xb, s0 + length - 1);
                if (a > b) continue;
                if (!sampled) {
                    sampleRow(source, M, y, xa, xb, line);
                    sampled = true;
                }
                rows(line + 4 * (a - xa), out + 4 * a, b - a + 1, 1, threshold);
            }
        }
    }
}
