#include "process/stack_run.h"

#include "core/jpeg_codec.h"
#include "core/jpeg_strips.h"
#include "core/picture_file.h"
#include "core/picture_names.h"
#include "core/raw_codec.h"
#include "lang/string_table.h"
#include "lists/merged_frames.h"
#include "process/frame_source.h"
#include "process/list_run.h"
#include "process/merge_rules.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/step_writer.h"
#include "process/strip_merge.h"
#include "process/video_bands.h"
#include "sky/night_check.h"

#include <QElapsedTimer>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The extension "Save Result as..." gives a name without one: its dialog's filter, JPEG for a
// dialog not used yet.
QString resultExtension(const MainState& state)
{
    return ExtensionForFilter(QLatin1String(PictureSaveFilter),
        state.saveDialog.fileName.isEmpty() ? 3 : state.saveDialog.filterIndex);
}

// One stacking run: what its one-by-one path and its band path share.
struct Stack {
    Stack(ListRun& r, RunOptions& o, RunReport& rr)
        : run(r)
        , options(o)
        , report(rr)
    {
    }
    ListRun& run;
    RunOptions& options;
    RunReport& report;
    FrameSource source;
    ImageBuffer frame;
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    // What every step is saved as, worked out once for the run.
    const StepsTarget stepsTarget = StepsTargetOf(run.state);
    StepWriter steps { options.savesSteps ? -1 : 0 }; // saved steps are written on its threads
    QByteArray encodedResult; // the result as a JPEG file, when encoded as the run went
    // The step of the frame being settled, when the band merge encoded it (stepEncoded).
    bool stepEncoded = false;
    QByteArray stepBytes;
    IoStatus stepStatus;
    // The steps' video, when one is asked: opened at the first step, failed for good at the
    // first step that cannot be added (videoReason says why). The writer is made at its first
    // use, so a run without a video never loads the encoder.
    std::unique_ptr<VideoWriter> videoWriter;
    VideoWriter& video()
    {
        if (!videoWriter) videoWriter = NewVideoWriter();
        return *videoWriter;
    }
    bool videoFailed = false;
    QString videoReason;
    ImageBuffer videoFrame; // a step the band merge encoded, decoded again for the video
    std::unique_ptr<VideoPicture> videoPicture; // the step as the band merge converted it
    bool stepConverted = false; // the band merge was asked to convert the step for the video
    // Shows the result as it is after the frame just settled; the whole buffer when unset.
    std::function<void()> show;

    void showResult()
    {
        if (show)
            show();
        else
            ShowBitmap(run.state, run.host, &run.state.result, false);
    }
};

// What the run's filters make of a whole frame: the band filter over all its rows, then the
// frame filter.
FrameSource::Filter wholeFrameFilter(const RunOptions& options)
{
    if (!options.bandFilter) return options.frameFilter;
    return [bands = options.bandFilter, whole = options.frameFilter](
               int position, ImageBuffer& frame) {
        if (!frame.isEmpty()) bands(position, 0, frame.height(), frame.width(), frame.bits());
        if (whole) whole(position, frame);
    };
}

// Reads entry q into frame, changed by the run's frame filter (on the decoding threads).
IoStatus loadFrame(Stack& s, int q, ImageBuffer& frame)
{
    return s.source.load(s.run.list, q, frame);
}

// The result buffer was loaded afresh: what is kept beside it starts again from it.
void restartTallies(ListRun& run)
{
    run.context.meanSums()->clear();
    if (SourceMap* sources = run.context.sourceMap()) sources->clear();
}

// A frame that went into the result, for the source map's list of frames.
void recordMerged(Stack& s, const QString& name)
{
    if (s.options.sources) s.options.sources->frames << name;
}

ListRun::Walk seedWalk()
{
    ListRun::Walk how;
    how.honoursStop = false; // the seed phase looks at neither the pause nor the stop request
    how.reportsProgress = true;
    return how;
}

ListRun::Walk mergeWalk()
{
    ListRun::Walk how;
    how.reportsProgress = true;
    // The pause question of this loop has fixed texts, not the string table's.
    how.pauseCaption = QStringLiteral("STOP by User");
    how.pauseText = QStringLiteral("Program in pause... Do you want to Stop process");
    return how;
}

