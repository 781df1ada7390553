/*
 * Merges frames one after another into a running result, by plane (maximum, minimum, capped sum,
 * dimmed maximum, rounded mean) or by whole pixel (brighter or darker one wins). The Merge
 * functions check the sizes, prepare any source numbers or sums held by the context, raise their
 * count, and only then let forRows call a row function over bands of rows. The Rows functions
 * offer the same loops on bare memory, with pixels of four bytes and rows without gaps. Loops go
 * from the widest vectors the processor has down to a scalar tail, and every width must give
 * identical bytes.
 */
#include "core/kernels.h"

#include "core/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set for every x86 build, whatever processor it targets: the functions behind it carry their own
// target attribute and are entered only after hasAvx2() has said yes.
#define VELUNAR_AVX2 1
#endif

// Runs all rows as one band on the calling thread. A body gets a half-open range y0 to y1 and
// touches only those rows, so the bytes do not depend on how the rows are divided.
void KernelContext::forRows(int rows, void (*body)(void*, int, int), void* data)
{
    body(data, 0, rows);
}

// Copies the four numbers rather than keeping the pictures, so the text can still be made after
// both buffers are gone.
KernelStatus KernelStatus::sizes(
    KernelFailure why, const ImageBuffer& picture, const ImageBuffer& result)
{
    return { why, picture.width(), picture.height(), result.width(), result.height() };
}

// The phrase is put together only when asked for; a failing merge itself builds no string. Success
// gives a null string.
QString KernelStatus::reason() const
{
    // Each arg() fills the lowest-numbered marker left, so the four calls must keep this order. A
    // 640 x 480 frame against an 800 x 600 result reads "640 x 480, the result is 800 x 600".
    const auto withSizes = [this](const char* pattern) {
        return QString::fromLatin1(pattern)
            .arg(width)
            .arg(height)
            .arg(resultWidth)
            .arg(resultHeight);
    };
    switch (failure) {
    case KernelFailure::None:
        return {};
    case KernelFailure::SizeMismatch:
        return withSizes("%1 x %2, the result is %3 x %4");
    case KernelFailure::EmptyFrame:
        return QStringLiteral("empty frame");
    case KernelFailure::NoReference:
        return QStringLiteral("no reference");
    case KernelFailure::ReferenceSize:
        return withSizes("the reference is %1 x %2, the picture %3 x %4");
    case KernelFailure::NothingToCopy:
        return QStringLiteral("the shift leaves no pixel of a plane in the picture");
    case KernelFailure::NoMemory:
        return QStringLiteral("out of memory");
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn when a new failure is added without a phrase.
    return {};
}

// The span loops walk both pictures with the result's width and a single stride, so unequal sizes
// must be turned away before any row is touched.
KernelStatus CheckFrame(const ImageBuffer& frame, const ImageBuffer& result)
{
    // Tested before the sizes, so an empty frame is reported as empty and not as a mismatch.
    if (frame.isEmpty()) return KernelStatus::failed(KernelFailure::EmptyFrame);
    if (frame.width() != result.width() || frame.height() != result.height())
        return KernelStatus::sizes(KernelFailure::SizeMismatch, frame, result);
    return KernelStatus::success();
}

namespace {

// Max, Min, Add and MaxFaded work on each colour plane by itself; MaxLum, MinLum and MaxThreshold
// take or leave a pixel whole. The rule is a template argument, so no loop has to choose it again
// for each pixel.
enum class Op { Max, Min, Add, MaxLum, MinLum, MaxThreshold, MaxFaded };

// What a row function receives through forRows' untyped pointer. It lives on the stack of
// runMerge, so forRows may return only when every band is done.
struct Job {
    const ImageBuffer* frame;
    ImageBuffer* result;
    int threshold;
    int fade;
};

// Pixels are stored blue, green, red, while PeakLevel is handed red first. Byte 3 takes no part in
// the comparison.
inline int peakOf(const std::uint8_t* p)
{
    return PeakLevel(p[2], p[1], p[0]);
}

// Scalar form of every rule, used for the tail of a row and where SSE2 is missing.
template <Op op>
inline void mergePixel(const std::uint8_t* f, std::uint8_t* r, int threshold, int fade)
{
    // The loop stops at three planes, which leaves byte 3 of the result as it was; merge4 gets the
    // same effect with its colour mask.
    if constexpr (op == Op::Max) {
        for (int c = 0; c < 3; ++c)
            r[c] = f[c] > r[c] ? f[c] : r[c];
    } else if constexpr (op == Op::Min) {
        for (int c = 0; c < 3; ++c)
            r[c] = f[c] < r[c] ? f[c] : r[c];
    } else if constexpr (op == Op::Add) {
        for (int c = 0; c < 3; ++c) {
            // Added as int so that the sum cannot wrap: 200 + 100 is 300 and is stored as 255, as
            // the saturating vector add does.
            const int s = r[c] + f[c];
            r[c] = std::uint8_t(s > 255 ? 255 : s);
        }
    } else if constexpr (op == Op::MaxFaded) {
        for (int c = 0; c < 3; ++c) {
            // The frame is dimmed before it is compared. A level of 200 with a fade of 60 counts
            // as 140: it replaces 120 but not 150. A level of 20 with the same fade is held at 0
            // and changes nothing.
            int v = f[c] - fade;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            r[c] = std::uint8_t(v > r[c] ? v : r[c]);
        }
    } else {
        // Both comparisons with the result are strict, so on equal peaks the pixel already there
        // stays and the earlier frame wins. The threshold is strict too: with 50, a peak of 50 is
        // left out and 51 may be taken.
        const int kf = peakOf(f);
        const int kr = peakOf(r);
        bool take = false;
        if constexpr (op == Op::MaxLum)
            take = kf > kr;
        else if constexpr (op == Op::MinLum)
            take = kf < kr;
        else
            take = kf > threshold && kf > kr;
        // A winning pixel is copied with its byte 3, unlike in the per-plane rules.
        if (take) std::memcpy(r, f, 4);
    }
}

#if defined(__SSE2__)
// The shifts bring green and red down onto the blue byte of each lane, so the byte maxima leave
// the brightest plane there, and the mask drops the rest. Lanes then hold 0 to 255, which signed
// 32-bit comparisons order correctly.
inline __m128i peak4(__m128i px)
{
    const __m128i g = _mm_srli_epi32(px, 8);
    const __m128i r = _mm_srli_epi32(px, 16);
    return _mm_and_si128(_mm_max_epu8(_mm_max_epu8(px, g), r), _mm_set1_epi32(0xFF));
}

// Takes a where mask bits are set and b elsewhere. Each lane of the mask has to be all ones or all
// zeros, or the bits of two pixels would be mixed. SSE2 has no blend instruction of its own.
inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Four pixels at a time; the per-plane rules keep byte 3 of the result.
template <Op op> inline __m128i merge4(__m128i f, __m128i r, __m128i threshold, __m128i fade)
{
    // Covers blue, green and red of each pixel; byte 3, outside it, comes from r.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    if constexpr (op == Op::Max)
        return select(colour, _mm_max_epu8(f, r), r);
    else if constexpr (op == Op::Min)
        return select(colour, _mm_min_epu8(f, r), r);
    else if constexpr (op == Op::Add)
        return select(colour, _mm_adds_epu8(f, r), r);
    else if constexpr (op == Op::MaxFaded)
        return select(colour, _mm_max_epu8(_mm_subs_epu8(f, fade), r), r);
    else {
        // The whole-pixel rules compare peaks as 32-bit lanes, so threshold must be spread as
        // 32-bit numbers, whereas fade is spread as bytes for the saturating subtraction above.
        const __m128i kf = peak4(f);
        const __m128i kr = peak4(r);
        __m128i take;
        if constexpr (op == Op::MaxLum)
            take = _mm_cmpgt_epi32(kf, kr);
        else if constexpr (op == Op::MinLum)
            take = _mm_cmplt_epi32(kf, kr);
        else
            take = _mm_and_si128(_mm_cmpgt_epi32(kf, threshold), _mm_cmpgt_epi32(kf, kr));
        return select(take, f, r);
    }
}
#endif

#if defined(VELUNAR_AVX2)
// The per-plane rules eight pixels at a time, for processors that have AVX2 (checked at run
// time: the build targets the baseline). Same bytes as merge4 and mergePixel.
template <Op op>
__attribute__((target("avx2"))) void planesAvx2(
    const std::uint8_t* f, std::uint8_t* r, std::size_t pixels)
{
    // Meant for Max, Min and Add alone: the last branch below adds for whatever other rule is
    // given, so mergeSpan must keep the rest away.
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    std::size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i vf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + 4 * x));
        auto* pr = reinterpret_cast<__m256i*>(r + 4 * x);
        const __m256i vr = _mm256_loadu_si256(pr);
        __m256i merged;
        if constexpr (op == Op::Max)
            merged = _mm256_max_epu8(vf, vr);
        else if constexpr (op == Op::Min)
            merged = _mm256_min_epu8(vf, vr);
        else
            merged = _mm256_adds_epu8(vf, vr);
        // The byte blend looks at the top bit of each mask byte, so the three colour bytes come
        // from merged and byte 3 from the old result.
        _mm256_storeu_si256(pr, _mm256_blendv_epi8(vr, merged, colour));
    }
    // A short run (the gap filling's copies merge a few pixels at a time) goes on by four.
    for (; x + 4 <= pixels; x += 4) {
        const __m128i vf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 4 * x));
        auto* pr = reinterpret_cast<__m128i*>(r + 4 * x);
        _mm_storeu_si128(
            pr, merge4<op>(vf, _mm_loadu_si128(pr), _mm_setzero_si128(), _mm_setzero_si128()));
    }
    // At most three pixels are left here. The zeros stand for threshold and fade, which these
    // rules do not read.
    for (; x < pixels; ++x)
        mergePixel<op>(f + 4 * x, r + 4 * x, 0, 0);
}

