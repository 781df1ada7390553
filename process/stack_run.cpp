#include "process/stack_run.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "process/frame_source.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/strip_merge.h"

#include <QStringList>

#include <memory>
#include <new>

namespace {

void progressStatus(MainState& state, RunHost& host, int n, const QString& name)
{
    host.showStatus(n, name, state.left, true);
}

void failureStatus(MainState& state, RunHost& host, int p, const QString& name)
{
    host.showStatus(-p, name, state.left, false);
}

void failEntry(MainState& state, RunHost& host, int p, const QString& name, RunReport& report)
{
    ++report.errors;
    MarkFailed(p, state.left, host);
    failureStatus(state, host, p, name);
}

void writeStep(MainState& state, RunHost& host, OverwriteAnswer& answer, RunReport& report)
{
    if (SaveStep(state, host, state.result, answer) == StepResult::NotWritten) ++report.unwritten;
}

} // namespace

void RebuildResult(
    ImageBuffer& result, const QStringList& frames, MergeKernel kernel, KernelContext* context)
{
    ListPane names;
    for (const QString& name : frames)
        names.append(name);
    FrameSource source;
    ImageBuffer frame;
    if (names.isEmpty() || !source.load(names, 0, result)) {
        ResetPicture(result);
        return;
    }
    for (int i = 1; i < names.count(); ++i)
        if (!source.load(names, i, frame) || !kernel(frame, result, nullptr, context)) {
            ResetPicture(result); // a file changed since it was merged
            return;
        }
}

QString UnwrittenText(int unwritten)
{
    return QStringLiteral("%1 picture(s) could not be written").arg(unwritten);
}

QString RunReportText(int errors, int unwritten)
{
    QString text = FormatText(Str(lngfilesinerror), errors);
    if (unwritten > 0) text += u'\n' + UnwrittenText(unwritten);
    return text;
}