// The step just made as the video's next frame: the band merge's conversion of it, or the
// result buffer (decoded again from the band merge's encoding when the buffer already holds
// later frames).
void addVideoStep(Stack& s)
{
    std::unique_ptr<VideoPicture> picture = std::move(s.videoPicture);
    if (s.options.stepsVideoName.isEmpty() || s.videoFailed) return;
    const ImageBuffer* step = &s.run.state.result;
    IoStatus status = IoStatus::success();
    if (picture) {
        status = s.video().add(std::move(picture));
    } else if (s.stepEncoded && s.stepConverted) {
        // The band merge was to convert this step and could not (memory ran out).
        status = IoStatus::failure(QLatin1String(PictureReason::OutOfMemory));
    } else {
        if (s.stepEncoded) {
            status = s.stepStatus;
            if (status)
                status = DecodeJpeg(s.videoFrame,
                    reinterpret_cast<const std::uint8_t*>(s.stepBytes.constData()),
                    std::size_t(s.stepBytes.size()));
            step = &s.videoFrame;
        }
        if (status && !s.video().isOpen())
            status = s.video().open(s.options.stepsVideoName, step->width(), step->height(),
                s.options.stepsVideoSettings);
        if (status) status = s.video().add(*step);
    }
    if (!status) {
        s.videoFailed = true;
        s.videoReason = status.message;
        s.video().abandon();
    }
}

void writeStep(Stack& s)
{
    addVideoStep(s);
    if (!s.options.writesStepPictures) {
        s.stepEncoded = false;
        s.stepBytes = QByteArray();
        return;
    }
    if (s.stepEncoded) {
        s.stepEncoded = false;
        (void)SaveEncodedStep(s.run.state, s.run.host, std::move(s.stepBytes), s.stepStatus,
            s.answer, s.steps, s.stepsTarget);
        s.stepBytes = QByteArray();
        return;
    }
    if (SaveStep(s.run.state, s.run.host, s.run.state.result, s.answer, s.steps, s.stepsTarget)
        == StepResult::NotWritten)
        ++s.report.unwritten;
}

// The seed step: the first readable entry fills the result buffer. bandSeed, when given, first
// tries to take the entry band by band (true: seeded). Returns the position after the seed in
// accumulate mode, the seed's own in transform mode (the entry count when nothing was read).
int seed(Stack& s, const std::function<bool(int, const QString&)>& bandSeed = {})
{
    ListRun& run = s.run;
    MainState& state = run.state;
    int p = run.walk(0, seedWalk(), [&](int q) {
        const QString name = run.list.entry(q).fileName;
        if (!bandSeed || !bandSeed(q, name)) {
            const IoStatus loaded = loadFrame(s, q, state.result);
            if (!loaded) {
                ++s.report.errors;
                run.fail(q, loaded.message);
                return ListRun::Step::Next;
            }
            restartTallies(run); // an average or a source map starts from this frame
            if (s.options.savesSteps && s.options.accumulates) {
                state.mergedCount = 1; // the seed's step holds one frame
                writeStep(s);
            }
        }
        recordMerged(s, name);
        s.showResult();
        run.progress(0, name);
        return ListRun::Step::Leave;
    });
    if (s.options.accumulates) {
        state.mergedCount = p < run.list.count() ? 1 : 0; // no seed: nothing merged
        ++p;
        run.host.runProgress(p, run.list.count());
    } else {
        state.mergedCount = 0;
    }
    return p;
}

// What follows one entry's merge: counted, saved and shown; or counted as an error and the
// entry marked with the reason, the result keeping every frame merged before it.
void settle(Stack& s, int p, const QString& name, bool merged, const QString& reason)
{
    ListRun& run = s.run;
    MainState& state = run.state;
    if (merged) {
        recordMerged(s, name);
        state.resultChanged = true;
        ++state.mergedCount;
        if (s.options.savesSteps) writeStep(s);
        if (!state.stopRequested) {
            s.showResult();
            // Panel 0 reads the frames merged so far, as the report counts them.
            run.progress(state.mergedCount - 1, name);
        }
        return;
    }
    ++s.report.errors;
    run.fail(p, reason);
}