bool hasAvx2()
{
    // Asked of the processor once, on the first call. C++ runs the initialiser of a local static a
    // single time even when several threads arrive together, so row functions may call this
    // freely.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// Rows of whole width, each row of both pictures at stride 4 x width.
template <Op op>
void mergeSpan(const std::uint8_t* f, std::uint8_t* r, int width, int rows, int threshold, int fade)
{
#if defined(VELUNAR_AVX2)
    // Whole-pixel rules and the dimmed maximum have no AVX2 form here and go on to the SSE2 loop.
    if constexpr (op == Op::Max || op == Op::Min || op == Op::Add) {
        if (hasAvx2()) {
            // The rows of both pictures follow one another without gaps.
            planesAvx2<op>(f, r, std::size_t(width) * std::size_t(rows));
            return;
        }
    }
#endif
#if defined(__SSE2__)
    const __m128i vThreshold = _mm_set1_epi32(threshold);
    // The cast keeps the low eight bits, so a fade of 200 becomes a negative char but is still 200
    // to the unsigned subtraction. It also lands on byte 3, where merge4 discards the outcome.
    const __m128i vFade = _mm_set1_epi8(static_cast<char>(fade));
#endif
    const std::size_t stride = std::size_t(width) * 4;
    for (int y = 0; y < rows; ++y, f += stride, r += stride) {
        // x is shared by the vector loop and the scalar one. A row of 10 pixels does 8 in two
        // vector steps and the last 2 singly.
        int x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= width; x += 4) {
            const __m128i vf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 4 * x));
            auto* pr = reinterpret_cast<__m128i*>(r + 4 * x);
            _mm_storeu_si128(pr, merge4<op>(vf, _mm_loadu_si128(pr), vThreshold, vFade));
        }
#endif
        for (; x < width; ++x)
            mergePixel<op>(f + 4 * x, r + 4 * x, threshold, fade);
    }
}

// The maxima with their sources: take is decided on the brightest planes before the merge,
// the same test for the three (the per-plane maximum's brightest plane rises exactly when the
// frame's is above the result's, and the earliest such frame is kept). A frame whose brightest
// plane equals the result's takes the pixel when its number is below the pixel's source: frames
// merged out of order still leave the earliest brightest one. In merge order the number is
// above every source held (or both are 65535), so that never happens and the bytes are those
// of the rule alone.
#if defined(VELUNAR_AVX2)
__attribute__((target("avx2"))) inline __m256i peak8(__m256i px)
{
    const __m256i g = _mm256_srli_epi32(px, 8);
    const __m256i r = _mm256_srli_epi32(px, 16);
    return _mm256_and_si256(_mm256_max_epu8(_mm256_max_epu8(px, g), r), _mm256_set1_epi32(0xFF));
}