RunReport StackRun(MainState& state, RunHost& host, bool saveSteps, MergeKernel kernel,
    KernelParams* params, bool accumulate)
{
    RunReport report;
    RunGuard guard(state);
    if (guard.busy()) {
        report.refused = true;
        return report;
    }
    state.pauseRequested = false;
    state.stopRequested = false;
    MakeLeftListCurrent(state, host);
    host.processPendingInput();
    state.resultChanged = true;
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    ImageBuffer& result = state.result;
    ResetPicture(result);

    ListPane& list = state.left;
    FrameSource source;
    RunKernelContext context(state, host);
    // Plain runs of a row-local kernel merge ahead of the entries, band by band on all cores,
    // when the host does not look at the result buffer while the run goes on.
    const bool inStrips = !saveSteps && accumulate && !params && CanMergeInStrips(kernel)
        && host.allowsMergeAhead();
    source.setLookAhead(!inStrips);

    // Seed phase: the first readable entry fills the result buffer.
    int p = 0;
    QStringList taken; // the frames in the result so far, for rebuilding it in strip mode
    std::unique_ptr<StripMerge> strips;
    const auto queueFrom = [&](int first) {
        std::vector<StripMerge::Frame> queued;
        for (int q = first; q < list.count(); ++q)
            if (list.isActive(q)) queued.push_back({ q, list.entry(q).fileName });
        return queued;
    };
    while (p < list.count()) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            // In strip mode a JPEG seed is decoded band by band with the frames after it.
            int width = 0, height = 0;
            if (inStrips && JpegFileSize(name, width, height) && result.resize(width, height)) {
                strips = std::make_unique<StripMerge>(
                    result, RowMergeFor(kernel), state.threshold, queueFrom(p), true);
                if (strips->wait(p, name) == StripMerge::Outcome::Merged) {
                    ShowBitmap(state, host, &result, false);
                    progressStatus(state, host, 0, name);
                    taken << name;
                    break;
                }
                strips.reset(); // read it the ordinary way below, which fails the same way
            }
            if (source.load(list, p, result)) {
                if (saveSteps && accumulate) writeStep(state, host, answer, report);
                ShowBitmap(state, host, &result, false);
                progressStatus(state, host, 0, name);
                taken << name;
                break;
            }
            failEntry(state, host, p, name, report);
        }
        ++p;
        host.runProgress(p, list.count());
        host.processPendingInput();
    }

    if (accumulate) {
        state.mergedCount = 1;
        ++p;
        host.runProgress(p, list.count());
    } else {
        state.mergedCount = 0;
    }

    if (inStrips && !strips && !taken.isEmpty() && p < list.count())
        strips = std::make_unique<StripMerge>(
            result, RowMergeFor(kernel), state.threshold, queueFrom(p));
    // Leaves strip mode; with rebuild, the result buffer gets back exactly the frames taken.
    const auto endStrips = [&](bool rebuild) {
        strips->stop();
        strips.reset();
        if (rebuild) RebuildResult(result, taken, kernel, &context);
        source.setLookAhead(true);
    };

    ImageBuffer frame;
    while (p < list.count() && !state.stopRequested) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            bool merged = false;
            bool decided = false;
            if (strips) {
                const StripMerge::Outcome outcome = strips->wait(p, name);
                if (outcome == StripMerge::Outcome::NotQueued) {
                    endStrips(true); // the list changed under the run: go on one by one
                } else {
                    decided = true;
                    merged = outcome == StripMerge::Outcome::Merged;
                    if (merged)
                        taken << name;
                    else
                        endStrips(false); // the result is reset below
                }
            }
            // A frame that cannot be read and one the kernel rejects fail alike.
            if (!decided)
                merged = source.load(list, p, frame) && kernel(frame, result, params, &context);
            if (merged) {
                state.resultChanged = true;
                ++state.mergedCount;
                if (saveSteps) writeStep(state, host, answer, report);
                if (!state.stopRequested) {
                    ShowBitmap(state, host, &result, false);
                    progressStatus(state, host, state.mergedCount, name);
                }
            } else {
                ++report.errors;
                ResetPicture(result);
                MarkFailed(p, list, host);
                failureStatus(state, host, p, name);
            }
        } else if (strips && strips->isQueued(p)) {
            endStrips(true); // unticked since it was queued
        }
        host.processPendingInput();
        ++p;
        host.runProgress(p, list.count());
        // The pause question of this loop has fixed texts, not the string table's.
        if (PauseRequested(state, host, QStringLiteral("STOP by User"),
                QStringLiteral("Program in pause... Do you want to Stop process")))
            break;
    }
    if (strips) endStrips(!strips->allTaken());
    frame.clear();

    report.stopped = state.stopRequested;
    if (!state.stopRequested && !saveSteps && !state.pauseRequested) {
        const SaveResultOutcome saved = SaveResultAs(state, host);
        report.resultSaveChosen = saved.chosen;
        report.resultWritten = saved.written;
    }
    host.showMessage(Str(lngprocpictures), RunReportText(report.errors, report.unwritten));
    return report;
}

SaveResultOutcome SaveResultAs(MainState& state, RunHost& host)
{
    SaveResultOutcome outcome;
    if (state.saveDialog.fileName.isEmpty()) {
        state.saveDialog.fileName = QStringLiteral("process.jpg");
        state.saveDialog.filterIndex = 3;
    }
    const QString filter = QLatin1String(PictureSaveFilter);
    if (!host.askSaveName(state.saveDialog, filter, QStringLiteral("JPG"))) return outcome;
    outcome.chosen = true;
    const QString ext = ExtensionForFilter(filter, state.saveDialog.filterIndex);
    QString name = state.saveDialog.fileName;
    const PictureStatus saved = SavePicture(state.result, name, QStringLiteral("process.jpg"), ext);
    outcome.written = saved.ok;
    state.resultChanged = !outcome.written;
    if (outcome.written) {
        state.right.add(name);
        host.paneChanged(state.right);
    } else {
        // A result that could not be written must not look saved: say so, and list nothing.
        host.showMessage(QStringLiteral("Save Result as..."),
            QStringLiteral("%1 could not be written: %2").arg(name, saved.message));
    }
    return outcome;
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
    host.showStatus(0, Str(kstproc), state.left, true);
}