// Reads entry p and folds it in with the kernel; a frame that cannot be read and one the kernel
// rejects fail alike.
void mergeOne(Stack& s, int p)
{
    ListRun& run = s.run;
    const QString name = run.list.entry(p).fileName;
    const IoStatus loaded = loadFrame(s, p, s.frame);
    if (!loaded) {
        settle(s, p, name, false, loaded.message);
        return;
    }
    const KernelStatus merged
        = s.options.kernel(s.frame, run.state.result, &s.options.params, &run.context);
    settle(s, p, name, bool(merged), merged ? QString() : run.kernelReason(merged));
}

void stackOneByOne(Stack& s)
{
    const int p = seed(s);
    s.run.walk(p, mergeWalk(), [&](int q) {
        mergeOne(s, q);
        return ListRun::Step::Next;
    });
}

// Why the band merge refused a frame, in the words of the one-by-one path.
QString bandFailureReason(const QString& name, const ImageBuffer& result)
{
    ImageBuffer frame;
    const IoStatus loaded
        = LoadPictureChecked(frame, name, RefusingOtherSizes(result.width(), result.height()));
    if (!loaded) return loaded.message;
    const QString reason = CheckFrame(frame, result).reason();
    return reason.isEmpty() ? QStringLiteral("unreadable") : reason;
}

// Plain runs of a row-local rule merge ahead of the entries, band by band on all cores, when
// the host does not look at the result buffer while the run goes on. A frame that fails before
// any of it reaches the result is simply passed over. Whenever the result may hold what it
// must not (a frame that failed part-way, a list changed under the run), it is rebuilt from the
// frames taken; after a failure the bands start again from the next entry, after a change of
// the list the run goes on one by one.
// Whether the result's save writes a JPEG file (the name given, or the one the save dialog
// offers): such a result may be encoded before the save, as the run goes.
bool savesJpeg(const MainState& state, const RunOptions& options)
{
    const QString& output = options.outputName;
    const QString expected = !output.isEmpty() ? output
        : state.saveDialog.fileName.isEmpty()  ? QLatin1String(kDefaultOutputName)
                                               : state.saveDialog.fileName;
    return SaveTargetFor(expected, QLatin1String(kDefaultOutputName), resultExtension(state)).kind
        == SaveKind::Jpeg;
}

// The band path of a plain stacking run: frames merged ahead in bands (StripMerge), taken in
// list order; whenever the run leaves that path (a frame failed part-way, the list changed
// under the run) the result is rebuilt from the frames taken and the run goes on.
class BandStack {
public:
    explicit BandStack(Stack& s)
        : m_s(s)
        , m_run(s.run)
        , m_state(s.run.state)
        , m_result(s.run.state.result)
        , m_list(s.run.list)
        , m_steps(s.options.savesSteps)
        , m_encodes(!m_steps && !s.options.finishResult && savesJpeg(s.run.state, s.options))
    {
        m_clock.start();
    }

    void run()
    {
        m_s.show = [this] { show(); };
        // The frames after the seed are the band merge's to decode: none is decoded ahead of
        // it for nothing.
        m_s.source.setLookAhead(false);
        // A JPEG or RAW seed is decoded with the frames after it.
        const int p = seed(m_s, [this](int q, const QString& name) { return bandSeed(q, name); });
        const bool seeded = p - 1 < m_list.count(); // band runs accumulate: the seed is at p - 1
        if (seeded) take(p - 1, m_list.entry(p - 1).fileName);
        if (!m_strips && seeded && p < m_list.count()) startBands(p, false);
        m_run.walk(
            p, mergeWalk(), [this](int q) { return visit(q); }, [this](int q) { skipped(q); });
        bool packed = false; // the map's pieces packed in the merge are the final map's
        if (m_strips) {
            packed = m_strips->takePackedSources();
            if (packed && m_s.options.sourcesFinal) m_s.options.sourcesFinal();
            m_strips->takeEncodedResult(m_s.encodedResult);
            const bool dropped = m_state.stopRequested && !m_run.host.keepsResultAfterStop();
            endBands(!m_strips->allTaken() && !dropped);
        }
        if (SourceRecord* sources = m_s.options.sources; sources && !packed)
            sources->pieces.clear();
        // The view ends on the whole result wherever the last frame would have shown it.
        if (m_previewed || m_unshown) {
            const bool drawing = m_run.host.endPreview();
            if (drawing || m_unshown) ShowBitmap(m_state, m_run.host, &m_result, false);
        }
        m_s.show = {}; // it reaches into this object
        m_s.videoPicture.reset(); // its converter is this object's
    }

private:
    // A host that draws the result while the run goes on sees it through scaled pictures of
    // chosen frames (the buffer itself holds bands of later frames), one at most every
    // kPreviewGap once the lead of a chosen frame (from choosing to merged) is counted in.
    static constexpr qint64 kPreviewGap = 100; // ms