// sourceSpan sixteen pixels at a time on processors with AVX2; the tail is left to it.
template <Op op>
__attribute__((target("avx2"))) std::size_t sourceAvx2(const std::uint8_t* f, std::uint8_t* r,
    std::uint16_t* s, std::size_t pixels, int floor, std::uint16_t number)
{
    const __m256i vFloor = _mm256_set1_epi32(floor);
    const __m256i vNumber = _mm256_set1_epi16(static_cast<short>(number));
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        // Sixteen 16-bit sources match two vectors of eight 32-bit pixels, so each step handles
        // the pixels in two halves and joins their masks afterwards.
        __m256i vf[2], vr[2], above[2], level[2];
        for (int h = 0; h < 2; ++h) {
            const std::size_t at = 4 * (x + 8 * std::size_t(h));
            vf[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + at));
            vr[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + at));
            const __m256i kf = peak8(vf[h]);
            const __m256i kr = peak8(vr[h]);
            above[h] = _mm256_cmpgt_epi32(kf, kr);
            level[h] = _mm256_cmpeq_epi32(kf, kr);
            // The other rules arrive with a floor of -1, which any peak exceeds, so they can skip
            // the test.
            if constexpr (op == Op::MaxThreshold) {
                const __m256i over = _mm256_cmpgt_epi32(kf, vFloor);
                above[h] = _mm256_and_si256(above[h], over);
                level[h] = _mm256_and_si256(level[h], over);
            }
            // The per-plane maximum does not depend on who wins the pixel and can be stored at
            // once. Both peaks were taken from the values loaded beforehand, so the source
            // decision still sees the old result.
            if constexpr (op == Op::Max)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + at),
                    _mm256_blendv_epi8(vr[h], _mm256_max_epu8(vf[h], vr[h]), colour));
        }
        // The packs work within each 128-bit lane: the quarters are put back in pixel order.
        const __m256i gt = _mm256_permute4x64_epi64(_mm256_packs_epi32(above[0], above[1]), 0xD8);
        const __m256i eq = _mm256_permute4x64_epi64(_mm256_packs_epi32(level[0], level[1]), 0xD8);
        auto* ps = reinterpret_cast<__m256i*>(s + x);
        const __m256i held = _mm256_loadu_si256(ps);
        // held <= number, unsigned: the saturated difference is 0.
        const __m256i notLater = _mm256_cmpeq_epi16(_mm256_subs_epu16(held, vNumber), zero);
        // A brighter frame takes the pixel, and so does an equal one with a lower number. With
        // equal peaks, a held source of 7 and number 3 give a difference of 4, so 3 takes over;
        // held 3 against number 7 saturates to 0 and stays.
        const __m256i take = _mm256_or_si256(gt, _mm256_andnot_si256(notLater, eq));
        _mm256_storeu_si256(ps, _mm256_blendv_epi8(held, vNumber, take));
        if constexpr (op != Op::Max) {
            // Sign extension turns each 16-bit mask of 0 or -1 into a full 32-bit one, so that a
            // pixel is taken with all four bytes.
            const __m256i takes[2] = { _mm256_cvtepi16_epi32(_mm256_castsi256_si128(take)),
                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(take, 1)) };
            for (int h = 0; h < 2; ++h)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 4 * (x + 8 * std::size_t(h))),
                    _mm256_blendv_epi8(vr[h], vf[h], takes[h]));
        }
    }
    // The count is a multiple of sixteen; sourceSpan carries on from here with its narrower loops.
    return x;
}
#endif

template <Op op>
void sourceSpan(const std::uint8_t* f, std::uint8_t* r, std::uint16_t* s, std::size_t pixels,
    int threshold, std::uint16_t number)
{
    // Peaks run from 0 to 255, so a floor of -1 lets every pixel through and one test serves all
    // three rules.
    const int floor = op == Op::MaxThreshold ? threshold : -1;
    std::size_t x = 0;
#if defined(VELUNAR_AVX2)
    // Without AVX2, x stays 0 and the loops below do the whole span.
    if (hasAvx2()) x = sourceAvx2<op>(f, r, s, pixels, floor, number);
#endif
#if defined(__SSE2__)
    const __m128i vFloor = _mm_set1_epi32(floor);
    const __m128i vNumber = _mm_set1_epi16(static_cast<short>(number));
    const __m128i zero = _mm_setzero_si128();
    // After the AVX2 part at most one step of eight is left to do here; without it this is the
    // main loop.
    for (; x + 8 <= pixels; x += 8) {
        __m128i vf[2], vr[2], above[2], level[2];
        for (int h = 0; h < 2; ++h) {
            auto* pr = reinterpret_cast<__m128i*>(r + 4 * (x + 4 * std::size_t(h)));
            vf[h] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(f + 4 * (x + 4 * std::size_t(h))));
            vr[h] = _mm_loadu_si128(pr);
            const __m128i kf = peak4(vf[h]);
            const __m128i kr = peak4(vr[h]);
            // The floor must hold for equal peaks as well as for higher ones, or a pixel below the
            // threshold could still change its source.
            const __m128i over = _mm_cmpgt_epi32(kf, vFloor);
            above[h] = _mm_and_si128(_mm_cmpgt_epi32(kf, kr), over);
            level[h] = _mm_and_si128(_mm_cmpeq_epi32(kf, kr), over);
            if constexpr (op == Op::Max) _mm_storeu_si128(pr, merge4<op>(vf[h], vr[h], zero, zero));
        }
        auto* ps = reinterpret_cast<__m128i*>(s + x);
        const __m128i held = _mm_loadu_si128(ps);
        const __m128i notLater = _mm_cmpeq_epi16(_mm_subs_epu16(held, vNumber), zero);
        // The SSE2 pack keeps the two halves in pixel order, so no reordering follows as in the
        // AVX2 form.
        const __m128i take = _mm_or_si128(_mm_packs_epi32(above[0], above[1]),
            _mm_andnot_si128(notLater, _mm_packs_epi32(level[0], level[1])));
        _mm_storeu_si128(ps, select(take, vNumber, held));
        if constexpr (op != Op::Max) {
            // Each 16-bit mask doubled fills the pixel's 32 bits.
            const __m128i takes[2]
                = { _mm_unpacklo_epi16(take, take), _mm_unpackhi_epi16(take, take) };
            for (int h = 0; h < 2; ++h)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 4 * (x + 4 * std::size_t(h))),
                    select(takes[h], vf[h], vr[h]));
        }
    }
#endif
    // The decision is made from the old pixel before the merge below alters it. For Max the pixel
    // is merged even when take is false, since one plane may rise while the peak does not: (10, 0,
    // 50) over (0, 0, 60) gives (10, 0, 60) and keeps its source.
    for (; x < pixels; ++x) {
        const int kf = peakOf(f + 4 * x);
        const int kr = peakOf(r + 4 * x);
        const bool take = kf > floor && (kf > kr || (kf == kr && s[x] > number));
        if (take) s[x] = number;
        if constexpr (op == Op::Max)
            mergePixel<op>(f + 4 * x, r + 4 * x, threshold, 0);
        else if (take)
            std::memcpy(r + 4 * x, f + 4 * x, 4);
    }
}

// row(y0) is only the start of the band; mergeSpan steps through the remaining rows itself,
// relying on rows that follow each other without padding.
template <Op op> void mergeRows(void* data, int y0, int y1)
{
    const Job& job = *static_cast<const Job*>(data);
    mergeSpan<op>(job.frame->row(y0), job.result->row(y0), job.result->width(), y1 - y0,
        job.threshold, job.fade);
}

