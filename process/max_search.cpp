/*
 * Looks for the frame that is brightest at one picked point. Two walks share the running level in
 * params: the first ends at the first frame that qualifies, the second carries on from the entry
 * after it and replaces the result whenever a later frame keeps up. Each readable frame that is
 * visited has its tick set to the outcome of its test.
 */
#include "process/max_search.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "process/list_run.h"
#include "process/run_support.h"

bool PointTest(const ImageBuffer& frame, KernelParams& params)
{
    const int x = params.pointX;
    const int y = params.pointY;
    // 765 is the largest possible sum, 3 x 255, so a frame that does not contain the point
    // qualifies and lifts the level to its ceiling.
    int value = 765;
    if (x >= 0 && y >= 0 && x < frame.width() && y < frame.height()) {
        const std::uint8_t* px = frame.row(y) + 4 * x;
        value = px[0] + px[1] + px[2];
    }
    // Equality passes: from a level of 300, frames of 310, 305 and 310 give yes, no, yes, and the
    // last one wins.
    if (value < params.maxLevel) return false;
    params.maxLevel = value;
    return true;
}

namespace {

// Changing the tick during a visit does not disturb the walk, which has already read it for this
// entry.
void tick(ListPane& list, int p, bool on, RunHost& host)
{
    list.entry(p).checked = on;
    host.paneChanged(list);
}

} // namespace

QString MaxSearchRun(MainState& state, RunHost& host)
{
    ListRun run(state, host);
    if (run.refused()) return {};
    QString found;
    KernelParams params;
    params.pointX = state.pickedX;
    params.pointY = state.pickedY;
    params.maxLevel = state.pickedLevel;
    run.start();
    run.resetResult();
    ImageBuffer& result = state.result;
    ListPane& list = state.left;

    // First pass: the first qualifying frame goes straight into the result buffer.
    ListRun::Walk firstWalk;
    // A stop request does not end this pass, but the second walk sees it before its first entry.
    firstWalk.honoursStop = false;
    firstWalk.reportsProgress = true;
    int p = run.walk(0, firstWalk, [&](int q) {
        const QString name = list.entry(q).fileName;
        if (const IoStatus loaded = LoadPicture(result, name); !loaded) {
            ResetPicture(result); // what a failed read leaves is never shown
            run.fail(q, loaded.message);
        } else if (PointTest(result, params)) {
            tick(list, q, true, host);
            found = name;
            state.mergedCount = 1;
            ShowBitmap(state, host, &result, false);
            run.progress(state.mergedCount, name);
            // Leave skips the walk's own round of pending input, so it is done here.
            host.processPendingInput();
            return ListRun::Step::Leave;
        } else {
            ResetPicture(result); // a search that finds nothing leaves the buffer reset
            tick(list, q, false, host);
            run.failureStatus(q);
        }
        return ListRun::Step::Next;
    });
    state.mergedCount = 1;
    // Steps past the frame already taken. If none qualified, p is now beyond the count and the
    // second walk visits nothing.
    ++p;

    // Later frames load into their own buffer, so one that falls short does not overwrite the best
    // so far.
    ImageBuffer work;
    ListRun::Walk secondWalk;
    secondWalk.pauseCaption = Str(StringKey::lngstopuser);
    secondWalk.pauseText = Str(StringKey::lnginpause);
    secondWalk.reportsProgress = true;
    run.walk(p, secondWalk, [&](int q) {
        const QString name = list.entry(q).fileName;
        if (const IoStatus loaded = LoadPicture(work, name); !loaded) {
            ResetPicture(result);
            run.fail(q, loaded.message);
        } else if (PointTest(work, params)) {
            state.resultChanged = true;
            tick(list, q, true, host);
            found = name;
            ++state.mergedCount;
            if (!state.stopRequested) {
                CopyPictureInto(&work, &result);
                ShowBitmap(state, host, &result, false);
                run.progress(state.mergedCount, name);
            }
        } else {
            tick(list, q, false, host);
            run.failureStatus(q);
        }
        return ListRun::Step::Next;
    });
    host.setStatusText(2, found);
    host.showMessage(Str(StringKey::lngimgmax), found);
    return found;
}
