#include "process/strip_merge.h"

#include "core/grey16_png.h"
#include "core/jpeg_codec.h"
#include "core/jpeg_strips.h"
#include "core/parallel.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "core/raw_codec.h"
#include "process/frame_source.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace {

void copyRows(const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int)
{
    std::memcpy(result, frame, std::size_t(width) * std::size_t(rows) * 4);
}

} // namespace

StripMerge::StripMerge(ImageBuffer& result, const MergeRule& rule, int threshold,
    std::vector<Frame> frames, const StripMergeOptions& options)
    : m_result(result)
    , m_rule(rule.rows)
    , m_threshold(threshold)
    , m_seedFirst(options.seedFirst)
    , m_frames(std::move(frames))
    , m_bands((result.height() + kBandRows - 1) / kBandRows)
    , m_bandChanged(std::size_t(m_bands))
    , m_bandTurn(std::size_t(m_bands), 0)
    , m_bandPassed(std::size_t(m_bands), 0)
    , m_bandBusy(std::size_t(m_bands), 0)
    , m_states(m_frames.size(), State::Pending)
    , m_reasons(m_frames.size())
    , m_passedOver(m_frames.size(), 0)
    , m_failedFrom(kNone)
    , m_encodesSteps(options.encodesSteps)
    , m_stepBands(options.stepBands)
{
    m_bandFilter = options.bandFilter;
    m_frameFilter = options.frameFilter;
    const int previewWidth = options.previewWidth;
    const int previewHeight = options.previewHeight;
    if (previewWidth > 0 && previewHeight > 0 && !m_frames.empty()
        && m_preview.resize(previewWidth, previewHeight)) {
        m_previewWidth = previewWidth;
        m_previewHeight = previewHeight;
        // Nearest samples at the centres of the preview's pixels.
        const auto centres = [](int count, int full) {
            std::vector<int> at(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                at[std::size_t(i)]
                    = int((std::int64_t(2 * i + 1) * full) / (std::int64_t(2) * count));
            return at;
        };
        m_previewColumns = centres(previewWidth, result.width());
        m_previewRows = centres(previewHeight, result.height());
        m_previewFrame = 0;
    }
    if (rule.averages) {
        Q_ASSERT(options.sums);
        m_sums = options.sums;
        if (!m_sums) {
            m_ownSums = std::make_unique<MeanSums>();
            m_sums = m_ownSums.get();
        }
        if (m_seedFirst)
            m_sumsReady = m_sums->resize(result.width(), result.height());
        else if (!m_sums->matches(result))
            m_sumsReady = m_sums->seed(result);
        m_sumsBase = m_sums->count();
        // Past MeanSums::kRecentFrames the sums keep their totals too.
        if (m_sumsReady && MeanSums::needsTotals(m_sumsBase + std::int64_t(m_frames.size())))
            m_sumsReady = m_sums->widen();
    }
    if (options.sources && HasSourceRows(rule.rows)) {
        m_sources = options.sources;
        if (m_seedFirst)
            m_sumsReady = m_sources->resize(result.width(), result.height());
        else if (!m_sources->matches(result))
            m_sumsReady = m_sources->seed(result.width(), result.height());
        m_sourcesBase = m_sources->count();
    }
    if (options.sourcesPng) {
        // Pieces packed by an earlier merge are not this map's.
        options.sourcesPng->clear();
        if (m_sources && m_sumsReady) {
            m_png = options.sourcesPng;
            m_png->start(result.width(), result.height());
        }
    }
    // A step is the result right after its frame: every band must see the frames in order. With
    // a source map each frame carries its own number, which settles ties between equal levels
    // (SourceRows), so the maxima with their sources are free of order too, as long as no
    // number is clamped: two frames past 65535 would tie.
    const bool sourcesOrderFree
        = m_sources && std::size_t(m_sourcesBase) + m_frames.size() <= 65535;
    m_anyOrder = !keepsPreview() && !m_encodesSteps && !m_stepBands
        && (m_sources ? sourcesOrderFree : rule.orderFree);
    m_lateMean = m_sums && !keepsPreview() && !m_encodesSteps && !m_stepBands;
    if (m_lateMean) m_meanMade.assign(std::size_t(m_bands), 0);
    const std::size_t frameBytes = std::max<std::size_t>(result.byteCount(), 1);
    m_wholeLimit
        = int(std::clamp<std::size_t>(FrameSource::defaultMemoryBudget() / frameBytes, 1, 64));
    // A RAW frame holds LibRaw's buffers while it develops and is merged: its places are
    // counted from the developments' own budget, so that on a machine short of memory fewer
    // develop at once than there are workers (LibRaw's own threads then fill the cores).
    m_rawLimit = RawDevelopmentsAtOnce(result.width(), result.height());
    // Filtered frames are all whole: each worker may hold one, within a quarter of the cap.
    if (m_frameFilter)
        m_wholeLimit = std::max(
            m_wholeLimit, int(std::clamp<std::size_t>(MaxPictureBytes() / 4 / frameBytes, 1, 64)));
    const int count = options.threads > 0 ? options.threads : UsableCores();
    const int workers = int(std::min<std::size_t>(std::size_t(count), m_frames.size()));
    if (m_encodesSteps) m_steps.resize(m_frames.size());
    if (m_encodesSteps || m_stepBands) m_stepsAhead = std::size_t(workers) + 2;
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back(&StripMerge::worker, this);
}

StripMerge::~StripMerge()
{
    stop();
}

void StripMerge::wakeEveryone()
{
    m_frameDone.notify_all();
    m_taken.notify_all();
    m_entryChanged.notify_all();
    for (std::condition_variable& band : m_bandChanged)
        band.notify_all();
}

void StripMerge::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wakeEveryone();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    if (m_encoderThread.joinable()) m_encoderThread.join();
    settleSums();
}

