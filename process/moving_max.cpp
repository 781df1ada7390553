#include "process/moving_max.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "process/frame_source.h"
#include "process/list_run.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/stack_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

// Supplies the decoded pictures of the window's entries. While the frames of a window fit in
// the budget, every file is decoded once, ahead of its turn, and kept until it leaves the
// window; a frame that would overflow the budget turns keeping off for the rest of the run,
// and from then on every window reads its files again (with decode-ahead inside the window).
// Either way a frame is exactly what LoadPicture gives for its file.
class WindowFrames {
public:
    WindowFrames(const std::vector<ListEntry>& copy, std::size_t budget)
        : m_budget(budget)
        , m_keeping(budget > 0 && !copy.empty())
    {
        for (const ListEntry& e : copy)
            m_copy.append(e.fileName, e.checked, e.enabled);
    }

    // The window list's first entry is now the copy's entry start.
    void setWindowStart(int start)
    {
        m_start = start;
        while (!m_kept.empty() && m_kept.begin()->first < start) {
            m_used -= m_kept.begin()->second.byteCount();
            m_kept.erase(m_kept.begin());
        }
    }

    // A window merge begins: nothing read for an earlier window is reused unless kept.
    void beginWindow()
    {
        m_windowSource.reset();
        m_heldPosition = -1;
    }

    // The picture of the window list's entry p, or null (with the reason in failure) when it
    // cannot be read.
    const ImageBuffer* load(const ListPane& window, int p, QString& failure)
    {
        const QString& name = window.entry(p).fileName;
        const int index = m_start + p;
        if (m_keeping && index < m_copy.count() && m_copy.entry(index).fileName == name) {
            if (const auto kept = m_kept.find(index); kept != m_kept.end()) return &kept->second;
            if (!m_copySource) m_copySource = std::make_unique<FrameSource>();
            if (PictureStatus loaded = m_copySource->load(m_copy, index, m_scratch); !loaded) {
                failure = loaded.message;
                return nullptr;
            }
            if (m_used + m_scratch.byteCount() <= m_budget) {
                m_used += m_scratch.byteCount();
                ImageBuffer& slot = m_kept[index];
                std::swap(slot, m_scratch);
                return &slot;
            }
            stopKeeping();
            return &m_scratch;
        }
        if (m_heldPosition != p || m_heldName != name) {
            if (!m_windowSource) m_windowSource = std::make_unique<FrameSource>();
            m_held = m_windowSource->load(window, p, m_scratch);
            m_heldPosition = p;
            m_heldName = name;
        }
        failure = m_held.message;
        return m_held.ok ? &m_scratch : nullptr;
    }

private:
    void stopKeeping()
    {
        m_keeping = false;
        m_kept.clear();
        m_used = 0;
        m_copySource.reset();
    }

    ListPane m_copy;
    std::size_t m_budget;
    bool m_keeping;
    std::size_t m_used = 0;
    int m_start = 0;
    std::map<int, ImageBuffer> m_kept; // by index in the copy
    std::unique_ptr<FrameSource> m_copySource; // decode-ahead in copy order, while keeping
    std::unique_ptr<FrameSource> m_windowSource; // decode-ahead inside one window otherwise
    ImageBuffer m_scratch;
    int m_heldPosition = -1;
    QString m_heldName;
    PictureStatus m_held;
};

std::size_t DefaultWindowFrameMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::size_t total = (pages > 0 && pageSize > 0)
        ? std::size_t(pages) * std::size_t(pageSize)
        : (std::size_t(4) << 30);
    return total / 4;
}

namespace {

// Removes the first entry of a pane, keeping the others' states.
void removeFirst(ListPane& pane)
{
    if (pane.isEmpty()) return;
    std::vector<ListEntry> rest(pane.entries().begin() + 1, pane.entries().end());
    pane.clear();
    for (const ListEntry& e : rest)
        pane.append(e.fileName, e.checked, e.enabled);
}

void appendEntry(ListPane& pane, const ListEntry& e)
{
    pane.append(e.fileName, e.checked, e.enabled);
}

// Gives viewFollowsRun back whichever way the command ends.
struct ShowProcessRestore {
    MainState& state;
    ~ShowProcessRestore() { state.viewFollowsRun = true; }
};

} // namespace

QString FadeStatusText(const KernelParams& params)
{
    if (!params.darkening) return QString::asprintf("%d / %d", params.index, 0);
    return QString::asprintf(
        "Darkening : %d / %d", params.index, FadeAmount(params.index, params.factor));
}