// Job with the source map and the number of the frame being merged. The number is the same for
// every band, so it is fixed before the rows are shared out.
struct SourceJob {
    const ImageBuffer* frame;
    ImageBuffer* result;
    SourceMap* sources;
    int threshold;
    std::uint16_t number;
};

// The sources hold one entry a pixel in the same row order, so the band is handled as one run of
// pixels without regard to row ends.
template <Op op> void sourceRows(void* data, int y0, int y1)
{
    const SourceJob& job = *static_cast<const SourceJob*>(data);
    sourceSpan<op>(job.frame->row(y0), job.result->row(y0), job.sources->row(y0),
        std::size_t(job.result->width()) * std::size_t(y1 - y0), job.threshold, job.number);
}

template <Op op>
KernelStatus runMerge(const ImageBuffer& frame, ImageBuffer& result, KernelContext* context,
    int threshold = 0, int fade = 0)
{
    // Nothing has been written when this returns, so a refused frame leaves result, sources and
    // count as they were.
    if (const KernelStatus checked = CheckFrame(frame, result); !checked) return checked;
    // Only the maxima record which frame a pixel came from; the other rules ignore a source map
    // even if the context has one.
    if constexpr (op == Op::Max || op == Op::MaxLum || op == Op::MaxThreshold) {
        if (SourceMap* sources = context ? context->sourceMap() : nullptr) {
            // A map that does not match belongs to no merge into this result. Seeding marks every
            // pixel as coming from frame 1, the picture the result already holds, and the frame
            // merged now becomes number 2.
            if (!sources->matches(result) && !sources->seed(result.width(), result.height()))
                return KernelStatus::failed(KernelFailure::NoMemory);
            // Raised before the rows run, as the new count is this frame's number.
            sources->setCount(sources->count() + 1);
            SourceJob job { &frame, &result, sources, threshold,
                SourceMap::clamped(sources->count()) };
            context->forRows(result.height(), &sourceRows<op>, &job);
            return KernelStatus::success();
        }
    }
    Job job { &frame, &result, threshold, fade };
    // The context is optional for these rules; without one the rows are done here in a single
    // band.
    if (context)
        context->forRows(result.height(), &mergeRows<op>, &job);
    else
        mergeRows<op>(&job, 0, result.height());
    return KernelStatus::success();
}

} // namespace

// The unnamed parameter block is not read by this rule; it is there so that the Merge functions
// share one signature.
KernelStatus MergeMax(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    return runMerge<Op::Max>(frame, result, context);
}

KernelStatus MergeMin(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    return runMerge<Op::Min>(frame, result, context);
}

// Planes stop at 255, so light lost to the cap cannot be recovered by later merges, and a sum that
// has reached 255 stays there.
KernelStatus MergeAdd(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    return runMerge<Op::Add>(frame, result, context);
}

KernelStatus MergeMaxLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    return runMerge<Op::MaxLum>(frame, result, context);
}

KernelStatus MergeMinLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    return runMerge<Op::MinLum>(frame, result, context);
}

KernelStatus MergeMaxThreshold(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    // Without a context the threshold is 0. The rule then equals MergeMaxLum, since a peak above
    // the result's is above 0 anyway.
    return runMerge<Op::MaxThreshold>(frame, result, context, context ? context->threshold() : 0);
}

// Defines the bare-memory form of a rule. All get the same signature, threshold included, so that
// they can be passed about as a RowMerge; their addresses also serve as the identity of the rule
// in SourceRows and HasSourceRows.
#define VELUNAR_ROW_RULE(name, op)                                                                 \
    void name(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold) \
    {                                                                                              \
        mergeSpan<op>(frame, result, width, rows, threshold, 0);                                   \
    }

VELUNAR_ROW_RULE(MaxRows, Op::Max)
VELUNAR_ROW_RULE(MinRows, Op::Min)
VELUNAR_ROW_RULE(AddRows, Op::Add)
VELUNAR_ROW_RULE(MaxLumRows, Op::MaxLum)
VELUNAR_ROW_RULE(MinLumRows, Op::MinLum)
VELUNAR_ROW_RULE(MaxThresholdRows, Op::MaxThreshold)

void MaxFadedFold(const std::uint8_t* const* frames, const int* fades, int count,
    std::uint8_t* result, std::size_t bytes)
{
    // The result is rebuilt from black and its former bytes are not read. With a count of 0 the
    // block loop never runs, o stays 0, and the scalar loop writes black throughout.
    std::size_t o = 0;
#if defined(__SSE2__)
    // The black start keeps byte 3 at 0 through every merge, and the maximum does not depend
    // on the order: the colour bytes are the maximum of the dimmed frames, kept in registers.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    // The fades are spread once a block into a fixed array, so any number of frames works without
    // an allocation. For 100 frames the blocks are 0 to 63 and 64 to 99.
    constexpr int kFadeBlock = 64;
    __m128i fade[kFadeBlock];
    for (int j0 = 0; j0 < count; j0 += kFadeBlock) {
        const int j1 = std::min(count, j0 + kFadeBlock);
        for (int j = j0; j < j1; ++j)
            fade[j - j0] = _mm_set1_epi8(static_cast<char>(fades[j]));
        // The first block starts from zero, the later ones from what the block before stored.
        // Dropping the j0 test would mix old contents of the result into the maximum.
        const auto start = [&](std::size_t at) {
            return j0 == 0 ? _mm_setzero_si128()
                           : _mm_loadu_si128(reinterpret_cast<const __m128i*>(result + at));
        };
        // Eight vectors are 128 bytes, or 32 pixels, carried through all frames of the block
        // before anything is stored, so the result is written once a block and not once a frame.
        constexpr int kVectors = 8;
        std::size_t v = 0;
        for (; v + 16 * kVectors <= bytes; v += 16 * kVectors) {
            __m128i acc[kVectors];
            for (int k = 0; k < kVectors; ++k)
                acc[k] = start(v + 16 * std::size_t(k));
            for (int j = j0; j < j1; ++j) {
                const std::uint8_t* f = frames[j] + v;
                for (int k = 0; k < kVectors; ++k)
                    acc[k] = _mm_max_epu8(acc[k],
                        _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * k)),
                            fade[j - j0]));
            }
            for (int k = 0; k < kVectors; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(result + v + 16 * std::size_t(k)),
                    _mm_and_si128(acc[k], colour));
        }
        for (; v + 16 <= bytes; v += 16) {
            __m128i acc = start(v);
            for (int j = j0; j < j1; ++j)
                acc = _mm_max_epu8(acc,
                    _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames[j] + v)),
                        fade[j - j0]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(result + v), _mm_and_si128(acc, colour));
        }
        // Depends on bytes alone, so every block ends at the same place and the scalar loop has
        // one common tail to finish.
        o = v;
    }