void StripMerge::makeMean(int b)
{
    if (!m_lateMean || m_meanMade[std::size_t(b)]) return;
    m_meanMade[std::size_t(b)] = 1;
    const int count = m_sumsBase + m_bandPassed[std::size_t(b)];
    // The seed's band is its copy already; a band no frame reached keeps what it holds.
    if (count < 2 || !m_sumsReady) return;
    const int rows = std::min(kBandRows, m_result.height() - b * kBandRows);
    MeanOfSums(
        m_result.row(b * kBandRows), m_sums->rows(b * kBandRows), m_result.width(), rows, count);
}

bool StripMerge::bandsEven() const
{
    return std::all_of(m_bandPassed.begin(), m_bandPassed.end(),
        [&](int passed) { return passed == m_bandPassed.front(); });
}

void StripMerge::settleSums()
{
    settleSources();
    if (!m_sums || m_sumsSettled) return;
    m_sumsSettled = true;
    // Whatever made the run end, every band holds the mean of the frames that passed it, as
    // if each frame had made it.
    for (int b = 0; b < m_bands; ++b)
        makeMean(b);
    if (m_sumsReady && bandsEven())
        m_sums->setCount(m_sumsBase + (m_bandPassed.empty() ? 0 : m_bandPassed.front()));
    else
        m_sums->clear();
}

void StripMerge::settleSources()
{
    if (!m_sources || m_sourcesSettled) return;
    m_sourcesSettled = true;
    if (m_sumsReady && bandsEven())
        m_sources->setCount(m_sourcesBase + (m_bandPassed.empty() ? 0 : m_bandPassed.front()));
    else
        m_sources->clear();
    if (m_anyOrder && m_passedOverCount > 0 && m_sources->count() > 0) renumberSources();
}

std::vector<std::uint16_t> StripMerge::renumbering() const
{
    // A frame's number in the map was base + 1 + its place in the queue; it becomes base + 1 +
    // the frames merged before it. Numbers up to the base are earlier frames'.
    std::vector<std::uint16_t> renumbered(65536);
    for (std::size_t n = 0; n < renumbered.size(); ++n)
        renumbered[n] = std::uint16_t(n);
    int merged = 0;
    for (std::size_t i = 0; i < m_frames.size(); ++i)
        if (!m_passedOver[i])
            renumbered[std::size_t(m_sourcesBase) + 1 + i]
                = std::uint16_t(m_sourcesBase + 1 + merged++);
    return renumbered;
}

void StripMerge::renumberSources()
{
    const std::vector<std::uint16_t> renumbered = renumbering();
    const int width = m_sources->width();
    ForRowBands(m_sources->height(), UsableCores(), [&](int y0, int y1) {
        std::uint16_t* s = m_sources->row(y0);
        const std::size_t count = std::size_t(width) * std::size_t(y1 - y0);
        for (std::size_t x = 0; x < count; ++x)
            s[x] = renumbered[s[x]];
    });
}