    // The result is encoded as the last frame leaves its bands, for the output name known
    // before the run (the console's) or, in the window, for the name the save dialog holds and
    // will propose (its answer is the likely one); the bytes are used only when the name saved
    // is a JPEG one, and they are exactly what a whole-picture encode writes.
    std::vector<StripMerge::Frame> queueFrom(int first) const
    {
        std::vector<StripMerge::Frame> queued;
        for (int q = first; q < m_list.count(); ++q)
            if (m_list.isActive(q)) queued.push_back({ q, m_list.entry(q).fileName });
        return queued;
    }

    void startBands(int first, bool seedFirst)
    {
        m_s.source.setLookAhead(false);
        const QSize size = m_state.viewFollowsRun
            ? m_run.host.previewSize(m_result.width(), m_result.height())
            : QSize();
        StepBands* video = videoBands();
        m_strips = std::make_unique<StripMerge>(m_result, *m_s.options.rule, m_state.threshold,
            queueFrom(first),
            StripMergeOptions { .seedFirst = seedFirst,
                .previewWidth = size.width(),
                .previewHeight = size.height(),
                // Steps for the video alone are converted from the bands, not encoded.
                .encodesSteps = m_steps && (m_s.options.writesStepPictures || !video),
                .stepBands = video,
                .sums = m_run.context.meanSums(),
                .sources = m_run.context.sourceMap(),
                .sourcesPng = m_s.options.sources && m_s.options.sources->packsAhead
                    ? &m_s.options.sources->pieces
                    : nullptr,
                .bandFilter = m_s.options.bandFilter,
                .frameFilter = m_s.options.frameFilter });
        if (m_encodes) m_strips->encodeResult();
        m_chosenAt = m_clock.elapsed();
    }

    // The steps' video, opened for the result's size, takes its frames from the bands; null
    // when there is no video or it failed.
    StepBands* videoBands()
    {
        if (!m_steps || m_s.options.stepsVideoName.isEmpty() || m_s.videoFailed) return nullptr;
        if (!m_s.video().isOpen()) {
            const IoStatus opened = m_s.video().open(m_s.options.stepsVideoName, m_result.width(),
                m_result.height(), m_s.options.stepsVideoSettings);
            if (!opened) {
                m_s.videoFailed = true;
                m_s.videoReason = opened.message;
                return nullptr;
            }
        }
        if (!m_videoBands) {
            std::unique_ptr<VideoConverter> converter = m_s.video().converter();
            if (!converter) return nullptr;
            m_videoBands = std::make_unique<VideoBands>(
                std::move(converter), m_result.width(), m_result.height());
        }
        m_videoBands->clear(); // pictures of an earlier merge's frames
        return m_videoBands->fits(m_result) ? m_videoBands.get() : nullptr;
    }

    void show()
    {
        if (!m_strips || !m_strips->keepsPreview()) {
            ShowBitmap(m_state, m_run.host, &m_result, false);
            m_unshown = false;
            return;
        }
        m_unshown = true;
        if (m_strips->takePreview(m_preview)) {
            if (m_state.viewFollowsRun)
                m_run.host.showPreview(m_preview, m_result.width(), m_result.height());
            m_previewed = true;
            m_unshown = false;
            m_shownAt = m_clock.elapsed();
            m_lead = m_shownAt - m_chosenAt;
        }
        if (!m_strips->previewChosen() && m_clock.elapsed() - m_shownAt >= kPreviewGap - m_lead) {
            m_strips->choosePreview();
            m_chosenAt = m_clock.elapsed();
        }
    }

