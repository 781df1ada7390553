#pragma once

#include "core/image_buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QString>

// The record handed unchanged to every kernel call of a run.
struct KernelParams {
    ImageBuffer reference;
    std::int32_t index = 0;
    std::int32_t factor = 0;
    std::int32_t offset = 0;
    std::int32_t minLevel = 0;
    std::int32_t minPixels = 0;
    std::int32_t marginLeft = 0;
    std::int32_t marginRight = 0;
    std::int32_t marginTop = 0;
    std::int32_t marginBottom = 0;
    std::int32_t cropWidth = 0;
    std::int32_t cropHeight = 0;
    std::int32_t redShiftX = 0;
    std::int32_t redShiftY = 0;
    std::int32_t blueShiftX = 0;
    std::int32_t blueShiftY = 0;
    std::int32_t pointX = 0;
    std::int32_t pointY = 0;
    std::int32_t maxLevel = 0;
    bool darkening = false;
};

// Why a kernel did not merge a frame. The run turns it into the entry's reason and, for a
// reference of the wrong size, into the box the design asks for.
enum class KernelFailure {
    None,
    SizeMismatch, // the frame's size differs from the result's
    EmptyFrame,
    NoReference, // a kernel that needs params got none
    ReferenceSize, // the reference picture differs from the result and is not 1 x 1
    NothingToCopy, // a plane shift leaves no pixel of a plane inside the result
    NoMemory,
};

// The outcome of a kernel call: merged, or the failure with the sizes it concerns (frame or
// reference size, and the result's).
struct [[nodiscard]] KernelStatus {
    KernelFailure failure = KernelFailure::None;
    int width = 0;
    int height = 0;
    int resultWidth = 0;
    int resultHeight = 0;

    static KernelStatus success() { return {}; }
    static KernelStatus failed(KernelFailure why) { return { why }; }
    // SizeMismatch or ReferenceSize for a picture of that size against the result.
    static KernelStatus sizes(
        KernelFailure why, const ImageBuffer& picture, const ImageBuffer& result);
    explicit operator bool() const { return failure == KernelFailure::None; }
    // In words, for a failed entry: "6000 x 4000, the result is 4000 x 3000", "empty frame"...
    QString reason() const;
};

class KernelContext;

// Which frame set each pixel of a maximum (the per-plane maximum, the whole-pixel maximum and
// the thresholded one): the 1-based position of that frame among the frames merged, in merge
// order, 2 bytes a pixel (positions past 65535 read 65535), and how many frames were merged.
// A count of 0 means not started: the next merge takes the result buffer as frame 1.
class SourceMap {
public:
    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool matches(const ImageBuffer& picture) const
    {
        return m_count > 0 && m_width == picture.width() && m_height == picture.height();
    }
    // Storage for width x height pixels, count 0; false (nothing kept) when out of memory.
    bool resize(int width, int height);
    // Every pixel from frame 1 (count 1); false when out of memory.
    bool seed(int width, int height);
    void clear() { m_count = 0; }
    std::uint16_t* row(int y) { return m_sources.get() + std::size_t(y) * std::size_t(m_width); }
    const std::uint16_t* row(int y) const
    {
        return m_sources.get() + std::size_t(y) * std::size_t(m_width);
    }
    // The position stored for frame number n (1-based).
    static std::uint16_t clamped(long long n) { return std::uint16_t(n > 65535 ? 65535 : n); }

private:
    std::unique_ptr<std::uint16_t[]> m_sources;
    std::size_t m_size = 0;
    int m_width = 0;
    int m_height = 0;
    int m_count = 0;
};