bool StripMerge::bandFinal(int band) const
{
    return std::size_t(m_bandPassed[std::size_t(band)]) + m_passedOverCount >= m_frames.size();
}

void StripMerge::encodeResult()
{
    if (m_encoderThread.joinable() || m_threads.empty()) return;
    m_encoderThread = std::thread(&StripMerge::encoder, this);
}

void StripMerge::encoder()
{
    QByteArray bytes;
    bool ok = false;
    // A throw (an allocation) leaves the result unencoded: the caller encodes it itself.
    (void)CatchingThrows([&] {
        JpegRowEncoder encoder;
        ok = encoder.start(m_result.width(), m_result.height());
        for (int b = 0; ok && b < m_bands; ++b) {
            {
                std::unique_lock lock(m_mutex);
                m_bandChanged[std::size_t(b)].wait(
                    lock, [&] { return m_stopping || m_failedFrom != kNone || bandFinal(b); });
                ok = !m_stopping && m_failedFrom == kNone;
            }
            // No frame touches a band once its last has passed it.
            if (ok) makeMean(b);
            // A final band is only read from here on.
            const int rows = std::min(kBandRows, m_result.height() - b * kBandRows);
            ok = ok && encoder.writeRows(m_result.row(b * kBandRows), rows);
        }
        ok = ok && encoder.finish(bytes);
        return IoStatus::success();
    });
    std::lock_guard lock(m_mutex);
    m_encoded = std::move(bytes);
    m_encodedWhole = ok;
}

bool StripMerge::endedWhole()
{
    if (!allTaken()) return false;
    std::lock_guard lock(m_mutex);
    return m_failedFrom == kNone && std::all_of(m_states.begin(), m_states.end(), [](State state) {
        return state == State::Merged || state == State::Failed;
    });
}

bool StripMerge::takeEncodedResult(QByteArray& out)
{
    out = QByteArray();
    if (!m_encoderThread.joinable() || !endedWhole()) return false;
    m_encoderThread.join();
    std::lock_guard lock(m_mutex);
    if (!m_encodedWhole) return false;
    out = std::move(m_encoded);
    m_encoded = QByteArray();
    return true;
}

void StripMerge::packSources()
{
    if (!m_png) return;
    static_assert(Grey16PngPieces::kPieceRows % kBandRows == 0);
    constexpr int kPieceBands = Grey16PngPieces::kPieceRows / kBandRows;
    const int pieces = m_png->count();
    // A throw (an allocation) leaves the pieces unpacked: they are packed when the file is made.
    (void)CatchingThrows([&] {
        for (;;) {
            int piece;
            const std::uint16_t* renumber = nullptr;
            {
                std::unique_lock lock(m_mutex);
                if (m_stopping || m_nextPiece >= pieces) return IoStatus::success();
                piece = m_nextPiece++;
                const int last = std::min(m_bands, (piece + 1) * kPieceBands);
                for (int b = piece * kPieceBands; b < last; ++b)
                    m_bandChanged[std::size_t(b)].wait(
                        lock, [&] { return m_stopping || m_failedFrom != kNone || bandFinal(b); });
                if (m_stopping || m_failedFrom != kNone) return IoStatus::success();
                // Once a band is final so is the set of frames passed over: every frame has
                // merged the band or was passed over.
                if (m_anyOrder && m_passedOverCount > 0) {
                    if (m_renumbered.empty()) m_renumbered = renumbering();
                    renumber = m_renumbered.data();
                }
            }
            // No frame writes the piece's rows any more: they are only read from here on.
            (void)m_png->pack(piece, m_sources->row(0), renumber);
        }
    });
}

bool StripMerge::takePackedSources()
{
    if (!m_png || !endedWhole()) return false;
    // Every frame is done: what the workers have left is packing the pieces, all final now.
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    // The encoder only reads the result: the map is settled while it may still run.
    settleSources();
    return true;
}

void StripMerge::worker()
{
    mergeFrames();
    packSources();
}

