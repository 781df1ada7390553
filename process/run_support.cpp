/*
 * Gathers the small steps that runs share: status text, showing a picture, the pause question and
 * splitting rows into bands.
 */
#include "process/run_support.h"

#include "core/parallel.h"

#include <QString>

StatusPanel0 StatusPanel0For(int index, int entryCount, bool ok)
{
    if (ok && index >= 0 && index < entryCount)
        return { QStringLiteral("%1/%2").arg(index + 1).arg(entryCount), false };
    // Reached on failure or with an index outside the list. The sign is dropped: in a list of 10,
    // -3 shows "3" and 10 shows nothing.
    const int a = index < 0 ? -index : index;
    return { a < entryCount ? QString::number(a) : QString(), true };
}

void ShowBitmap(MainState& state, RunHost& host, const ImageBuffer* picture, bool force)
{
    if (!force && !state.viewFollowsRun) return;
    host.showBitmap(picture);
}

bool PauseRequested(MainState& state, RunHost& host, const QString& caption, const QString& text)
{
    if (!state.pauseRequested) return false;
    bool stops = false;
    {
        const RunClockPause paused(state.runClock); // time spent on the question is not the run's
        stops = host.askYesNo(caption, text);
    }
    // Yes leaves pauseRequested set, so a further call would ask again; only No clears it.
    if (stops) {
        state.stopRequested = true;
        return true;
    }
    state.stopRequested = false;
    state.pauseRequested = false;
    return false;
}

void MakeLeftListCurrent(MainState& state, RunHost& host)
{
    state.lists.makeCurrent(ListSide::Left, host);
}

void RunKernelContext::forRows(int rows, void (*body)(void*, int, int), void* data)
{
    ForRowBands(rows, 8, [body, data](int y0, int y1) { body(data, y0, y1); });
}
