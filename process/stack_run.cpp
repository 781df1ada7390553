#include "process/stack_run.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "process/frame_source.h"
#include "process/list_run.h"
#include "process/merge_rules.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/step_writer.h"
#include "process/strip_merge.h"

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

bool savesJpeg(const QString& name, const QString& ext)
{
    return SaveTargetFor(name, QStringLiteral("process.jpg"), ext).kind == SaveKind::Jpeg;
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
    StepWriter steps { options.savesSteps ? -1 : 0 }; // saved steps are written on its threads
    QByteArray encodedResult; // the result as a JPEG file, when encoded as the run went
    // The step of the frame being settled, when the band merge encoded it (stepEncoded).
    bool stepEncoded = false;
    QByteArray stepBytes;
    PictureStatus stepStatus;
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

void writeStep(Stack& s)
{
    if (s.stepEncoded) {
        s.stepEncoded = false;
        (void)SaveEncodedStep(
            s.run.state, s.run.host, std::move(s.stepBytes), s.stepStatus, s.answer, s.steps);
        s.stepBytes = QByteArray();
        return;
    }
    if (SaveStep(s.run.state, s.run.host, s.run.state.result, s.answer, s.steps)
        == StepResult::NotWritten)
        ++s.report.unwritten;
}

// Reads entry q into frame, then lets the run's frame filter change it.
PictureStatus loadFrame(Stack& s, int q, ImageBuffer& frame)
{
    const PictureStatus loaded = s.source.load(s.run.list, q, frame);
    if (loaded && s.options.frameFilter) s.options.frameFilter(q, frame);
    return loaded;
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
            const PictureStatus loaded = loadFrame(s, q, state.result);
            if (!loaded) {
                ++s.report.errors;
                run.fail(q, loaded.message);
                return ListRun::Step::Next;
            }
            if (s.options.savesSteps && s.options.accumulates) writeStep(s);
        }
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
        state.resultChanged = true;
        ++state.mergedCount;
        if (s.options.savesSteps) writeStep(s);
        if (!state.stopRequested) {
            s.showResult();
            // Panel 0 reads one more than the frames merged; past the list's end (every entry
            // merged) that would be an empty failure panel, so the last frame shows its own
            // position instead.
            run.progress(state.mergedCount < run.list.count() ? state.mergedCount : p, name);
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
    const PictureStatus loaded = loadFrame(s, p, s.frame);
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
    const PictureStatus loaded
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
void stackInBands(Stack& s)
{
    ListRun& run = s.run;
    MainState& state = run.state;
    ImageBuffer& result = state.result;
    ListPane& list = run.list;
    // The frames in the result so far, for rebuilding it.
    std::vector<StripMerge::Frame> taken;
    std::unique_ptr<StripMerge> strips;
    const auto queueFrom = [&](int first) {
        std::vector<StripMerge::Frame> queued;
        for (int q = first; q < list.count(); ++q)
            if (list.isActive(q)) queued.push_back({ q, list.entry(q).fileName });
        return queued;
    };
    // A host that draws the result while the run goes on sees it through scaled pictures of
    // chosen frames (the buffer itself holds bands of later frames), one at most every
    // kPreviewGap once the lead of a chosen frame (from choosing to merged) is counted in.
    constexpr qint64 kPreviewGap = 100; // ms
    QElapsedTimer clock;
    clock.start();
    qint64 chosenAt = 0;
    qint64 shownAt = 0;
    qint64 lead = 0;
    bool previewed = false;
    bool unshown = false; // a frame was settled after the last picture shown
    ImageBuffer preview;
    // The result is encoded as the last frame leaves its bands, for the output name known
    // before the run (the console's) or, in the window, for the name the save dialog holds and
    // will propose (its answer is the likely one); the bytes are used only when the name saved
    // is a JPEG one, and they are exactly what a whole-picture encode writes.
    const QString& output = s.options.outputName;
    const QString expected = !output.isEmpty() ? output
        : state.saveDialog.fileName.isEmpty()  ? QStringLiteral("process.jpg")
                                               : state.saveDialog.fileName;
    const bool steps = s.options.savesSteps; // each frame's step is encoded in its bands
    const bool encodes = !steps && savesJpeg(expected, resultExtension(state));
    const auto startBands = [&](int first, bool seedFirst) {
        s.source.setLookAhead(false);
        const QSize size = state.viewFollowsRun
            ? run.host.previewSize(result.width(), result.height())
            : QSize();
        strips = std::make_unique<StripMerge>(result, *s.options.rule, state.threshold,
            queueFrom(first), seedFirst, 0, size.width(), size.height(), steps);
        if (encodes) strips->encodeResult();
        chosenAt = clock.elapsed();
    };
    s.show = [&] {
        if (!strips || !strips->keepsPreview()) {
            ShowBitmap(state, run.host, &result, false);
            unshown = false;
            return;
        }
        unshown = true;
        if (strips->takePreview(preview)) {
            if (state.viewFollowsRun)
                run.host.showPreview(preview, result.width(), result.height());
            previewed = true;
            unshown = false;
            shownAt = clock.elapsed();
            lead = shownAt - chosenAt;
        }
        if (!strips->previewChosen() && clock.elapsed() - shownAt >= kPreviewGap - lead) {
            strips->choosePreview();
            chosenAt = clock.elapsed();
        }
    };
    const auto take = [&](int q, const QString& name) { taken.push_back({ q, name }); };
    // Leaves band mode; with rebuild, the result buffer gets back exactly the frames taken. A
    // frame taken that no longer reads (cut or rewritten since it was merged) is left out of
    // the result and fails as if it had failed in its turn.
    const auto endBands = [&](bool rebuild) {
        strips->stop();
        // A picture kept at a frame taken spares refolding the frames up to it.
        ImageBuffer kept;
        int keptAt = -1;
        std::size_t from = 0; // the first taken frame to refold
        if (rebuild && strips->takeCheckpoint(kept, keptAt)) {
            const auto at = std::find_if(taken.begin(), taken.end(),
                [&](const StripMerge::Frame& frame) { return frame.position == keptAt; });
            if (at != taken.end()) {
                from = std::size_t(at - taken.begin()) + 1;
                result = std::move(kept);
            }
        }
        strips.reset();
        s.source.setLookAhead(true);
        if (!rebuild) return;
        QStringList names;
        for (std::size_t i = from; i < taken.size(); ++i)
            names << taken[i].name;
        const std::vector<LeftOutFrame> leftOut
            = RebuildResult(result, names, s.options.kernel, &run.context, from > 0);
        for (auto it = leftOut.rbegin(); it != leftOut.rend(); ++it) {
            const auto frame = taken.begin() + std::ptrdiff_t(from + std::size_t(it->index));
            const int q = frame->position;
            taken.erase(frame);
            --state.mergedCount;
            ++s.report.errors;
            run.fail(q, it->reason);
        }
        if (taken.empty()) state.mergedCount = 0;
    };
    // With nothing left in the result, the next frame that reads seeds it.
    const auto seedAgain = [&](int q, const QString& name) {
        const PictureStatus loaded = s.source.load(list, q, result);
        if (loaded) take(q, name);
        settle(s, q, name, bool(loaded), loaded.message);
    };
    // The step the band merge encoded for the frame just waited for, for writeStep.
    const auto takeStep = [&] {
        if (!steps) return;
        s.stepStatus = strips->takeStep(s.stepBytes);
        s.stepEncoded = true;
    };
    // A JPEG seed is decoded band by band with the frames after it.
    const int p = seed(s, [&](int q, const QString& name) {
        int width = 0, height = 0;
        if (JpegFileSize(name, width, height) && result.resize(width, height)) {
            startBands(q, true);
            if (strips->wait(q, name) == StripMerge::Outcome::Merged) {
                takeStep();
                if (steps) writeStep(s);
                return true;
            }
            endBands(false); // read it the ordinary way, which fails the same way
        }
        return false;
    });
    const bool seeded = p - 1 < list.count(); // band runs accumulate: the seed is at p - 1
    if (seeded) take(p - 1, list.entry(p - 1).fileName);
    if (!strips && seeded && p < list.count()) startBands(p, false);
    bool listChanged = false; // the rest of the run goes one by one
    run.walk(
        p, mergeWalk(),
        [&](int q) {
            const QString name = list.entry(q).fileName;
            if (strips) {
                QString reason;
                const StripMerge::Outcome outcome = strips->wait(q, name, &reason);
                if (outcome == StripMerge::Outcome::Merged) {
                    take(q, name);
                    takeStep();
                    settle(s, q, name, true, {});
                    return ListRun::Step::Next;
                }
                if (outcome != StripMerge::Outcome::NotQueued) {
                    // Judged against the result's size before a rebuild may reset it.
                    if (reason.isEmpty()) reason = bandFailureReason(name, result);
                    const bool partly = outcome == StripMerge::Outcome::FailedPartly;
                    if (partly) endBands(true);
                    settle(s, q, name, false, reason);
                    if (partly && !taken.empty() && q + 1 < list.count()) startBands(q + 1, false);
                    return ListRun::Step::Next;
                }
                endBands(true); // the list changed under the run: go on one by one
                listChanged = true;
            }
            if (taken.empty()) {
                seedAgain(q, name);
                if (!taken.empty() && !listChanged && q + 1 < list.count())
                    startBands(q + 1, false);
                return ListRun::Step::Next;
            }
            mergeOne(s, q);
            return ListRun::Step::Next;
        },
        [&](int q) {
            if (strips && strips->isQueued(q)) {
                endBands(true); // unticked since it was queued
                listChanged = true;
            }
        });
    if (strips) {
        strips->takeEncodedResult(s.encodedResult);
        const bool dropped = state.stopRequested && !run.host.keepsResultAfterStop();
        endBands(!strips->allTaken() && !dropped);
    }
    // The view ends on the whole result wherever the last frame would have shown it.
    if (previewed || unshown) {
        const bool drawing = run.host.endPreview();
        if (drawing || unshown) ShowBitmap(state, run.host, &result, false);
    }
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
        state.saveDialog.fileName = QStringLiteral("process.jpg");
        state.saveDialog.filterIndex = 3;
    }
    const QString filter = QLatin1String(PictureSaveFilter);
    if (!givenName.isEmpty())
        state.saveDialog.fileName = givenName;
    else if (!host.askSaveName(state.saveDialog, filter, QStringLiteral("JPG")))
        return outcome;
    outcome.chosen = true;
    const QString ext = resultExtension(state);
    QString name = state.saveDialog.fileName;
    PictureStatus saved;
    // A JPEG encoded while the run merged its last frame holds exactly the bytes SavePicture
    // would write.
    if (!encoded.isEmpty() && savesJpeg(name, ext)) {
        name = SaveTargetFor(name, QStringLiteral("process.jpg"), ext).name;
        saved = WriteReplacing(name, encoded, SyncToDisk::Yes);
    } else {
        saved = SavePicture(state.result, name, QStringLiteral("process.jpg"), ext);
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
    MergeKernel kernel, KernelContext* context, bool intoResult)
{
    ListPane names;
    for (const QString& name : frames)
        names.append(name);
    FrameSource source;
    ImageBuffer frame;
    std::vector<LeftOutFrame> leftOut;
    bool seeded = intoResult;
    for (int i = 0; i < names.count(); ++i) {
        const PictureStatus loaded = source.load(names, i, seeded ? frame : result);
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
    run.start();
    run.resetResult();
    report.nothingTicked = true;
    for (int p = 0; p < run.list.count() && report.nothingTicked; ++p)
        report.nothingTicked = !run.list.isActive(p);
    QByteArray encoded;
    {
        Stack s { run, options, report };
        // The stacking rules merge frames of the seed's size only: others are refused from
        // their headers, before their pixels are decoded.
        s.source.setSizeFromFirstFrame(options.accumulates && options.rule);
        // Nothing ticked: no entry to walk through, and no progress to show for no work.
        if (report.nothingTicked)
            state.mergedCount = 0;
        else if ((!options.savesSteps || StepsAreJpeg(state)) && options.accumulates && options.rule
            && host.allowsMergeAhead() && !options.frameFilter)
            stackInBands(s);
        else
            stackOneByOne(s);
        report.unwritten += FinishSteps(state, host, s.steps);
        encoded = std::move(s.encodedResult);
    }

    report.stopped = state.stopRequested;
    report.merged = state.mergedCount;
    report.seconds = double(state.runClock.elapsed() - startedAt) / 1000.0;
    // A run that merged nothing has no result: no dialog offers to save a blank picture.
    if (!state.stopRequested && !options.savesSteps && !state.pauseRequested && report.merged > 0) {
        const SaveResultOutcome saved = saveResult(state, host, options.outputName, encoded);
        report.resultSaveChosen = saved.chosen;
        report.resultWritten = saved.written;
    }
    host.showMessage(Str(StringKey::lngprocpictures), StackReportText(report, options.accumulates));
    return report;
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