void StripMerge::mergeFrames()
{
    for (;;) {
        std::size_t index;
        bool pictured;
        bool checkpoint = false;
        {
            std::unique_lock lock(m_mutex);
            if (m_stepsAhead > 0)
                m_taken.wait(
                    lock, [&] { return m_stopping || m_nextFrame < m_cursor + m_stepsAhead; });
            if (m_stopping || m_nextFrame >= m_frames.size() || m_nextFrame > m_failedFrom) return;
            index = m_nextFrame++;
            pictured = index == m_previewFrame;
            // The average's sums have no copy kept beside the result: it is refolded whole.
            if (!m_anyOrder && !m_sums && !m_sources && m_nextCheckpointAt == kNone
                && index >= (m_checkpointAt == kNone ? 0 : m_checkpointAt) + kCheckpointGap) {
                checkpoint = true;
                m_nextCheckpointAt = index;
                m_nextCheckpointDone = false;
            }
        }
        // Whatever the frame's merge throws (an allocation, a rule) fails the frame with its
        // reason; as it may have reached some bands, the frames after it stop and the caller
        // rebuilds the result without it.
        State state = State::Failed;
        const IoStatus caught = CatchingThrows([&] {
            state = mergeFrame(index, pictured, checkpoint);
            return IoStatus::success();
        });
        if (!caught) {
            m_reasons[index] = caught.message;
            state = State::FailedPartly;
        }
        bool others = false; // the frames after this one must hear of it
        {
            std::lock_guard lock(m_mutex);
            m_states[index] = state;
            if (checkpoint) {
                if (state == State::Merged && !m_nextCheckpoint.isEmpty())
                    m_nextCheckpointDone = true;
                else
                    m_nextCheckpointAt = kNone;
            }
            // A seed that fails leaves nothing to merge into; a frame that failed part-way
            // leaves the result to be rebuilt: the frames after either are not merged.
            const bool seedFailed = m_seedFirst && index == 0 && state != State::Merged;
            if (seedFailed || state == State::FailedPartly) {
                m_failedFrom = std::min(m_failedFrom, index);
                others = true;
            } else if (state == State::Failed) {
                passOver(index);
                others = true;
            }
        }
        if (others)
            wakeEveryone();
        else
            m_frameDone.notify_all();
    }
}

int StripMerge::nextAfter(std::size_t index) const
{
    std::size_t next = index + 1;
    while (next < m_frames.size() && m_passedOver[next])
        ++next;
    return int(next);
}

void StripMerge::passOver(std::size_t index)
{
    m_passedOver[index] = 1;
    ++m_passedOverCount;
    for (int& turn : m_bandTurn)
        if (turn == int(index)) turn = nextAfter(index);
    if (m_entryTurn == index) m_entryTurn = std::size_t(nextAfter(index));
}

bool StripMerge::waitTurn(std::size_t index, int band)
{
    const std::size_t b = std::size_t(band);
    // In any order, a band is free once the seed has passed it and no other frame holds it.
    const auto turn = [&] {
        if (!m_anyOrder) return m_bandTurn[b] == int(index);
        return !m_bandBusy[b] && (!m_seedFirst || index == 0 || m_bandPassed[b] > 0);
    };
    std::unique_lock lock(m_mutex);
    m_bandChanged[b].wait(lock, [&] { return m_stopping || m_failedFrom < index || turn(); });
    if (m_stopping || m_failedFrom < index) return false;
    m_bandBusy[b] = 1;
    return true;
}

bool StripMerge::enterInOrder(std::size_t index, bool whole, bool raw)
{
    const int limit = raw ? m_rawLimit : m_wholeLimit;
    std::unique_lock lock(m_mutex);
    m_entryChanged.wait(lock, [&] {
        return m_stopping || m_failedFrom < index
            || (m_entryTurn == index && (!whole || m_wholeInUse < limit));
    });
    if (m_stopping || m_failedFrom < index) return false;
    m_entryTurn = std::size_t(nextAfter(index));
    if (whole) ++m_wholeInUse;
    lock.unlock();
    m_entryChanged.notify_all();
    return true;
}

void StripMerge::leaveWhole()
{
    {
        std::lock_guard lock(m_mutex);
        --m_wholeInUse;
    }
    m_entryChanged.notify_all();
}