// The running sums of an average: per pixel the blue, green and red totals of the frames folded
// in so far, and how many frames they hold. A count of 0 means not started: the next merge takes
// the result buffer as its first frame.
//
// The sums of the latest frames are 16 bits a plane (up to kRecentFrames of them: 257 x 255 is
// 65535), so a frame reads and writes 6 bytes of sums a pixel. Sums that will hold more frames
// also keep 32-bit totals (widen()): whenever kRecentFrames more frames have come, the recent
// sums are added into the totals and start again from the frame that comes, so no sum ever
// saturates (16 million frames of 255 fit). Which frames the totals hold follows from the
// count alone: the first kRecentFrames x floor((count - 1) / kRecentFrames).
class MeanSums {
public:
    static constexpr int kRecentFrames = 257;
    // Whether sums of count frames need the totals.
    static constexpr bool needsTotals(long long count) { return count > kRecentFrames; }

    // Rows from y on: 3 x width recent sums a row, every blue of the row, then every green,
    // then every red, and the totals laid out the same (null until widen()); the rows follow
    // one another.
    struct Rows {
        std::uint16_t* recent;
        std::uint32_t* totals;
    };

    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }
    // Whether the sums hold frames of the picture's size.
    bool matches(const ImageBuffer& picture) const
    {
        return m_count > 0 && m_width == picture.width() && m_height == picture.height();
    }
    // Storage for width x height pixels, count 0; false (and nothing kept) when out of memory.
    // The totals' storage is kept when the size stays.
    bool resize(int width, int height);
    // Storage for the totals beside the recent sums, which must be there before the count
    // passes kRecentFrames; the sums are left as they are. False when out of memory.
    bool widen();
    // The picture becomes the first frame (count 1); false when out of memory.
    bool seed(const ImageBuffer& picture);
    // Not started: the next merge starts again from the result buffer.
    void clear() { m_count = 0; }
    Rows rows(int y)
    {
        const std::size_t at = std::size_t(y) * std::size_t(m_width) * 3;
        return { m_recent.get() + at, m_totals ? m_totals.get() + at : nullptr };
    }

private:
    std::unique_ptr<std::uint16_t[]> m_recent;
    std::unique_ptr<std::uint32_t[]> m_totals;
    std::size_t m_size = 0; // values held in each
    int m_width = 0;
    int m_height = 0;
    int m_count = 0;
};

// A per-frame operation of a run: (frame, result buffer, params) -> status. The result buffer
// is changed in place; a failure means nothing was changed and the run treats the frame as
// failed. The context gives kernels the few things they need from the run around them (the
// merge threshold, a pool to split rows over); it may be null. No kernel shows anything or
// lets input run.
using MergeKernel = KernelStatus (*)(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);

// What a kernel may ask of the run that calls it.
class KernelContext {
public:
    virtual ~KernelContext() = default;
    // The merge threshold T of the thresholded maximum.
    virtual int threshold() const { return 0; }
    // Runs body(y0, y1) over the row bands of [0, rows), possibly on several threads.
    virtual void forRows(int rows, void (*body)(void*, int, int), void* data);
    // The running sums of the average, kept for the length of a run; null without them.
    virtual MeanSums* meanSums() { return nullptr; }
    // The map of where each pixel came from, when the run keeps one; null otherwise. The
    // maxima that have a source (MergeMax, MergeMaxLum, MergeMaxThreshold) keep it up to date.
    virtual SourceMap* sourceMap() { return nullptr; }
};

// The common checks: frame of the same size as the result, frame not empty.
KernelStatus CheckFrame(const ImageBuffer& frame, const ImageBuffer& result);
inline bool SameSizeFrame(const ImageBuffer& frame, const ImageBuffer& result)
{
    return bool(CheckFrame(frame, result));
}