#endif
    // The tail takes all frames at once instead of block by block. Starting level at 0 also holds
    // back negative values: 20 dimmed by 60 is -40 and loses to 0.
    for (; o + 4 <= bytes; o += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            int level = 0;
            for (int j = 0; j < count; ++j)
                level = std::max(level, frames[j][o + c] - fades[j]);
            result[o + c] = std::uint8_t(level);
        }
        result[o + 3] = 0;
    }
}

namespace {

// Frames are taken in blocks, so that a block's dimming table stays in the first-level cache
// whatever the window size; the blocks after the first start from the results so far.
constexpr int kFadedFrameBlock = 32;
// Bytes ahead of the one being read that each frame's stream is fetched.
constexpr std::size_t kFadedPrefetch = 512;

#if defined(VELUNAR_AVX2)
// One block of frames into B windows, 32 bytes of every window at a time, the B maxima in
// registers. Returns the bytes done (a multiple of 32).
template <int B>
__attribute__((target("avx2"))) std::size_t fadedWindowsAvx2(const std::uint8_t* const* frames,
    int count, const std::uint8_t* table, std::uint8_t* const* results, bool first,
    std::size_t bytes)
{
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    std::size_t v = 0;
    for (; v + 32 <= bytes; v += 32) {
        __m256i acc[B];
        // Only the first block of frames may start from black; a later one has to take up the
        // maxima already stored for each window.
        for (int w = 0; w < B; ++w)
            acc[w] = first ? _mm256_setzero_si256()
                           : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(results[w] + v));
        const std::uint8_t* fade = table;
        // The table holds 32 bytes for each pair of frame and window, the B windows of a frame
        // side by side, so a frame's entries begin 32 * B bytes after those of the one before.
        for (int k = 0; k < count; ++k, fade += 32 * B) {
            // One stream a frame, more than the hardware follows on its own.
            _mm_prefetch(
                reinterpret_cast<const char*>(frames[k] + v + kFadedPrefetch), _MM_HINT_T0);
            // Each frame is read once and dimmed B ways, which is the gain over working out the
            // windows one by one. Prefetching beyond the end of a frame does not fault, but this
            // load must stay within bytes.
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames[k] + v));
            for (int w = 0; w < B; ++w)
                acc[w] = _mm256_max_epu8(acc[w],
                    _mm256_subs_epu8(
                        x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fade + 32 * w))));
        }
        for (int w = 0; w < B; ++w)
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(results[w] + v), _mm256_and_si256(acc[w], colour));
    }
    return v;
}
#endif

#if defined(__SSE2__)
// As fadedWindowsAvx2, 16 bytes at a time (the table holds 32 bytes a pair all the same).
template <int B>
std::size_t fadedWindowsSse2(const std::uint8_t* const* frames, int count,
    const std::uint8_t* table, std::uint8_t* const* results, bool first, std::size_t bytes)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    std::size_t v = 0;
    for (; v + 16 <= bytes; v += 16) {
        __m128i acc[B];
        for (int w = 0; w < B; ++w)
            acc[w] = first ? _mm_setzero_si128()
                           : _mm_loadu_si128(reinterpret_cast<const __m128i*>(results[w] + v));
        const std::uint8_t* fade = table;
        // The step is still 32 * B although only the first 16 bytes of each entry are used,
        // because both versions share one table.
        for (int k = 0; k < count; ++k, fade += 32 * B) {
            _mm_prefetch(
                reinterpret_cast<const char*>(frames[k] + v + kFadedPrefetch), _MM_HINT_T0);
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames[k] + v));
            for (int w = 0; w < B; ++w)
                acc[w] = _mm_max_epu8(acc[w],
                    _mm_subs_epu8(
                        x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fade + 32 * w))));
        }
        for (int w = 0; w < B; ++w)
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(results[w] + v), _mm_and_si128(acc[w], colour));
    }
    return v;
}
#endif

template <int B>
void fadedWindowsBlock(const std::uint8_t* const* frames, int count, const std::uint8_t* fades,
    std::uint8_t* const* results, bool first, std::size_t bytes)
{
    // Stays 0 when there is no vector code, and the scalar loop then does all the bytes.
    std::size_t done = 0;
#if defined(__SSE2__)
    // Each pair's darkening spread over 32 bytes, frame after frame, B windows a frame.
    alignas(32) std::uint8_t table[kFadedFrameBlock * kFadedWindows * 32];
    // fades is laid out as the table is, frame by frame with B windows each: with B = 3, the
    // darkening of frame 2 for window 1 is fades[7]. A full block for eight windows fills 32 * 8 *
    // 32 = 8192 bytes.
    for (int k = 0; k < count; ++k)
        for (int w = 0; w < B; ++w)
            std::memset(table + 32 * (k * B + w), fades[k * B + w], 32);
#if defined(VELUNAR_AVX2)
    if (hasAvx2())
        done = fadedWindowsAvx2<B>(frames, count, table, results, first, bytes);
    else
#endif
        done = fadedWindowsSse2<B>(frames, count, table, results, first, bytes);
#endif
    // Finishes what is left below one vector. It follows the same first rule, starting from black
    // or from the stored level, and clears byte 3 as the masks do.
    for (std::size_t o = done; o + 4 <= bytes; o += 4)
        for (int w = 0; w < B; ++w) {
            for (std::size_t c = 0; c < 3; ++c) {
                int level = first ? 0 : results[w][o + c];
                for (int k = 0; k < count; ++k)
                    level = std::max(level, frames[k][o + c] - fades[k * B + w]);
                results[w][o + c] = std::uint8_t(level);
            }
            results[w][o + 3] = 0;
        }
}

template <int B>
void fadedWindows(const std::uint8_t* const* frames, int count, const std::uint8_t* fades,
    std::uint8_t* const* results, std::size_t bytes)
{
    int k = 0;
    // A do loop, so that a count of 0 still makes one pass with no frames, which sets every window
    // to black. For 70 frames the passes take 32, 32 and 6.
    do {
        const int n = std::min(kFadedFrameBlock, count - k);
        // The fades move on by B entries for each frame done, in step with the frame pointers, and
        // only the pass with k at 0 ignores the old results.
        fadedWindowsBlock<B>(frames + k, n, fades + std::size_t(k) * B, results, k == 0, bytes);
        k += n;
    } while (k < count);
}

} // namespace

void MaxFadedWindows(const std::uint8_t* const* frames, int count, const std::uint8_t* fades,
    std::uint8_t* const* results, int windows, std::size_t bytes)
{
    Q_ASSERT(windows >= 1 && windows <= kFadedWindows && count >= 0);
    // Turns the number of windows into a template argument, so that the inner loops have a fixed
    // length and their maxima can stay in registers. The default stands for 8.
    switch (windows) {
    case 1:
        return fadedWindows<1>(frames, count, fades, results, bytes);
    case 2:
        return fadedWindows<2>(frames, count, fades, results, bytes);
    case 3:
        return fadedWindows<3>(frames, count, fades, results, bytes);
    case 4:
        return fadedWindows<4>(frames, count, fades, results, bytes);
    case 5:
        return fadedWindows<5>(frames, count, fades, results, bytes);
    case 6:
        return fadedWindows<6>(frames, count, fades, results, bytes);
    case 7:
        return fadedWindows<7>(frames, count, fades, results, bytes);
    default:
        return fadedWindows<8>(frames, count, fades, results, bytes);
    }
}