void StripMerge::passTurn(int band, int index)
{
    {
        std::lock_guard lock(m_mutex);
        m_bandTurn[std::size_t(band)] = nextAfter(std::size_t(index));
        ++m_bandPassed[std::size_t(band)];
        m_bandBusy[std::size_t(band)] = 0;
    }
    m_bandChanged[std::size_t(band)].notify_all();
}

void StripMerge::releaseBand(int band)
{
    {
        std::lock_guard lock(m_mutex);
        m_bandBusy[std::size_t(band)] = 0;
    }
    m_bandChanged[std::size_t(band)].notify_all();
}

void StripMerge::samplePreview(int from, int rows)
{
    const auto first = std::lower_bound(m_previewRows.begin(), m_previewRows.end(), from);
    const auto last = std::lower_bound(first, m_previewRows.end(), from + rows);
    const std::size_t columns = m_previewColumns.size();
    for (auto y = first; y != last; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(m_result.row(*y));
        auto* target
            = reinterpret_cast<std::uint32_t*>(m_preview.row(int(y - m_previewRows.begin())));
        for (std::size_t x = 0; x < columns; ++x)
            target[x] = source[m_previewColumns[x]] | 0xFF000000u;
    }
}

bool StripMerge::takePreview(ImageBuffer& picture)
{
    std::lock_guard lock(m_mutex);
    if (m_previewFrame == kNone || m_cursor == 0 || m_previewFrame != m_cursor - 1
        || m_states[m_previewFrame] != State::Merged)
        return false;
    std::swap(picture, m_preview);
    m_previewFrame = kNone;
    return true;
}

void StripMerge::choosePreview()
{
    if (!keepsPreview() || previewChosen()) return;
    std::lock_guard lock(m_mutex);
    // No worker writes the preview now: the frame chosen last is done or was never begun.
    m_previewFrame = kNone;
    if (m_nextFrame < m_frames.size() && m_nextFrame <= m_failedFrom
        && m_preview.resize(m_previewWidth, m_previewHeight))
        m_previewFrame = m_nextFrame;
}