    void take(int q, const QString& name) { m_taken.push_back({ q, name }); }

    // Leaves band mode; with rebuild, the result buffer gets back exactly the frames taken. A
    // frame taken that no longer reads (cut or rewritten since it was merged) is left out of
    // the result and fails as if it had failed in its turn.
    void endBands(bool rebuild)
    {
        m_strips->stop();
        // A picture kept at a frame taken spares refolding the frames up to it.
        ImageBuffer kept;
        int keptAt = -1;
        std::size_t from = 0; // the first taken frame to refold
        if (rebuild && m_strips->takeCheckpoint(kept, keptAt)) {
            const auto at = std::find_if(m_taken.begin(), m_taken.end(),
                [&](const StripMerge::Frame& frame) { return frame.position == keptAt; });
            if (at != m_taken.end()) {
                from = std::size_t(at - m_taken.begin()) + 1;
                m_result = std::move(kept);
            }
        }
        m_strips.reset();
        m_s.source.setLookAhead(true);
        if (!rebuild) return;
        QStringList names;
        for (std::size_t i = from; i < m_taken.size(); ++i)
            names << m_taken[i].name;
        std::function<void(int, ImageBuffer&)> filter;
        if (const auto& whole = m_s.source.filter())
            filter = [&](int index, ImageBuffer& frame) {
                whole(m_taken[from + std::size_t(index)].position, frame);
            };
        const std::vector<LeftOutFrame> leftOut
            = RebuildResult(m_result, names, m_s.options.kernel, &m_run.context, from > 0, filter);
        for (auto it = leftOut.rbegin(); it != leftOut.rend(); ++it) {
            const auto frame = m_taken.begin() + std::ptrdiff_t(from + std::size_t(it->index));
            const int q = frame->position;
            if (SourceRecord* sources = m_s.options.sources)
                sources->frames.removeAt(sources->frames.lastIndexOf(frame->name));
            m_taken.erase(frame);
            --m_state.mergedCount;
            ++m_s.report.errors;
            m_run.fail(q, it->reason);
        }
        if (m_taken.empty()) m_state.mergedCount = 0;
    }

    // With nothing left in the result, the next frame that reads seeds it.
    void seedAgain(int q, const QString& name)
    {
        const IoStatus loaded = m_s.source.load(m_list, q, m_result);
        restartTallies(m_run);
        if (loaded) take(q, name);
        settle(m_s, q, name, bool(loaded), loaded.message);
    }

    // The step the band merge encoded or converted for the frame of entry q just waited for,
    // for writeStep.
    void takeStep(int q)
    {
        if (!m_steps) return;
        m_s.stepStatus = m_strips->takeStep(m_s.stepBytes);
        m_s.stepEncoded = true;
        m_s.stepConverted = m_strips->convertsSteps();
        m_s.videoPicture = m_s.stepConverted ? m_videoBands->take(q) : nullptr;
    }

    bool bandSeed(int q, const QString& name)
    {
        // A RAW seed develops beside the frames after it too, rather than alone before them.
        int width = 0, height = 0;
        const bool sized = JpegFileSize(name, width, height)
            || (IsRawName(name) && RawFileSize(name, width, height));
        if (sized && m_result.resize(width, height)) {
            startBands(q, true);
            if (m_strips->wait(q, name) == StripMerge::Outcome::Merged) {
                takeStep(q);
                m_state.mergedCount = 1; // the seed's step holds one frame
                if (m_steps) writeStep(m_s);
                return true;
            }
            endBands(false); // read it the ordinary way, which fails the same way
        }
        return false;
    }