void SourceRows(RowMerge rule, const std::uint8_t* frame, std::uint8_t* result,
    std::uint16_t* sources, int width, int rows, int threshold, std::uint16_t number)
{
    // Multiplied as size_t, since the product of two ints could overflow for a large span.
    const std::size_t pixels = std::size_t(width) * std::size_t(rows);
    // The rule is known by its address. Whatever is not one of the two named here is merged as the
    // per-plane maximum, so a caller should put the rule to HasSourceRows first.
    if (rule == &MaxLumRows)
        sourceSpan<Op::MaxLum>(frame, result, sources, pixels, threshold, number);
    else if (rule == &MaxThresholdRows)
        sourceSpan<Op::MaxThreshold>(frame, result, sources, pixels, threshold, number);
    else
        sourceSpan<Op::Max>(frame, result, sources, pixels, threshold, number);
}

bool HasSourceRows(RowMerge rule)
{
    return rule == &MaxRows || rule == &MaxLumRows || rule == &MaxThresholdRows;
}

// Leaves the entries unset and the count at 0; seed() gives them values. Negative sides count as
// 0.
bool SourceMap::resize(int width, int height)
{
    m_count = 0;
    const std::size_t size = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    // Only the number of pixels matters for reuse: going from 640 x 480 to 480 x 640 keeps the
    // block.
    if (size != m_size || !m_sources) {
        // The old block goes before the new one is asked for, so the two are never held together,
        // and a failed allocation leaves a consistent empty map.
        m_sources.reset();
        m_size = 0;
        m_width = m_height = 0;
        // At least one entry is allocated, so a null pointer always means failure and not an empty
        // picture.
        m_sources.reset(new (std::nothrow) std::uint16_t[std::max<std::size_t>(size, 1)]);
        if (!m_sources) return false;
        m_size = size;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool SourceMap::seed(int width, int height)
{
    if (!resize(width, height)) return false;
    // Number 1 is the picture the result starts from; merged frames count on from 2.
    std::fill(m_sources.get(), m_sources.get() + m_size, std::uint16_t(1));
    m_count = 1;
    return true;
}

bool MeanSums::resize(int width, int height)
{
    m_count = 0;
    // Three sums a pixel, one for each colour plane; byte 3 is not averaged.
    const std::size_t size = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 3;
    if (size != m_size || !m_recent) {
        m_recent.reset();
        // The totals fit the old size only, so they go too. When the size is unchanged they stay
        // with stale numbers, which does no harm because FirstFold overwrites them without
        // reading.
        m_totals.reset();
        m_size = 0;
        m_width = m_height = 0;
        m_recent.reset(new (std::nothrow) std::uint16_t[std::max<std::size_t>(size, 1)]);
        if (!m_recent) return false;
        m_size = size;
    }
    m_width = width;
    m_height = height;
    return true;
}

// Adds the 32-bit totals the first time they are needed, and does nothing on later calls. They are
// not cleared, as the first fold writes every entry. Fails when resize() has not succeeded before.
bool MeanSums::widen()
{
    if (!m_recent) return false;
    if (!m_totals)
        m_totals.reset(new (std::nothrow) std::uint32_t[std::max<std::size_t>(m_size, 1)]);
    return m_totals != nullptr;
}

bool MeanSums::seed(const ImageBuffer& picture)
{
    if (!resize(picture.width(), picture.height())) return false;
    // The picture becomes the first frame of the mean. Without rows there is no row 0 to point at,
    // so the copy is left out.
    if (picture.height() > 0) AverageSeedRows(picture.row(0), rows(0), m_width, m_height);
    m_count = 1;
    return true;
}

namespace {

// What a call does to the sums before any mean is made of them.
enum class SumStep {
    // The sums are only read, to make a mean of them.
    Keep,
    Seed, // the recent sums take the frame
    Add, // the frame is added into the recent sums
    FirstFold, // the totals take the recent sums, which then take the frame
    Fold, // the recent sums are added into the totals, and then take the frame
};

// The step that brings sums of count - 1 frames to count (count at least 2).
SumStep sumStepFor(int count)
{
    // The 16-bit sums take at most kRecentFrames frames, and the next one triggers a fold, so they
    // cannot wrap as long as kRecentFrames * 255 fits 16 bits. With K for that constant, counts 2
    // to K add, K + 1 folds first, and 2K + 1 folds again.
    if ((count - 1) % MeanSums::kRecentFrames != 0) return SumStep::Add;
    return count - 1 == MeanSums::kRecentFrames ? SumStep::FirstFold : SumStep::Fold;
}

// (sum + n / 2) / n without a division: the sum plus half is below 2^32, so a multiply by
// floor(2^32 / n) gives the quotient or one less, and the remainder settles which.
struct MeanDivider {
    // For a count of 3, half is 1 and the reciprocal 1431655765. A sum of 5 becomes 6; the
    // multiply gives 1, the remainder 6 - 3 = 3 is not below 3, and the quotient is raised to 2,
    // which is 5/3 rounded.
    explicit MeanDivider(int count)
        : n(std::uint32_t(count))
        , half(n / 2)
        , reciprocal((std::uint64_t(1) << 32) / n)
    {
    }
    // The vector lanes hold the reciprocal in 32 bits and the remainder (below 2n) as a signed
    // number.
    bool fitsLanes() const { return n >= 2 && n < (1u << 24); }
    std::uint8_t operator()(std::uint32_t sum) const
    {
        const std::uint32_t v = sum + half;
        auto q = std::uint32_t((std::uint64_t(v) * reciprocal) >> 32);
        // At most one correction is needed, because the estimate is never more than one too low.
        q += (v - q * n) >= n ? 1u : 0u;
        return std::uint8_t(q);
    }
    // Members are initialised in the order they are declared, and half and reciprocal are worked
    // out from n, so n has to stay first.
    std::uint32_t n;
    std::uint32_t half;
    // Needs more than 32 bits for a count of 1, where it is 2^32 itself; this is why fitsLanes()
    // refuses that count.
    std::uint64_t reciprocal;
};

// One row of the sums (planar: plane c of pixel x at c * width + x), and of the frame and the
// result when the step and the mean need them.
struct MeanRow {
    // The frame stays null when the sums are only read, and the result when no mean is wanted.
    const std::uint8_t* frame;
    std::uint8_t* result;
    std::uint16_t* recent;
    std::uint32_t* totals; // null while the sums are narrow
    // In pixels. It is also the distance between the planes of a row of sums.
    std::size_t width;
};

// Pixels from..width - 1 of the row: the tail of the vector loop, and the whole row on
// processors without AVX2.
template <SumStep step, bool mean>
void meanRowFrom(const MeanRow row, std::size_t from, const MeanDivider divide)
{
    const std::size_t w = row.width;
    for (std::size_t x = from; x < w; ++x)
        for (std::size_t c = 0; c < 3; ++c) {
            // The sums are planar while pixels are interleaved, hence the two ways of indexing.
            // For a width of 100, red of pixel 5 is sum 205 but byte 22 of the frame.
            std::uint16_t& recent = row.recent[c * w + x];
            if constexpr (step == SumStep::Seed) {
                recent = row.frame[4 * x + c];
            } else if constexpr (step == SumStep::Add) {
                recent = std::uint16_t(recent + row.frame[4 * x + c]);
            } else if constexpr (step == SumStep::FirstFold || step == SumStep::Fold) {
                std::uint32_t& total = row.totals[c * w + x];
                // The recent sum must reach the total before the frame replaces it in the next
                // line. On the first fold the old total is ignored, as it was never set.
                total = (step == SumStep::Fold ? total : 0u) + recent;
                recent = row.frame[4 * x + c];
            }
            // Made after the step, so the new frame is included. Byte 3 of the result is not
            // written.
            if constexpr (mean)
                row.result[4 * x + c] = divide(recent + (row.totals ? row.totals[c * w + x] : 0u));
        }
}

#if defined(VELUNAR_AVX2)
// floor(x / n) in eight lanes, as MeanDivider: the high half of the product by the reciprocal
// is the quotient or one less, and the remainder (below 2n) settles which.
__attribute__((target("avx2"))) inline __m256i divide8(
    __m256i x, __m256i reciprocal, __m256i n, __m256i nLess)
{
    // The multiply works on the even lanes only. Their high halves have to be shifted down, while
    // those of the odd lanes already lie where the blend picks them up.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, reciprocal), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), reciprocal);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i rem = _mm256_sub_epi32(x, _mm256_mullo_epi32(q, n));
    // There is only a greater-than comparison, so the test against n is made with n - 1. A true
    // lane is -1, and subtracting it adds one to the quotient.
    return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rem, nLess));
}

// Plane c of sixteen pixels (two vectors of eight) as sixteen 16-bit lanes, in pixel order.
__attribute__((target("avx2"))) inline __m256i plane16(const __m256i* f, int c)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i p0 = _mm256_and_si256(_mm256_srli_epi32(f[0], 8 * c), low);
    const __m256i p1 = _mm256_and_si256(_mm256_srli_epi32(f[1], 8 * c), low);
    // The pack works within each 128-bit lane: the quarters are put back in pixel order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(p0, p1), 0xD8);
}