KernelStatus MergeMax(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
KernelStatus MergeMin(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
KernelStatus MergeAdd(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
KernelStatus MergeMaxLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
KernelStatus MergeMinLum(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
// Reads the threshold from the context (0 without one).
KernelStatus MergeMaxThreshold(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
// The per-plane mean of the frames merged so far, rounded half up ((sum + n / 2) / n), with
// the running sums of the context (NoReference without them). Sums that are not started or
// were kept for another size begin again from the result buffer as the first frame. Byte 3 of
// the result is kept.
KernelStatus MergeAverage(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);
// Faded maximum of the moving window: params.index is the frame's place in the window
// (0 = oldest), params.factor the window size N, params.darkening switches the fading on.
// Without params nothing fades.
KernelStatus MergeMaxFaded(
    const ImageBuffer& frame, ImageBuffer& result, KernelParams* params, KernelContext* context);

// The row rules of the merges that need nothing but the threshold from their run, for merging
// a band of rows (rows x width pixels, contiguous) at a time: the same result as the kernel on
// whole pictures, band by band.
using RowMerge
    = void (*)(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void MaxRows(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void MinRows(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void AddRows(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void MaxLumRows(
    const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void MinLumRows(
    const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);
void MaxThresholdRows(
    const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int threshold);

// The average's rows: frame and result are rows x width pixels (contiguous), sums the rows of
// MeanSums at the same place, and count the frames the sums hold once the call is done. The
// mean written is (sum + count / 2) / count per plane into the result's colour bytes (byte 3
// kept); the totals must be there when count passes MeanSums::kRecentFrames.
//
// The first frame of an average: the sums take the frame's planes (count 1).
void AverageSeedRows(const std::uint8_t* frame, MeanSums::Rows sums, int width, int rows);
// Adds the frame's planes into sums that held count - 1 frames (count at least 2); the result
// is not touched (its mean is made at the end, by MeanOfSums).
void SumRows(const std::uint8_t* frame, MeanSums::Rows sums, int width, int rows, int count);
// SumRows and the mean of the count frames the sums then hold, in one pass.
void AverageRows(const std::uint8_t* frame, std::uint8_t* result, MeanSums::Rows sums, int width,
    int rows, int count);
// The mean of the count frames the sums hold (count at least 1); the sums are left as they are.
void MeanOfSums(std::uint8_t* result, MeanSums::Rows sums, int width, int rows, int count);

// A maximum's rows that also keep the source map's rows (width x rows, contiguous): the pixels
// this frame sets (brightest plane above the result's, and above threshold for MaxThreshold)
// take number. rule is one of MaxRows, MaxLumRows and MaxThresholdRows; the result's bytes are
// those of the rule alone. A frame whose brightest plane equals the result's (and is above the
// threshold) also takes the pixel, whole for MaxLum and MaxThreshold, when number is below the
// pixel's source: with every frame's own number (its position, not its turn), frames folded in
// any order then give the map and the bytes of folding them in order. In order the number is
// above every source held, or both are 65535, and that case never arises.
void SourceRows(RowMerge rule, const std::uint8_t* frame, std::uint8_t* result,
    std::uint16_t* sources, int width, int rows, int threshold, std::uint16_t number);
// Whether a row rule has a source map form (SourceRows).
bool HasSourceRows(RowMerge rule);

// The faded maximum of count frames folded into a black start, on one span of bytes (a whole
// number of pixels) at the same place of every picture: frames[k] is dimmed by fades[k]
// (0 .. 255). The bytes are those MergeMaxFaded gives merging the frames one after the other
// into a black picture; the span is written once, whatever count is.
void MaxFadedFold(const std::uint8_t* const* frames, const int* fades, int count,
    std::uint8_t* result, std::size_t bytes);

// The faded maxima of several windows over the same frames at once, each from a black start,
// on one span of bytes (a whole number of pixels) at the same place of every picture:
// results[w] gets the maximum over k of frames[k] dimmed by fades[k * windows + w] (0 .. 255;
// 255 where window w does not hold frame k, which then leaves it alone), byte 3 set to 0. The
// bytes are those of MaxFadedFold for each window alone; each frame's bytes are read once for
// all windows. windows is 1 .. kFadedWindows; count may be 0 (the results are black).
constexpr int kFadedWindows = 8;
void MaxFadedWindows(const std::uint8_t* const* frames, int count, const std::uint8_t* fades,
    std::uint8_t* const* results, int windows, std::size_t bytes);

// The darkening amount of the faded maximum for place i of a window of n frames.
int FadeAmount(int index, int windowSize);