    ListRun::Step visit(int q)
    {
        const QString name = m_list.entry(q).fileName;
        if (m_strips) {
            QString reason;
            const StripMerge::Outcome outcome = m_strips->wait(q, name, &reason);
            if (outcome == StripMerge::Outcome::Merged) {
                take(q, name);
                takeStep(q);
                settle(m_s, q, name, true, {});
                return ListRun::Step::Next;
            }
            if (outcome != StripMerge::Outcome::NotQueued) {
                // Judged against the result's size before a rebuild may reset it.
                if (reason.isEmpty()) reason = bandFailureReason(name, m_result);
                const bool partly = outcome == StripMerge::Outcome::FailedPartly;
                if (partly) endBands(true);
                settle(m_s, q, name, false, reason);
                if (partly && !m_taken.empty() && q + 1 < m_list.count()) startBands(q + 1, false);
                return ListRun::Step::Next;
            }
            endBands(true); // the list changed under the run: go on one by one
            m_listChanged = true;
        }
        if (m_taken.empty()) {
            seedAgain(q, name);
            if (!m_taken.empty() && !m_listChanged && q + 1 < m_list.count())
                startBands(q + 1, false);
            return ListRun::Step::Next;
        }
        mergeOne(m_s, q);
        return ListRun::Step::Next;
    }

    void skipped(int q)
    {
        if (m_strips && m_strips->isQueued(q)) {
            endBands(true); // unticked since it was queued
            m_listChanged = true;
        }
    }

    Stack& m_s;
    ListRun& m_run;
    MainState& m_state;
    ImageBuffer& m_result;
    ListPane& m_list;
    const bool m_steps; // each frame's step is encoded in its bands
    const bool m_encodes;
    std::vector<StripMerge::Frame> m_taken; // the frames in the result so far, for rebuilding it
    std::unique_ptr<VideoBands> m_videoBands; // outlives the merges that feed it
    std::unique_ptr<StripMerge> m_strips;
    bool m_listChanged = false; // the rest of the run goes one by one
    // Pacing of the previews.
    QElapsedTimer m_clock;
    qint64 m_chosenAt = 0;
    qint64 m_shownAt = 0;
    qint64 m_lead = 0;
    bool m_previewed = false;
    bool m_unshown = false; // a frame was settled after the last picture shown
    ImageBuffer m_preview;
};

void stackInBands(Stack& s)
{
    BandStack(s).run();
}

// The steps' video at the end of the run: completed and listed, dropped after a stop, or
// reported as a picture that could not be written.
void finishVideo(Stack& s)
{
    const QString& name = s.options.stepsVideoName;
    if (name.isEmpty() || !s.options.savesSteps) return;
    RunHost& host = s.run.host;
    if (s.run.state.stopRequested) {
        s.video().abandon();
        return;
    }
    IoStatus done = s.videoFailed ? IoStatus::failure(s.videoReason) : s.video().finish();
    if (done) {
        s.run.state.right.add(name);
        host.paneChanged(s.run.state.right);
        return;
    }
    ++s.report.unwritten;
    host.showUnwritten(name, done.message);
}

SaveResultOutcome saveResult(
    MainState& state, RunHost& host, const QString& givenName, const QByteArray& encoded)
{
    SaveResultOutcome outcome;
    if (!HasResult(state)) {
        host.showMessage(QStringLiteral("Save Result as..."), NothingToSaveText());
        return outcome;
    }
    if (state.saveDialog.fileName.isEmpty()) {
        state.saveDialog.fileName = QLatin1String(kDefaultOutputName);
        state.saveDialog.filterIndex = kJpegFilterIndex;
    }
    const QString filter = QLatin1String(PictureSaveFilter);
    state.saveDialog.kind = SaveOutput::Result;
    if (!givenName.isEmpty())
        state.saveDialog.fileName = givenName;
    else if (!host.askSaveName(state.saveDialog, filter, QStringLiteral("JPG")))
        return outcome;
    outcome.chosen = true;
    const QString ext = resultExtension(state);
    QString name = state.saveDialog.fileName;
    IoStatus saved;
    const MergedFrames frames = MergedFramesOf(state.left, state.mergedCount);
    // A JPEG encoded while the run merged its last frame holds exactly the bytes SavePicture
    // would write.
    const SaveTarget target = SaveTargetFor(name, QLatin1String(kDefaultOutputName), ext);
    if (!encoded.isEmpty() && target.kind == SaveKind::Jpeg) {
        name = target.name;
        QByteArray tagged = encoded;
        EmbedMergeTags(tagged, SaveKind::Jpeg, frames);
        saved = WriteReplacing(name, tagged, SyncToDisk::Yes);
    } else {
        saved = SavePicture(state.result, name, QLatin1String(kDefaultOutputName), ext, frames);
    }
    outcome.written = saved.ok;
    state.resultChanged = !outcome.written;
    if (outcome.written) {
        state.right.add(name);
        host.paneChanged(state.right);
    } else {
        // A result that could not be written must not look saved: say so, and list nothing.
        host.showUnwritten(name, saved.message);
        host.showMessage(QStringLiteral("Save Result as..."), UnwrittenLine(name, saved.message));
    }
    return outcome;
}

} // namespace