// Sixteen 16-bit lanes as two vectors of eight 32-bit ones, in order.
__attribute__((target("avx2"))) inline __m256i widenLow(__m256i v)
{
    // Extended with zeros, since the recent sums are unsigned and may pass 32767.
    return _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
}
__attribute__((target("avx2"))) inline __m256i widenHigh(__m256i v)
{
    return _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
}

// meanRowFrom sixteen pixels at a time on processors with AVX2; returns the pixels done.
template <SumStep step, bool mean>
__attribute__((target("avx2"))) std::size_t meanRowAvx2(const MeanRow row, const MeanDivider divide)
{
    const std::size_t w = row.width;
    // Cut to 32 bits, which holds the reciprocal for any count from 2 up. With a count of 1 the
    // value is lost, so meanRows lets that case in only when no mean is made.
    const __m256i reciprocal = _mm256_set1_epi32(int(std::uint32_t(divide.reciprocal)));
    const __m256i n = _mm256_set1_epi32(int(divide.n));
    const __m256i nLess = _mm256_set1_epi32(int(divide.n - 1));
    const __m256i half = _mm256_set1_epi32(int(divide.half));
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    const bool wide = row.totals != nullptr;
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m256i f[2];
        if constexpr (step != SumStep::Keep)
            for (int h = 0; h < 2; ++h)
                f[h] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(row.frame + 4 * (x + 8 * std::size_t(h))));
        // Gathers the three planes of each pixel, one OR a plane; byte 3 stays 0 until the
        // result's own is put in.
        __m256i out[2] = { _mm256_setzero_si256(), _mm256_setzero_si256() };
        for (int c = 0; c < 3; ++c) {
            const std::size_t at = std::size_t(c) * w + x;
            auto* pr = reinterpret_cast<__m256i*>(row.recent + at);
            __m256i recent;
            __m256i total[2];
            if constexpr (step == SumStep::Keep) {
                recent = _mm256_loadu_si256(pr);
            } else {
                const __m256i p = plane16(f, c);
                if constexpr (step == SumStep::Seed) {
                    recent = p;
                } else if constexpr (step == SumStep::Add) {
                    recent = _mm256_add_epi16(_mm256_loadu_si256(pr), p);
                } else {
                    const __m256i old = _mm256_loadu_si256(pr);
                    // The recent sums are widened before they join the totals; sixteen of them
                    // fill two vectors of 32-bit lanes, eight entries apart.
                    total[0] = widenLow(old);
                    total[1] = widenHigh(old);
                    for (int h = 0; h < 2; ++h) {
                        auto* pt = reinterpret_cast<__m256i*>(row.totals + at + 8 * std::size_t(h));
                        if constexpr (step == SumStep::Fold)
                            total[h] = _mm256_add_epi32(total[h], _mm256_loadu_si256(pt));
                        _mm256_storeu_si256(pt, total[h]);
                    }
                    recent = p;
                }
                _mm256_storeu_si256(pr, recent);
            }
            if constexpr (mean) {
                __m256i sum[2] = { widenLow(recent), widenHigh(recent) };
                for (int h = 0; h < 2; ++h) {
                    // After a fold the fresh totals are still in registers and need not be read
                    // back.
                    if constexpr (step == SumStep::FirstFold || step == SumStep::Fold)
                        sum[h] = _mm256_add_epi32(sum[h], total[h]);
                    else if (wide)
                        sum[h] = _mm256_add_epi32(sum[h],
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                row.totals + at + 8 * std::size_t(h))));
                    // Half the count is added here because divide8 only rounds down. A mean does
                    // not exceed 255, so shifting it to its plane cannot spill into the next one.
                    const __m256i q = divide8(_mm256_add_epi32(sum[h], half), reciprocal, n, nLess);
                    out[h] = _mm256_or_si256(out[h], _mm256_slli_epi32(q, 8 * c));
                }
            }
        }
        if constexpr (mean)
            for (int h = 0; h < 2; ++h) {
                // The old pixel is read back for its byte 3 alone.
                auto* po = reinterpret_cast<__m256i*>(row.result + 4 * (x + 8 * std::size_t(h)));
                _mm256_storeu_si256(
                    po, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(po), alpha), out[h]));
            }
    }
    return x;
}
#endif