void WindowMerge(
    MainState& state, RunHost& host, MergeKernel kernel, KernelParams& params, WindowFrames* frames)
{
    WindowFrames direct({}, 0);
    if (!frames) frames = &direct;
    frames->beginWindow();

    ListRun run(state, host);
    run.start();
    run.resetResult();
    ImageBuffer& result = state.result;
    ListPane& list = state.left;

    // Size phase: the first readable entry gives the size of the black start.
    ListRun::Walk sizeWalk;
    sizeWalk.honoursStop = false;
    run.walk(0, sizeWalk, [&](int p) {
        const QString name = list.entry(p).fileName;
        QString failure;
        const ImageBuffer* picture = frames->load(list, p, failure);
        if (picture && result.resize(picture->width(), picture->height())) {
            FillPicture(result, 0, 0, 0);
            ShowBitmap(state, host, &result, false);
            run.progress(0, name);
            host.processPendingInput();
            return ListRun::Step::Leave;
        }
        ResetPicture(result);
        run.fail(p, picture ? KernelStatus::failed(KernelFailure::NoMemory).reason() : failure);
        return ListRun::Step::Next;
    });

    state.mergedCount = 0;
    ListRun::Walk mergeWalk;
    mergeWalk.pauseCaption = Str(lngstopuser);
    mergeWalk.pauseText = Str(lnginpause);
    run.walk(0, mergeWalk, [&](int p) {
        const QString name = list.entry(p).fileName;
        QString failure;
        const ImageBuffer* frame = frames->load(list, p, failure);
        if (frame) {
            params.index = p;
            // The faded maximum's progress pair, then one round of input before its pass.
            host.setStatusText(1, FadeStatusText(params));
            host.processPendingInput();
            const KernelStatus merged = kernel(*frame, result, &params, &run.context);
            if (merged) {
                state.resultChanged = true;
                ++state.mergedCount;
                if (!state.stopRequested) {
                    ShowBitmap(state, host, &result, false);
                    run.progress(state.mergedCount, name);
                }
                return ListRun::Step::Next;
            }
            failure = run.kernelReason(merged);
        }
        ResetPicture(result);
        run.fail(p, failure);
        return ListRun::Step::Next;
    });
}

MovingMaxReport MovingMax(MainState& state, RunHost& host, const MovingMaxOptions& options)
{
    MovingMaxReport report;
    RunGuard guard(state);
    if (guard.busy()) {
        report.refused = true;
        return report;
    }
    host.setStatusText(2, QString());
    state.stopRequested = false;
    state.pauseRequested = false;
    ListPane& list = state.left;
    const int entries = list.count();
    if (entries == 0 || options.windowSize == 0) return report;
    // The window never holds more entries than the list.
    const int n = std::min({ std::max(options.windowSize, 2), entries, 32767 });

    ShowProcessRestore restore { state };
    state.viewFollowsRun = options.showProcess;

    state.saveDialog.fileName = NextStepName(state, state.stepNaming.number);
    if (state.saveDialog.fileName.isEmpty())
        state.saveDialog.fileName = QStringLiteral("process.jpg");
    if (!options.outputName.isEmpty())
        state.saveDialog.fileName = options.outputName;
    else if (!host.askSaveName(
                 state.saveDialog, QLatin1String(PictureSaveFilter), QStringLiteral("JPG")))
        return report;
    report.ran = true;
    const QString chosen = state.saveDialog.fileName;
    const QString ext = ExtensionOf(chosen);
    const QString base = SplitStepName(WithoutExtension(chosen)).base;
    int counter = 1;

    MakeLeftListCurrent(state, host);
    const std::vector<ListEntry> copy = list.entries();
    list.clear();
    host.paneChanged(list);
    host.processPendingInput();

    const std::size_t budget
        = options.frameMemory < 0 ? DefaultWindowFrameMemory() : std::size_t(options.frameMemory);
    WindowFrames frames(copy, budget);
    KernelParams params;
    params.factor = n;
    params.darkening = options.darkening;

    const auto nextName
        = [&] { return FormatStepName(QStringLiteral("%s%4.4d%s"), base, counter++, ext); };
    const auto mergeAndSave = [&] {
        WindowMerge(state, host, &MergeMaxFaded, params, &frames);
        ShowBitmap(state, host, &state.result, true);
        QString name = nextName();
        if (!state.stopRequested && !state.pauseRequested) {
            const bool written = SavePicture(
                state.result, name, QStringLiteral("process.jpg"), QStringLiteral(".JPG"))
                                     .ok;
            state.resultChanged = !written;
            if (written)
                report.written << name;
            else
                ++report.unwritten;
        }
    };
    const auto writeOutput = [&] {
        mergeAndSave();
        host.processPendingInput();
    };

    int start = 0; // index in the copy of the window's first entry
    int next = 0; // the next copy entry to take
    if (!options.progressive) {
        for (; next < n; ++next)
            appendEntry(list, copy[std::size_t(next)]);
        host.paneChanged(list);
        host.processPendingInput();
        writeOutput();
    } else {
        for (int k = 0; k < n && (k == 0 || !state.stopRequested); ++k) {
            appendEntry(list, copy[std::size_t(next++)]);
            host.paneChanged(list);
            host.processPendingInput();
            writeOutput();
        }
    }

    while (next < int(copy.size()) && !state.stopRequested) {
        appendEntry(list, copy[std::size_t(next++)]);
        removeFirst(list);
        frames.setWindowStart(++start);
        host.paneChanged(list);
        host.setStatusText(3,
            QStringLiteral("Progress : ") + FileNamePart(list.entry(list.count() - 1).fileName)
                + QStringLiteral("   To do ") + QString::number(int(copy.size()) - next));
        host.processPendingInput();
        writeOutput();
    }

    if (options.progressive) {
        for (int k = 0; k < n - 1 && !state.stopRequested; ++k) {
            removeFirst(list);
            frames.setWindowStart(++start);
            host.paneChanged(list);
            host.processPendingInput();
            mergeAndSave();
        }
    }

    report.stopped = state.stopRequested;
    list.clear();
    for (const ListEntry& e : copy) {
        const int i = list.append(e.fileName, e.checked, e.enabled);
        list.entry(i).highlighted = e.highlighted;
    }
    host.paneChanged(list);
    state.viewFollowsRun = true;
    if (report.unwritten > 0)
        host.showMessage(Str(lngprocpictures), UnwrittenText(report.unwritten));
    return report;
}
