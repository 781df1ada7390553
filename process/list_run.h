#pragma once

#include "core/io_status.h"
#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"
#include "process/run_support.h"

#include <QString>

#include <functional>

// What every run over the left list does around its own rule, in one place: it holds the
// state for the run's lifetime (refusing a second run), clears the pause and stop requests,
// makes the left list current, resets the result, walks the entries with the pause point and
// marks failed entries with their reason.
class ListRun {
public:
    ListRun(MainState& state, RunHost& host);

    // Another run holds the state: this one must do nothing.
    bool refused() const { return m_guard.busy(); }

    // Clears the pause and stop requests, makes the left list current and lets input run.
    void start();
    // The result counts as changed and becomes 1 x 1 black.
    void resetResult();

    // How walk() goes over the entries.
    struct Walk {
        // Ticked entries are visited even when disabled (the luminosity search).
        bool visitsDisabled = false;
        // Entries that are not visited still get their round of pending input.
        bool inputAfterSkipped = true;
        // The walk ends when stopRequested is set (checked before every entry).
        bool honoursStop = true;
        // After every entry: the pause question with these texts; none when the text is empty.
        QString pauseCaption;
        QString pauseText;
        // Reports the position to RunHost::runProgress after every entry.
        bool reportsProgress = false;
    };
    enum class Step { Next, Leave };

    // Walks the entries of the left list from position from. visit(p) runs for every entry
    // the walk visits; Leave ends the walk at once at p (nothing more for that entry). Other
    // entries go to skipped(p) when given. After each entry: pending input, then the pause
    // point. Returns the position where the walk ended (the entry that left, or past the one
    // at which it stopped, or the entry count).
    int walk(int from, const Walk& how, const std::function<Step(int)>& visit,
        const std::function<void(int)>& skipped = {});

    // The failure status of entry p: position in red, its file name, and the reason in
    // status panel 3 as "NAME: reason" when there is one.
    void failureStatus(int p, const QString& reason = {});
    // MarkFailed with the reason, then the failure status.
    void fail(int p, const QString& reason);
    // The progress status: n + 1 of the entries, the name, in black.
    void progress(int n, const QString& name);

    // The reason of a kernel failure; a reference of the wrong size also shows its box, once
    // in a run.
    QString kernelReason(const KernelStatus& status);

    MainState& state;
    RunHost& host;
    ListPane& list;
    RunKernelContext context;

private:
    RunGuard m_guard;
    bool m_referenceBoxShown = false;
};

// "NAME: reason" with the file name part of the entry: the line that names a failed picture.
QString FailureLine(const QString& fileName, const QString& reason);