template <SumStep step, bool mean>
void meanRows(const std::uint8_t* frame, std::uint8_t* result, MeanSums::Rows sums, int width,
    int rows, int count)
{
    const MeanDivider divide(count);
    const auto w = std::size_t(width);
    // The totals take part in a mean only once they hold frames.
    const bool wide = step == SumStep::FirstFold || step == SumStep::Fold
        || (mean && MeanSums::needsTotals(count));
    // Folding or averaging over the totals requires widen() to have succeeded beforehand; rows
    // never allocate.
    Q_ASSERT(!wide || sums.totals);
    for (int y = 0; y < rows; ++y) {
        const auto at = std::size_t(y);
        // A row of sums is three planes of w entries, so rows lie 3 * w apart, against 4 * w bytes
        // in the pictures.
        MeanRow row { nullptr, nullptr, sums.recent + at * 3 * w,
            wide ? sums.totals + at * 3 * w : nullptr, w };
        // Frame and result are offset only when the step uses them, as callers pass null for the
        // one they do not need.
        if constexpr (step != SumStep::Keep) row.frame = frame + at * 4 * w;
        if constexpr (mean) row.result = result + at * 4 * w;
        std::size_t x = 0;
#if defined(VELUNAR_AVX2)
        // The limits of the lanes concern the division only, so steps without a mean take the
        // vector path at any count, seeding with a count of 1 included.
        if (hasAvx2() && (!mean || divide.fitsLanes())) x = meanRowAvx2<step, mean>(row, divide);
#endif
        meanRowFrom<step, mean>(row, x, divide);
    }
}

template <bool mean>
void sumRows(const std::uint8_t* frame, std::uint8_t* result, MeanSums::Rows sums, int width,
    int rows, int count)
{
    // Chooses the step once for all rows and turns it into a template argument. Every band of a
    // frame must be given the same count, or some rows would fold while others add.
    switch (sumStepFor(count)) {
    case SumStep::Add:
        return meanRows<SumStep::Add, mean>(frame, result, sums, width, rows, count);
    case SumStep::FirstFold:
        return meanRows<SumStep::FirstFold, mean>(frame, result, sums, width, rows, count);
    default:
        return meanRows<SumStep::Fold, mean>(frame, result, sums, width, rows, count);
    }
}

} // namespace

void AverageSeedRows(const std::uint8_t* frame, MeanSums::Rows sums, int width, int rows)
{
    // The count of 1 only satisfies the divider, which goes unused as no mean is made.
    meanRows<SumStep::Seed, false>(frame, nullptr, sums, width, rows, 1);
}

// Takes a frame in without making a mean, for when only a later result is wanted; MeanOfSums can
// produce it at any point. The count includes this frame, and counts must rise by one a call or a
// fold is missed.
void SumRows(const std::uint8_t* frame, MeanSums::Rows sums, int width, int rows, int count)
{
    Q_ASSERT(count >= 2);
    sumRows<false>(frame, nullptr, sums, width, rows, count);
}

void AverageRows(const std::uint8_t* frame, std::uint8_t* result, MeanSums::Rows sums, int width,
    int rows, int count)
{
    Q_ASSERT(count >= 2);
    sumRows<true>(frame, result, sums, width, rows, count);
}

// Reads the sums without changing them, so it can be repeated. The count must be the number of
// frames they hold, as it is both the divisor and what decides whether the totals are included.
void MeanOfSums(std::uint8_t* result, MeanSums::Rows sums, int width, int rows, int count)
{
    Q_ASSERT(count >= 1);
    meanRows<SumStep::Keep, true>(nullptr, result, sums, width, rows, count);
}

namespace {

// As Job, for the mean: the sums carry the count as well, so it needs no field here.
struct AverageJob {
    const ImageBuffer* frame;
    ImageBuffer* result;
    MeanSums* sums;
};

// The count was raised before the bands were started and does not change while they run, so all of
// them choose the same step.
void averageRows(void* data, int y0, int y1)
{
    const AverageJob& job = *static_cast<const AverageJob*>(data);
    AverageRows(job.frame->row(y0), job.result->row(y0), job.sums->rows(y0), job.result->width(),
        y1 - y0, job.sums->count());
}

} // namespace

KernelStatus MergeAverage(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams*, KernelContext* context)
{
    if (const KernelStatus checked = CheckFrame(frame, result); !checked) return checked;
    MeanSums* sums = context ? context->meanSums() : nullptr;
    // The mean cannot be carried on from the rounded result alone, so without sums to keep between
    // calls the merge is refused.
    if (!sums) return KernelStatus::failed(KernelFailure::NoReference);
    // Sums that do not match the result are started afresh from it, as if the result were the
    // first frame. This must come before the rows run, since they overwrite the result with the
    // mean.
    if (!sums->matches(result) && !sums->seed(result))
        return KernelStatus::failed(KernelFailure::NoMemory);
    // Asked for the count about to be reached, so that the totals exist before a row folds into
    // them.
    if (MeanSums::needsTotals(sums->count() + 1) && !sums->widen())
        return KernelStatus::failed(KernelFailure::NoMemory);
    // Raised only after the last step that can fail, so the count never runs ahead of the frames
    // in the sums.
    sums->setCount(sums->count() + 1);
    AverageJob job { &frame, &result, sums };
    context->forRows(result.height(), &averageRows, &job);
    return KernelStatus::success();
}

// How much to dim the frame at index in a window: 255 at index 0, falling evenly to 0 at index
// windowSize. In a window of 5, index 1 gives 4 * 255 / 5 = 204.
int FadeAmount(int index, int windowSize)
{
    // Without a window nothing is dimmed, and the division below is avoided.
    if (windowSize == 0) return 0;
    const double x = double(windowSize - index) * 255.0 / double(windowSize) - 1.0;
    // Taking one off before rounding and adding it back changes how halves fall. For index 1 of 2
    // the exact value is 127.5: 126.5 rounds to 126 and gives 127, where rounding 127.5 itself
    // would give 128.
    const int d = int(std::nearbyint(x)) + 1; // nearest, halves to even (default rounding mode)
    // An index beyond the window comes out negative and is held at 0.
    return d < 0 ? 0 : (d > 255 ? 255 : d);
}

KernelStatus MergeMaxFaded(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context)
{
    // Without parameters, or with darkening off, the fade is 0 and the rule gives the plain
    // per-plane maximum. No sources are recorded even then.
    const int fade = params && params->darkening ? FadeAmount(params->index, params->factor) : 0;
    return runMerge<Op::MaxFaded>(frame, result, context, 0, fade);
}