StripMerge::State StripMerge::mergeFrame(std::size_t index, bool pictured, bool checkpoint)
{
    const QString& name = m_frames[index].name;
    QString& reason = m_reasons[index];
    const auto refused = [&](const QString& why) {
        reason = why;
        return State::Failed;
    };
    if (!IsPictureName(name)) return refused(QString::fromLatin1(PictureReason::NotPictureName));
    if (!QFileInfo(name).isFile()) return refused(QString::fromLatin1(PictureReason::NoSuchFile));
    const int width = m_result.width();
    const int height = m_result.height();
    const bool seeds = m_seedFirst && index == 0;
    const RowMerge rule = seeds ? &copyRows : m_rule;
    if ((m_sums || m_sources) && !m_sumsReady)
        return refused(KernelStatus::failed(KernelFailure::NoMemory).reason());
    bool touched = false; // some band of this frame reached the result
    const auto failure = [&](const QString& why) {
        reason = why;
        return touched ? State::FailedPartly : State::Failed;
    };
    const DeclaredSizeCheck sameSize = RefusingOtherSizes(width, height);
    // The frame's step: each band of the result copied while this frame holds it, then encoded.
    std::optional<JpegRowEncoder> step;
    std::vector<std::uint8_t> stepBand;
    bool stepOk = true;
    const auto startStep = [&] {
        if (m_stepBands) stepBand.resize(std::size_t(width) * kBandRows * 4);
        if (!m_encodesSteps) return;
        step.emplace();
        stepOk = step->start(width, height);
        stepBand.resize(std::size_t(width) * kBandRows * 4);
    };
    // What is kept of each band right after this frame merged it, before the next may: the
    // preview's samples, the step's copy, and the checkpoint's.
    if (checkpoint && !m_nextCheckpoint.resize(width, height)) m_nextCheckpoint.clear();
    const auto keepBand = [&](int b, int rows) {
        if (pictured) samplePreview(b * kBandRows, rows);
        const std::size_t bytes = std::size_t(width) * 4 * std::size_t(rows);
        if ((step && stepOk) || m_stepBands)
            std::memcpy(stepBand.data(), m_result.row(b * kBandRows), bytes);
        if (checkpoint && !m_nextCheckpoint.isEmpty())
            std::memcpy(m_nextCheckpoint.row(b * kBandRows), m_result.row(b * kBandRows), bytes);
    };
    const auto encodeStep = [&](int b, int rows) {
        if (m_stepBands)
            m_stepBands->bandRows(m_frames[index].position, b * kBandRows, stepBand.data(), rows);
        if (step && stepOk) stepOk = step->writeRows(stepBand.data(), rows);
    };
    // Every band in turn: bandRows(b, rows) gives the frame's rows of band b (null when they
    // cannot be had), merged once the frame before has merged the band. False when a band
    // could not be had or the run ended.
    const auto mergeBands = [&](const auto& bandRows) {
        for (int b = 0; b < m_bands; ++b) {
            const int rows = std::min(kBandRows, height - b * kBandRows);
            std::uint8_t* source = bandRows(b, rows);
            if (!source) return false;
            if (m_bandFilter && !m_frameFilter)
                m_bandFilter(m_frames[index].position, b * kBandRows, rows, width, source);
            if (!waitTurn(index, b)) return false;
            touched = true;
            try {
                std::uint8_t* target = m_result.row(b * kBandRows);
                if (m_sources) {
                    std::uint16_t* sources = m_sources->row(b * kBandRows);
                    if (seeds) {
                        copyRows(source, target, width, rows, 0);
                        std::fill(sources, sources + std::size_t(width) * std::size_t(rows),
                            std::uint16_t(1));
                    } else {
                        // In any order a frame is numbered by its place in the queue, and the
                        // frames passed over are taken out of the numbers at the end.
                        const int number = m_sourcesBase + 1
                            + (m_anyOrder ? int(index) : m_bandPassed[std::size_t(b)]);
                        SourceRows(m_rule, source, target, sources, width, rows, m_threshold,
                            SourceMap::clamped(number));
                    }
                } else if (!m_sums) {
                    rule(source, target, width, rows, m_threshold);
                } else if (seeds) {
                    copyRows(source, target, width, rows, 0);
                    AverageSeedRows(source, m_sums->rows(b * kBandRows), width, rows);
                } else {
                    // The band is this frame's alone now: the frames that merged it are counted.
                    const int count = m_sumsBase + m_bandPassed[std::size_t(b)] + 1;
                    const MeanSums::Rows sums = m_sums->rows(b * kBandRows);
                    if (m_lateMean)
                        SumRows(source, sums, width, rows, count);
                    else
                        AverageRows(source, target, sums, width, rows, count);
                }
                keepBand(b, rows);
            } catch (...) {
                // Frames before this one, merging in any order, may still need the band.
                releaseBand(b);
                throw;
            }
            passTurn(b, int(index));
            encodeStep(b, rows);
        }
        return true;
    };
    const auto finishStep = [&] {
        if (!step) return;
        QByteArray bytes;
        IoStatus status
            = stepOk ? step->finish(bytes) : IoStatus::failure(QStringLiteral("not encoded"));
        std::lock_guard lock(m_mutex);
        m_steps[index] = { std::move(bytes), std::move(status) };
    };

    // The file is read chunk by chunk as its bands are decoded, never mapped: a file cut while
    // it is read fails as a frame, and no worker holds a whole file.
    const OpenedFile file(name);
    if (file.fd() < 0) return refused(file.status().message);
    const auto fileSize = std::size_t(file.size());
    JpegStripReader reader;
    if (!m_frameFilter && LooksLikeWholeJpegFile(file.fd(), fileSize)
        && reader.startFile(file.fd(), fileSize)) {
        if (reader.width() != width || reader.height() != height)
            return refused(sameSize(reader.width(), reader.height()).message);
        const bool whole = reader.isProgressive();
        if (!enterInOrder(index, whole)) return State::Failed;
        startStep();
        bool decoded = true;
        std::vector<std::uint8_t> band(std::size_t(width) * kBandRows * 4);
        bool ok = mergeBands([&](int, int rows) -> std::uint8_t* {
            decoded = reader.readRows(band.data(), rows);
            return decoded ? band.data() : nullptr;
        });
        if (ok) decoded = ok = reader.finish();
        if (whole) leaveWhole();
        if (ok) finishStep();
        return ok ? State::Merged : failure(decoded ? QString() : reader.failure());
    }
    // Anything the band reader does not take is loaded whole, exactly as a run would; a frame
    // of another size is refused from its header, and only one of the right size takes a place.
    bool entered = false;
    bool stopped = false; // the run ended while the frame waited for a place
    const auto enter = [&](int declaredWidth, int declaredHeight) {
        if (IoStatus refused = sameSize(declaredWidth, declaredHeight); !refused) return refused;
        entered = enterInOrder(index, true, IsRawName(name));
        stopped = !entered;
        return entered ? IoStatus::success() : IoStatus::failure(QStringLiteral("stopped"));
    };
    // A RAW frame's bands are read out of its development as they are merged: no whole
    // picture of it is made.
    RawDevelopment raw;
    ImageBuffer frame;
    // A filtered frame's storage serves the worker's next one, so its pages are not faulted
    // in afresh for every frame; it goes with the worker's thread.
    thread_local ImageBuffer spare;
    if (m_frameFilter) std::swap(frame, spare);
    IoStatus loaded;
    // A filtered frame is changed whole: a RAW one is developed into it too.
    const bool developed = !m_frameFilter && IsRawName(name) && raw.develop(name, enter, loaded);
    if (!developed) loaded = LoadPictureChecked(frame, name, enter);
    const int loadedWidth = developed ? raw.width() : frame.width();
    const int loadedHeight = developed ? raw.height() : frame.height();
    if (loaded && (loadedWidth != width || loadedHeight != height))
        loaded = sameSize(loadedWidth, loadedHeight);
    bool ok = loaded.ok;
    if (ok && m_frameFilter) {
        if (m_bandFilter) m_bandFilter(m_frames[index].position, 0, height, width, frame.bits());
        m_frameFilter(m_frames[index].position, frame);
    }
    if (ok && developed) {
        startStep();
        std::vector<std::uint8_t> band(std::size_t(width) * kBandRows * 4);
        ok = mergeBands([&](int b, int rows) {
            raw.readRows(b * kBandRows, rows, band.data());
            return band.data();
        });
    } else if (ok) {
        startStep();
        ok = mergeBands([&](int b, int) { return frame.row(b * kBandRows); });
    }
    if (m_frameFilter) std::swap(frame, spare);
    frame.clear();
    raw.clear();
    if (entered) leaveWhole();
    if (ok) finishStep();
    return ok ? State::Merged : failure(loaded || stopped ? QString() : loaded.message);
}