RunOptions RunOptions::forRule(const MergeRule& rule)
{
    RunOptions options;
    options.kernel = rule.kernel;
    options.rule = &rule;
    return options;
}

std::vector<LeftOutFrame> RebuildResult(ImageBuffer& result, const QStringList& frames,
    MergeKernel kernel, KernelContext* context, bool intoResult,
    const std::function<void(int index, ImageBuffer& frame)>& filter)
{
    ListPane names;
    for (const QString& name : frames)
        names.append(name);
    FrameSource source;
    source.setFilter(filter);
    ImageBuffer frame;
    std::vector<LeftOutFrame> leftOut;
    bool seeded = intoResult;
    // Sums kept for the result as it was are of no use for the frames folded again.
    if (MeanSums* sums = context ? context->meanSums() : nullptr; sums && !intoResult)
        sums->clear();
    if (SourceMap* sources = context ? context->sourceMap() : nullptr; sources && !intoResult)
        sources->clear();
    for (int i = 0; i < names.count(); ++i) {
        const IoStatus loaded = source.load(names, i, seeded ? frame : result);
        if (!loaded) {
            leftOut.push_back({ i, loaded.message });
            continue;
        }
        if (!seeded) {
            seeded = true;
            continue;
        }
        if (!kernel(frame, result, nullptr, context)) {
            const QString reason = CheckFrame(frame, result).reason();
            leftOut.push_back({ i, reason.isEmpty() ? QStringLiteral("unreadable") : reason });
        }
    }
    if (!seeded) ResetPicture(result);
    return leftOut;
}

QString UnwrittenText(int unwritten)
{
    return QStringLiteral("%1 picture(s) could not be written").arg(unwritten);
}

QString RunReportText(int errors, int unwritten)
{
    QString text = FormatText(Str(StringKey::lngfilesinerror), errors);
    if (unwritten > 0) text += u'\n' + UnwrittenText(unwritten);
    return text;
}

QString StackReportText(const RunReport& report, bool stacks)
{
    QString text = RunReportText(report.errors, report.unwritten);
    if (!stacks) return text;
    if (report.stopped)
        text += QStringLiteral("\nStopped by the user after %1 frame(s)").arg(report.merged);
    else if (report.merged == 0)
        text += u'\n' + (report.nothingTicked ? NothingTickedText() : NothingToSaveText());
    if (!report.gaps.isEmpty()) text += u'\n' + report.gaps;
    text += QStringLiteral("\n%1 frame(s) merged in %2 s")
                .arg(report.merged)
                .arg(report.seconds, 0, 'f', 1);
    return text;
}

QString NothingToSaveText()
{
    return QStringLiteral("No picture was merged: there is no result to save");
}

QString NothingTickedText()
{
    return QStringLiteral("No picture was merged: no entry of the list is ticked. Tick the frames "
                          "to use (click their boxes, or Check All: Ctrl+Alt+J), then run again");
}

bool HasResult(const MainState& state)
{
    const ImageBuffer& r = state.result;
    if (state.mergedCount > 0 || r.width() != 1 || r.height() != 1) return true;
    const std::uint8_t* px = r.row(0);
    return px[0] || px[1] || px[2];
}

