#include "process/run_support.h"

#include <QString>

#include <algorithm>
#include <thread>
#include <vector>

#include <sched.h>

StatusPanel0 StatusPanel0For(int index, int entryCount, bool ok)
{
    if (ok && index >= 0 && index < entryCount)
        return { QStringLiteral("%1/%2").arg(index + 1).arg(entryCount), false };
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
    if (host.askYesNo(caption, text)) {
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
    static const int cores = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }();
    const int bands = std::clamp(std::min(cores, rows / 64), 1, 8);
    if (bands == 1) {
        body(data, 0, rows);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(bands - 1));
    for (int b = 1; b < bands; ++b)
        helpers.emplace_back(
            body, data, int(qint64(rows) * b / bands), int(qint64(rows) * (b + 1) / bands));
    body(data, 0, int(rows / bands));
    for (std::thread& t : helpers)
        t.join();
}