StripMerge::Outcome StripMerge::wait(int position, const QString& name, QString* reason)
{
    if (m_cursor >= m_frames.size() || m_frames[m_cursor].position != position
        || m_frames[m_cursor].name != name)
        return Outcome::NotQueued;
    std::unique_lock lock(m_mutex);
    const std::size_t index = m_cursor++;
    m_taken.notify_all();
    m_frameDone.wait(lock, [&] { return m_states[index] != State::Pending || m_stopping; });
    if (index == m_nextCheckpointAt && m_nextCheckpointDone) {
        // The caller has this frame now: its copy is the one to return to, and the old
        // copy's storage serves the next.
        std::swap(m_checkpoint, m_nextCheckpoint);
        m_checkpointAt = index;
        m_nextCheckpointAt = kNone;
        m_nextCheckpointDone = false;
    }
    if (reason) *reason = m_reasons[index];
    switch (m_states[index]) {
    case State::Merged:
        return Outcome::Merged;
    case State::FailedPartly:
        return Outcome::FailedPartly;
    default:
        return Outcome::Failed;
    }
}

IoStatus StripMerge::takeStep(QByteArray& bytes)
{
    bytes = QByteArray();
    if (!m_encodesSteps || m_cursor == 0) return IoStatus::failure(QStringLiteral("no step"));
    std::lock_guard lock(m_mutex);
    Step step = std::move(m_steps[m_cursor - 1]);
    m_steps[m_cursor - 1] = {};
    bytes = std::move(step.bytes);
    return step.status;
}

bool StripMerge::takeCheckpoint(ImageBuffer& picture, int& position)
{
    std::lock_guard lock(m_mutex);
    if (m_checkpointAt == kNone || m_checkpoint.isEmpty()) return false;
    picture = std::move(m_checkpoint);
    m_checkpoint = ImageBuffer();
    position = m_frames[m_checkpointAt].position;
    m_checkpointAt = kNone;
    return true;
}

bool StripMerge::isQueued(int position) const
{
    return m_cursor < m_frames.size() && m_frames[m_cursor].position == position;
}