RunReport StackRun(MainState& state, RunHost& host, RunOptions options)
{
    const qint64 startedAt = state.runClock.elapsed();
    RunReport report;
    ListRun run(state, host);
    if (run.refused()) {
        report.refused = true;
        return report;
    }
    report.ran = true;
    run.start();
    run.resetResult();
    report.nothingTicked = true;
    for (int p = 0; p < run.list.count() && report.nothingTicked; ++p)
        report.nothingTicked = !run.list.isActive(p);
    QByteArray encoded;
    if (options.sources) {
        options.sources->map.clear();
        options.sources->frames.clear();
        options.sources->pieces.clear();
        if (options.rule && options.rule->rows && HasSourceRows(options.rule->rows))
            run.context.setSourceMap(&options.sources->map);
        else
            options.sources = nullptr; // the rule has no source
    }
    {
        Stack s { run, options, report };
        // The stacking rules merge frames of the seed's size only: others are refused from
        // their headers, before their pixels are decoded.
        s.source.setSizeFromFirstFrame(options.accumulates && options.rule);
        s.source.setFilter(wholeFrameFilter(options));
        // Nothing ticked: no entry to walk through, and no progress to show for no work.
        if (report.nothingTicked)
            state.mergedCount = 0;
        else if ((!options.savesSteps || s.stepsTarget.kind == SaveKind::Jpeg)
            && options.accumulates && options.rule && host.allowsMergeAhead())
            stackInBands(s);
        else
            stackOneByOne(s);
        report.unwritten += FinishSteps(state, host, s.steps);
        encoded = std::move(s.encodedResult);
        finishVideo(s);
    }
    bool saves = !state.stopRequested && !options.savesSteps && !state.pauseRequested
        && state.mergedCount > 0;
    if (options.finishResult && !state.stopRequested && !state.pauseRequested
        && state.mergedCount > 0) {
        encoded.clear();
        if (!options.finishResult(
                state.result, saves && savesJpeg(state, options) ? &encoded : nullptr))
            saves = false;
    }
    if (options.merged) options.merged();

    report.stopped = state.stopRequested;
    report.merged = state.mergedCount;
    if (options.accumulates && report.merged > 2) {
        // The trail is dashed where the frames merged leave a gap in time.
        QStringList merged;
        for (int i = 0; i < state.left.count() && merged.size() < report.merged; ++i)
            if (state.left.isActive(i)) merged << state.left.entry(i).fileName;
        report.gaps = GapsText(merged);
    }
    report.seconds = double(state.runClock.elapsed() - startedAt) / 1000.0;
    // A run that merged nothing has no result: no dialog offers to save a blank picture.
    if (saves) {
        const SaveResultOutcome saved = saveResult(state, host, options.outputName, encoded);
        report.resultSaveChosen = saved.chosen;
        report.resultWritten = saved.written;
    }
    host.showMessage(Str(StringKey::lngprocpictures), StackReportText(report, options.accumulates));
    return report;
}

std::optional<RunReport> SaveStepsRun(MainState& state, RunHost& host, RunOptions options)
{
    if (state.runActive) return RunReport { .refused = true };
    state.saveDialog.kind = options.outputKind;
    if (!ChooseStepNames(state, host, options.outputName)) return std::nullopt;
    options.savesSteps = true;
    options.outputName.clear(); // a saved-steps run ends without the result's dialog
    return StackRun(state, host, std::move(options));
}

SaveResultOutcome SaveResultAs(MainState& state, RunHost& host, const QString& givenName)
{
    return saveResult(state, host, givenName, {});
}

bool AskThreshold(MainState& state, RunHost& host)
{
    QString value = QString::number(state.threshold);
    if (!host.askText(QStringLiteral("AddMAx"), QStringLiteral("Threshold"), value)) return false;
    bool ok = false;
    const int t = value.trimmed().toInt(&ok);
    state.threshold = ok ? t : 0;
    return true;
}

void ClearResult(MainState& state, RunHost& host)
{
    ResetPicture(state.result);
    state.mergedCount = 0;
    ShowBitmap(state, host, &state.result, false);
    host.showStatus(0, Str(StringKey::kstproc), state.left, true);
}
