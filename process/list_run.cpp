/*
 * Drives a run over the left list: start() clears the old requests, walk() hands the eligible
 * entries to the caller's visit function, and the failure helpers show what went wrong with an
 * entry. The guard is taken in the constructor, but nothing here acts on a refusal; that is left
 * to the caller.
 */
#include "process/list_run.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"

ListRun::ListRun(MainState& runState, RunHost& runHost)
    : state(runState)
    , host(runHost)
    , list(runState.left)
    , context(runState)
    , m_guard(runState)
{
}

void ListRun::start()
{
    state.pauseRequested = false;
    state.stopRequested = false;
    MakeLeftListCurrent(state, host);
    host.processPendingInput();
}

void ListRun::resetResult()
{
    state.resultChanged = true;
    ResetPicture(state.result);
}

int ListRun::walk(int from, const Walk& how, const std::function<Step(int)>& visit,
    const std::function<void(int)>& skipped)
{
    int p = from;
    // The count is read afresh on each turn, and a stop takes effect here, once the entry in hand
    // is finished.
    while (p < list.count() && !(how.honoursStop && state.stopRequested)) {
        const ListEntry& entry = list.entry(p);
        const bool visited = entry.checked && (entry.enabled || how.visitsDisabled);
        if (visited) {
            // Leaves before the increment, so a caller that walks on must add one itself.
            if (visit(p) == Step::Leave) return p;
        } else {
            if (skipped) skipped(p);
            if (!how.inputAfterSkipped) {
                ++p;
                continue;
            }
        }
        host.processPendingInput();
        ++p;
        // p has already moved on: after entry 0 of 5 this reports 1 of 5.
        if (how.reportsProgress) host.runProgress(p, list.count());
        if (!how.pauseText.isEmpty()
            && PauseRequested(state, host, how.pauseCaption, how.pauseText))
            break;
    }
    return p;
}

QString FailureLine(const QString& fileName, const QString& reason)
{
    return FileNamePart(fileName) + QStringLiteral(": ") + reason;
}

void ListRun::failureStatus(int p, const QString& reason)
{
    const QString name = list.entry(p).fileName;
    host.showStatus(-p, name, list, false);
    if (!reason.isEmpty()) host.setStatusText(3, FailureLine(name, reason));
}

void ListRun::fail(int p, const QString& reason)
{
    MarkFailed(p, list, host, reason);
    failureStatus(p, reason);
}

void ListRun::progress(int n, const QString& name)
{
    host.showStatus(n, name, list, true);
}

QString ListRun::kernelReason(const KernelStatus& status)
{
    // Later entries still return their reason; only the box is held back.
    if (status.failure == KernelFailure::ReferenceSize && !m_referenceBoxShown) {
        m_referenceBoxShown = true;
        host.showMessage(QStringLiteral("Process stopped"), Str(StringKey::kstflatsize));
    }
    return status.reason();
}
