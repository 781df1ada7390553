#include "process/max_search.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "process/run_support.h"

#include <new>

bool PointTest(const ImageBuffer& frame, KernelParams& params)
{
    const int x = params.pointX;
    const int y = params.pointY;
    int value = 765;
    if (x >= 0 && y >= 0 && x < frame.width() && y < frame.height()) {
        const std::uint8_t* px = frame.row(y) + 4 * x;
        value = px[0] + px[1] + px[2];
    }
    if (value < params.maxLevel) return false;
    params.maxLevel = value;
    return true;
}

namespace {

void tick(ListPane& list, int p, bool on, RunHost& host)
{
    list.entry(p).checked = on;
    host.paneChanged(list);
}

} // namespace

QString MaxSearchRun(MainState& state, RunHost& host)
{
    RunGuard guard(state);
    if (guard.busy()) return {};
    QString found;
    KernelParams params;
    params.pointX = state.pickedX;
    params.pointY = state.pickedY;
    params.maxLevel = state.pickedLevel;
    state.pauseRequested = false;
    state.stopRequested = false;
    MakeLeftListCurrent(state, host);
    host.processPendingInput();
    state.resultChanged = true;
    ImageBuffer& result = state.result;
    ResetPicture(result);
    ListPane& list = state.left;

    // First pass: the first qualifying frame goes straight into the result buffer.
    int p = 0;
    for (; p < list.count(); ++p) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            if (!LoadPicture(result, name)) {
                ResetPicture(result); // what a failed read leaves is never shown
                MarkFailed(p, list, host);
                host.showStatus(-p, name, list, false);
            } else if (PointTest(result, params)) {
                tick(list, p, true, host);
                found = name;
                state.mergedCount = 1;
                ShowBitmap(state, host, &result, false);
                host.showStatus(state.mergedCount, name, list, true);
                host.processPendingInput();
                break;
            } else {
                ResetPicture(result); // a search that finds nothing leaves the buffer reset
                tick(list, p, false, host);
                host.showStatus(-p, name, list, false);
            }
        }
        host.processPendingInput();
    }
    state.mergedCount = 1;
    ++p;

    ImageBuffer work;
    for (; p < list.count() && !state.stopRequested; ++p) {
        if (list.isActive(p)) {
            const QString name = list.entry(p).fileName;
            if (!LoadPicture(work, name)) {
                ResetPicture(result);
                MarkFailed(p, list, host);
                host.showStatus(-p, name, list, false);
            } else if (PointTest(work, params)) {
                state.resultChanged = true;
                tick(list, p, true, host);
                found = name;
                ++state.mergedCount;
                if (!state.stopRequested) {
                    CopyPictureInto(&work, &result);
                    ShowBitmap(state, host, &result, false);
                    host.showStatus(state.mergedCount, name, list, true);
                }
            } else {
                tick(list, p, false, host);
                host.showStatus(-p, name, list, false);
            }
        }
        host.processPendingInput();
        if (PauseRequested(state, host, Str(lngstopuser), Str(lnginpause))) break;
    }
    host.setStatusText(2, found);
    host.showMessage(Str(lngimgmax), found);
    return found;
}
