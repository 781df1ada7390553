#include "process/stack_run.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "process/frame_source.h"
#include "process/run_support.h"
#include "process/save_steps.h"

#include <new>

namespace {

void progressStatus(MainState& state, RunHost& host, int n, const QString& name)
{
    host.ShowStatus(n, name, state.ListBox1, true);
}

void failureStatus(MainState& state, RunHost& host, int p, const QString& name)
{
    host.ShowStatus(-p, name, state.ListBox1, false);
}

void failEntry(MainState& state, RunHost& host, int p, const QString& name, RunReport& report)
{
    ++report.errors;
    MarkFailed(p, state.ListBox1, host);
    failureStatus(state, host, p, name);
}

void writeStep(MainState& state, RunHost& host, OverwriteAnswer& answer, RunReport& report)
{
    if (SaveStep(state, host, *state.Fprocessbmp, answer) == StepResult::NotWritten)
        ++report.unwritten;
}

} // namespace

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
    state.Fgstop = false;
    state.FabortProcess = false;
    MakeLeftListCurrent(state, host);
    host.processPendingInput();
    state.Fbufferprocess = accumulate;
    if (!state.Fprocessbmp) {
        state.Fprocessbmp.reset(new (std::nothrow) ImageBuffer());
        if (!state.Fprocessbmp) return report;
    }
    state.FProcessChanged = true;
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    ImageBuffer& result = *state.Fprocessbmp;
    ResetPicture(result);

    ListPane& list = state.ListBox1;
    FrameSource source;
    RunKernelContext context(state, host);

    // Seed phase: the first readable entry fills the result buffer.
    int p = 0;
    while (p < list.count()) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            if (source.load(list, p, result)) {
                if (saveSteps && accumulate) writeStep(state, host, answer, report);
                ShowBitmap(state, host, &result, false);
                progressStatus(state, host, 0, name);
                break;
            }
            failEntry(state, host, p, name, report);
        }
        ++p;
        host.runProgress(p, list.count());
        host.processPendingInput();
    }

    if (accumulate) {
        state.Fnprocess = 1;
        ++p;
        host.runProgress(p, list.count());
    } else {
        state.Fnprocess = 0;
    }

    ImageBuffer frame;
    while (p < list.count() && !state.FabortProcess) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            // A frame that cannot be read and one the kernel rejects fail alike.
            if (source.load(list, p, frame) && kernel(frame, result, params, &context)) {
                state.FProcessChanged = true;
                ++state.Fnprocess;
                if (saveSteps) writeStep(state, host, answer, report);
                if (!state.FabortProcess) {
                    ShowBitmap(state, host, &result, false);
                    progressStatus(state, host, state.Fnprocess, name);
                }
            } else {
                ++report.errors;
                ResetPicture(result);
                MarkFailed(p, list, host);
                failureStatus(state, host, p, name);
            }
        }
        host.processPendingInput();
        ++p;
        host.runProgress(p, list.count());
        if (state.Fgstop) {
            if (host.askYesNo(QStringLiteral("STOP by User"),
                    QStringLiteral("Program in pause... Do you want to Stop process"))) {
                state.FabortProcess = true;
                break;
            }
            state.FabortProcess = false;
            state.Fgstop = false;
        }
    }
    frame.clear();

    report.stopped = state.FabortProcess;
    if (!state.FabortProcess && !saveSteps && !state.Fgstop) {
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
    if (state.Fprocessbmp) {
        outcome.written = SavePicture(*state.Fprocessbmp, name, QStringLiteral("process.jpg"), ext);
        state.FProcessChanged = !outcome.written;
    }
    if (outcome.written) {
        state.ListBox2.add(name);
        host.paneChanged(state.ListBox2);
    } else {
        // A result that could not be written must not look saved: say so, and list nothing.
        host.showMessage(QStringLiteral("Save Result as..."),
            QStringLiteral("%1 could not be written: %2").arg(name, LastSaveError()));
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
    if (!state.Fprocessbmp) state.Fprocessbmp = std::make_unique<ImageBuffer>();
    ResetPicture(*state.Fprocessbmp);
    state.Fnprocess = 0;
    ShowBitmap(state, host, state.Fprocessbmp.get(), false);
    host.ShowStatus(0, Str(kstproc), state.ListBox1, true);
}
