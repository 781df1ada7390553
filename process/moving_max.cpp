#include "process/moving_max.h"

#include "core/parallel.h"
#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "process/frame_source.h"
#include "process/list_run.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "process/step_writer.h"
#include "process/window_bands.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

// Supplies the decoded pictures of the window's entries. While the frames of a window fit in
// the budget, every file is decoded once, by whichever thread needs it first (the run or a
// window merged ahead), and kept until the run's window has passed it; when a window's frames
// do not fit, keeping is off for the run, and every window reads its files again (with
// decode-ahead inside the window). Either way a frame is exactly what LoadPicture gives.
class WindowFrames {
public:
    WindowFrames(const std::vector<ListEntry>& copy, std::size_t budget)
        : m_budget(budget)
        , m_keeping(budget > 0 && !copy.empty())
        , m_slots(copy.size())
    {
        for (const ListEntry& e : copy)
            m_names << e.fileName;
    }

    // Decodes the first frame of the copy to learn the frame size; keeping stays on when a
    // window of size frames fits the budget.
    void prime(int size)
    {
        if (!m_keeping) return;
        for (int i = 0; i < m_names.size() && frameBytes() == 0; ++i)
            (void)frameAt(i, nullptr);
        if (framesInBudget() < std::size_t(size)) stopKeeping();
    }
    bool isKeeping() const { return m_keeping; }
    // How many frames the budget holds at the largest frame size seen.
    std::size_t framesInBudget()
    {
        const std::size_t bytes = frameBytes();
        return bytes ? m_budget / bytes : 0;
    }
    std::size_t frameBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_frameBytes;
    }

    // The window list's first entry is now the copy's entry start: earlier frames are dropped.
    void setWindowStart(int start)
    {
        m_start = start;
        std::lock_guard lock(m_mutex);
        for (int i = m_dropped; i < start && i < int(m_slots.size()); ++i)
            if (m_slots[std::size_t(i)].state == Slot::Ready) {
                m_slots[std::size_t(i)].picture.clear();
                m_slots[std::size_t(i)].state = Slot::Dropped;
            }
        m_dropped = std::max(m_dropped, start);
    }

    // A window merge begins: nothing read for an earlier window is reused unless kept.
    void beginWindow()
    {
        m_windowSource.reset();
        m_heldPosition = -1;
    }

    // The kept picture of the copy's entry index, decoded on the calling thread when nobody
    // has yet; null (with the reason in failure) when it cannot be read. Any thread.
    const ImageBuffer* frameAt(int index, QString* failure, bool ahead = false)
    {
        Slot& slot = m_slots[std::size_t(index)];
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return slot.state != Slot::Loading; });
        if (slot.state == Slot::Empty && ahead && index < m_dropped) return nullptr;
        if (slot.state == Slot::Empty) {
            slot.state = Slot::Loading;
            lock.unlock();
            ImageBuffer picture;
            PictureStatus status = LoadPicture(picture, m_names[index]);
            lock.lock();
            slot.picture = std::move(picture);
            slot.status = std::move(status);
            slot.state = Slot::Ready;
            if (slot.status.ok) m_frameBytes = std::max(m_frameBytes, slot.picture.byteCount());
            m_changed.notify_all();
        }
        if (slot.state != Slot::Ready) {
            if (failure) *failure = QStringLiteral("unreadable");
            return nullptr;
        }
        if (failure) *failure = slot.status.message;
        return slot.status.ok ? &slot.picture : nullptr;
    }

    // Decodes the copy's entry index ahead of its use, unless it is decoded, being decoded, or
    // behind the window already. Any thread.
    void decodeAhead(int index) { (void)frameAt(index, nullptr, true); }

    // The picture of the window list's entry p, or null (with the reason in failure) when it
    // cannot be read.
    const ImageBuffer* load(const ListPane& window, int p, QString& failure)
    {
        const QString& name = window.entry(p).fileName;
        const int index = m_start + p;
        if (m_keeping && index < m_names.size() && m_names[index] == name)
            return frameAt(index, &failure);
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
    struct Slot {
        enum State { Empty, Loading, Ready, Dropped } state = Empty;
        ImageBuffer picture;
        PictureStatus status;
    };

    void stopKeeping()
    {
        m_keeping = false;
        std::lock_guard lock(m_mutex);
        for (Slot& slot : m_slots) {
            slot.picture.clear();
            slot.state = Slot::Dropped;
        }
    }

    QStringList m_names;
    std::size_t m_budget;
    bool m_keeping;
    std::size_t m_frameBytes = 0; // guarded by m_mutex once workers run
    int m_start = 0;
    int m_dropped = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots; // by index in the copy
    std::unique_ptr<FrameSource> m_windowSource; // decode-ahead inside one window otherwise
    ImageBuffer m_scratch;
    int m_heldPosition = -1;
    QString m_heldName;
    PictureStatus m_held;
};

namespace {

// One window merged ahead of the run: the merge WindowMerge gives when the window list holds
// exactly these entries and every active one reads and has the first one's size.
struct WindowTask {
    int start = 0; // the copy's entries [start, end)
    int end = 0;
    std::vector<bool> active;
    std::shared_ptr<ImageBuffer> result;
    bool clean = false; // false: a frame failed; the run merges this window itself
    bool done = false;
};

// Merges windows ahead of the run over the kept frames. Frames are decoded on the workers in
// list order; consecutive windows are merged together as a batch, band by band over the
// workers, so that each band of a frame is read once for every window of the batch and the
// windows' bands stay in cache (memory bandwidth, not arithmetic, bounds a whole-picture
// pass). Result storage is reused from window to window.
class WindowTasks {
public:
    static constexpr int kBatch = 8; // windows merged together
    static constexpr int kAhead = 2 * kBatch; // windows queued beyond the run's

    WindowTasks(WindowFrames& frames, const std::vector<ListEntry>& copy, int windowSize,
        bool darkening, int threads)
        : m_frames(frames)
        , m_windowSize(windowSize)
        , m_darkening(darkening)
        , m_threadCount(std::max(1, threads))
        , m_decoded(copy.size(), 0)
    {
        for (const ListEntry& e : copy)
            m_active.push_back(e.checked && e.enabled);
    }
    ~WindowTasks()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    WindowTasks(const WindowTasks&) = delete;
    WindowTasks& operator=(const WindowTasks&) = delete;

    // Queues the window of the copy's entries [start, end) as window number w; windows come
    // in order, each starting and ending no earlier than the one before.
    void add(int w, int start, int end)
    {
        auto task = std::make_shared<WindowTask>();
        task->start = start;
        task->end = end;
        for (int i = start; i < end; ++i)
            task->active.push_back(m_active[std::size_t(i)]);
        task->result = takeStorage();
        std::lock_guard lock(m_mutex);
        m_tasks[w] = task;
        for (; m_queuedEnd < end; ++m_queuedEnd) {
            if (m_queuedEnd >= start && m_active[std::size_t(m_queuedEnd)])
                m_decodes.push_back(m_queuedEnd);
            else
                m_decoded[std::size_t(m_queuedEnd)] = 1;
        }
        advanceDecoded();
        if (m_batches.empty() || m_batches.back()->closed)
            m_batches.push_back(std::make_shared<Batch>());
        Batch& batch = *m_batches.back();
        batch.tasks.push_back(task);
        if (int(batch.tasks.size()) == kBatch) batch.closed = true;
        if (m_threads.empty()) {
            for (int i = 0; i < m_threadCount; ++i) {
                try {
                    m_threads.emplace_back(&WindowTasks::worker, this);
                } catch (const std::system_error&) {
                    break;
                }
            }
        }
        m_wake.notify_all();
    }

    // Waits for window w and hands it over (null when it was never queued). The calling thread
    // works on the queue meanwhile.
    std::shared_ptr<WindowTask> take(int w)
    {
        std::unique_lock lock(m_mutex);
        const auto found = m_tasks.find(w);
        if (found == m_tasks.end()) return nullptr;
        std::shared_ptr<WindowTask> task = found->second;
        m_tasks.erase(found);
        for (const std::shared_ptr<Batch>& batch : m_batches)
            if (!batch->closed
                && std::find(batch->tasks.begin(), batch->tasks.end(), task)
                    != batch->tasks.end()) {
                batch->closed = true;
                m_wake.notify_all();
            }
        while (!task->done)
            if (!workOnce(lock)) m_finished.wait(lock);
        return task;
    }

private:
    struct Batch {
        std::vector<std::shared_ptr<WindowTask>> tasks;
        bool closed = false; // no more windows join
        bool preparing = false; // sizes being checked
        bool merging = false; // bands may be taken
        int first = 0; // the copy's entry of frames[0]
        std::vector<const ImageBuffer*> frames; // null: inactive
        std::vector<BandWindow> windows; // of the clean tasks
        int bandRows = 1;
        int bandCount = 0;
        int nextBand = 0;
        int bandsDone = 0;
    };

    std::shared_ptr<ImageBuffer> takeStorage()
    {
        std::unique_ptr<ImageBuffer> storage;
        {
            std::lock_guard lock(m_spareMutex->mutex);
            if (!m_spareMutex->spare.empty()) {
                storage = std::move(m_spareMutex->spare.back());
                m_spareMutex->spare.pop_back();
            }
        }
        if (!storage) storage = std::make_unique<ImageBuffer>();
        // Given back for the next window when the last user (the run, the writer) lets go.
        return std::shared_ptr<ImageBuffer>(
            storage.release(), [spare = m_spareMutex, limit = kAhead + 2](ImageBuffer* p) {
                std::unique_ptr<ImageBuffer> owned(p);
                std::lock_guard lock(spare->mutex);
                if (int(spare->spare.size()) < limit) spare->spare.push_back(std::move(owned));
            });
    }

    void advanceDecoded()
    {
        while (m_decodedThrough < int(m_decoded.size()) && m_decoded[std::size_t(m_decodedThrough)])
            ++m_decodedThrough;
    }

    // Looks up the batch's frames (all decoded by now) and sets up its clean windows: those
    // whose active frames all read and share the first one's size.
    void prepare(Batch& batch) const
    {
        int first = batch.tasks.front()->start;
        int end = 0;
        for (const std::shared_ptr<WindowTask>& task : batch.tasks) {
            first = std::min(first, task->start);
            end = std::max(end, task->end);
        }
        batch.first = first;
        batch.frames.assign(std::size_t(end - first), nullptr);
        for (int i = first; i < end; ++i)
            if (m_active[std::size_t(i)])
                batch.frames[std::size_t(i - first)] = m_frames.frameAt(i, nullptr);
        int rows = 0;
        int width = 1;
        for (const std::shared_ptr<WindowTask>& task : batch.tasks) {
            const ImageBuffer* seed = nullptr;
            bool readable = true;
            for (int i = task->start; i < task->end && readable; ++i) {
                if (!m_active[std::size_t(i)]) continue;
                const ImageBuffer* frame = batch.frames[std::size_t(i - first)];
                if (!seed) seed = frame;
                readable
                    = frame && frame->width() == seed->width() && frame->height() == seed->height();
            }
            if (!readable) continue;
            ImageBuffer& result = *task->result;
            if (!seed) {
                ResetPicture(result);
                task->clean = true;
                continue;
            }
            if (!result.resize(seed->width(), seed->height())) continue;
            task->clean = true;
            batch.windows.push_back({ &result, task->start - first, task->end - first });
            rows = std::max(rows, seed->height());
            width = std::max(width, seed->width());
        }
        batch.bandRows = WindowBandRows(width);
        batch.bandCount = (rows + batch.bandRows - 1) / batch.bandRows;
    }

    void finish(const std::shared_ptr<Batch>& batch)
    {
        for (const std::shared_ptr<WindowTask>& task : batch->tasks)
            task->done = true;
        m_batches.erase(std::find(m_batches.begin(), m_batches.end(), batch));
        m_finished.notify_all();
    }

    // Does one piece of work: a band of the earliest batch being merged, the set-up of a batch
    // whose frames are decoded, or the next decode. False when there is nothing to do now.
    bool workOnce(std::unique_lock<std::mutex>& lock)
    {
        for (const std::shared_ptr<Batch>& entry : m_batches) {
            const std::shared_ptr<Batch> batch = entry; // the list may change while unlocked
            if (batch->merging && batch->nextBand < batch->bandCount) {
                const int band = batch->nextBand++;
                lock.unlock();
                const int y0 = band * batch->bandRows;
                MergeWindowBands(batch->frames, batch->windows, m_windowSize, m_darkening, y0,
                    y0 + batch->bandRows);
                lock.lock();
                if (++batch->bandsDone == batch->bandCount) finish(batch);
                return true;
            }
            if (batch->closed && !batch->preparing && !batch->merging) {
                int end = 0;
                for (const std::shared_ptr<WindowTask>& task : batch->tasks)
                    end = std::max(end, task->end);
                if (end > m_decodedThrough) break; // later batches need these frames too
                batch->preparing = true;
                lock.unlock();
                prepare(*batch);
                lock.lock();
                batch->preparing = false;
                batch->merging = true;
                if (batch->bandCount == 0)
                    finish(batch);
                else
                    m_wake.notify_all();
                return true;
            }
        }
        if (m_decodes.empty()) return false;
        const int index = m_decodes.front();
        m_decodes.pop_front();
        lock.unlock();
        m_frames.decodeAhead(index);
        lock.lock();
        m_decoded[std::size_t(index)] = 1;
        advanceDecoded();
        m_wake.notify_all();
        return true;
    }

    void worker()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping)
            if (!workOnce(lock)) m_wake.wait(lock);
    }

    struct Spare {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImageBuffer>> spare;
    };

    WindowFrames& m_frames;
    int m_windowSize;
    bool m_darkening;
    int m_threadCount;
    std::vector<bool> m_active; // by index in the copy
    std::shared_ptr<Spare> m_spareMutex = std::make_shared<Spare>();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::map<int, std::shared_ptr<WindowTask>> m_tasks; // queued or done, not taken
    std::deque<std::shared_ptr<Batch>> m_batches; // not finished, in order
    std::deque<int> m_decodes; // the copy's entries to decode, in order
    std::vector<char> m_decoded; // by index in the copy: decoded, or not needed
    int m_decodedThrough = 0; // every entry below is decoded or not needed
    int m_queuedEnd = 0; // every entry below is queued for decoding or not needed
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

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

namespace {

// Whether the window list holds exactly the entries the task merged ahead, in the same states.
bool sameEntries(const ListPane& list, const std::vector<ListEntry>& copy, const WindowTask& task)
{
    if (list.count() != task.end - task.start) return false;
    for (int p = 0; p < list.count(); ++p)
        if (list.entry(p).fileName != copy[std::size_t(task.start + p)].fileName
            || list.isActive(p) != task.active[std::size_t(p)])
            return false;
    return true;
}

// WindowMerge. With a task merged ahead for the same entries (and the view not following the
// run), the walk goes through every event of the merge without merging pixels and hands back
// the task's result at the end; whenever the walk leaves the task's path (a frame fails, the
// list changes, a stop, the view starts following the run), the merge so far is made in the
// result buffer and the walk goes on there. Returns the task's result when it was taken, null
// when the merge is in the result buffer.
std::shared_ptr<ImageBuffer> mergeWindow(MainState& state, RunHost& host, MergeKernel kernel,
    KernelParams& params, WindowFrames* frames, const std::vector<ListEntry>* copy,
    const WindowTask* task)
{
    WindowFrames direct({}, 0);
    if (!frames) frames = &direct;
    frames->beginWindow();

    ListRun run(state, host);
    run.start();
    ImageBuffer& result = state.result;
    ListPane& list = state.left;
    bool deferred
        = task && task->clean && copy && !state.viewFollowsRun && sameEntries(list, *copy, *task);
    int width = 0, height = 0; // of the black start, once the size phase found it
    struct Merged {
        const ImageBuffer* frame;
        int position;
    };
    std::vector<Merged> merged; // while deferred
    // Leaves the task's path: the result buffer gets the merge of the frames walked so far.
    const auto materialize = [&] {
        if (!deferred) return;
        deferred = false;
        if (width == 0 || !result.resize(width, height)) {
            ResetPicture(result);
            return;
        }
        FillPicture(result, 0, 0, 0);
        KernelParams at = params;
        for (const Merged& m : merged) {
            at.index = m.position;
            (void)kernel(*m.frame, result, &at, &run.context);
        }
    };
    if (deferred)
        state.resultChanged = true;
    else
        run.resetResult();

    // Size phase: the first readable entry gives the size of the black start.
    ListRun::Walk sizeWalk;
    sizeWalk.honoursStop = false;
    run.walk(0, sizeWalk, [&](int p) {
        const QString name = list.entry(p).fileName;
        QString failure;
        const ImageBuffer* picture = frames->load(list, p, failure);
        if (deferred && !picture) materialize();
        if (picture && (deferred || result.resize(picture->width(), picture->height()))) {
            width = picture->width();
            height = picture->height();
            if (!deferred) FillPicture(result, 0, 0, 0);
            if (state.viewFollowsRun) materialize();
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
    mergeWalk.pauseCaption = Str(StringKey::lngstopuser);
    mergeWalk.pauseText = Str(StringKey::lnginpause);
    run.walk(0, mergeWalk, [&](int p) {
        const QString name = list.entry(p).fileName;
        QString failure;
        const ImageBuffer* frame = frames->load(list, p, failure);
        if (deferred && (!frame || frame->width() != width || frame->height() != height))
            materialize();
        if (frame) {
            params.index = p;
            // The faded maximum's progress pair, then one round of input before its pass.
            host.setStatusText(1, FadeStatusText(params));
            host.processPendingInput();
            if (state.viewFollowsRun) materialize();
            const KernelStatus outcome = deferred ? KernelStatus::success()
                                                  : kernel(*frame, result, &params, &run.context);
            if (outcome) {
                if (deferred) merged.push_back({ frame, p });
                state.resultChanged = true;
                ++state.mergedCount;
                if (!state.stopRequested) {
                    ShowBitmap(state, host, &result, false);
                    run.progress(state.mergedCount, name);
                }
                return ListRun::Step::Next;
            }
            failure = run.kernelReason(outcome);
        }
        ResetPicture(result);
        run.fail(p, failure);
        return ListRun::Step::Next;
    });
    if (!deferred) return nullptr;
    // The task merged every active entry of its list: the walk must have done the same.
    std::size_t k = 0;
    bool same = !state.stopRequested;
    for (int p = 0; same && p < int(task->active.size()); ++p) {
        if (!task->active[std::size_t(p)]) continue;
        same = k < merged.size() && merged[k].position == p;
        ++k;
    }
    if (same && k == merged.size()) return task->result;
    materialize();
    return nullptr;
}

} // namespace

void WindowMerge(
    MainState& state, RunHost& host, MergeKernel kernel, KernelParams& params, WindowFrames* frames)
{
    (void)mergeWindow(state, host, kernel, params, frames, nullptr, nullptr);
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
    state.saveDialog.kind = SaveOutput::MovingMax;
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

    // The windows of the run, in order, as ranges of the copy: the tasks merged ahead follow them.
    const int m = int(copy.size());
    std::vector<std::pair<int, int>> windows;
    if (options.progressive)
        for (int k = 1; k <= n; ++k)
            windows.push_back({ 0, k });
    else
        windows.push_back({ 0, n });
    for (int k = n; k < m; ++k)
        windows.push_back({ k - n + 1, k + 1 });
    if (options.progressive)
        for (int k = 1; k < n; ++k)
            windows.push_back({ m - n + k, m });

    // Windows are merged ahead on all cores when the frames are kept and the view does not
    // follow every frame; the run then takes each window's result at its turn.
    frames.prime(n);
    const int cores = UsableCores();
    std::unique_ptr<WindowTasks> tasks;
    if (frames.isKeeping() && !options.showProcess && cores > 1)
        tasks = std::make_unique<WindowTasks>(frames, copy, n, options.darkening, cores);
    int window = 0; // the window being merged
    int launched = 0; // windows handed to the tasks
    const auto launch = [&] {
        if (!tasks) return;
        const std::size_t held = frames.framesInBudget();
        while (launched < int(windows.size()) && launched < window + WindowTasks::kAhead
            && std::size_t(
                   windows[std::size_t(launched)].second - windows[std::size_t(window)].first)
                <= held) {
            tasks->add(launched, windows[std::size_t(launched)].first,
                windows[std::size_t(launched)].second);
            ++launched;
        }
    };

    // Outputs are encoded and written on the writer's threads, in order.
    StepWriter writer;
    std::shared_ptr<ImageBuffer> last; // the latest window's result when it came from a task
    const auto settle = [&](bool wait) {
        for (const StepWriter::Outcome& done : writer.takeFinished(wait)) {
            if (done.serial == writer.resultSerial()) state.resultChanged = !done.status.ok;
            if (done.status.ok) report.written << done.name;
        }
    };

    const auto nextName
        = [&] { return FormatStepName(QStringLiteral("%s%4.4d%s"), base, counter++, ext); };
    const auto mergeAndSave = [&] {
        launch();
        const std::shared_ptr<WindowTask> task
            = tasks && window < int(windows.size()) ? tasks->take(window) : nullptr;
        ++window;
        writer.resultChanged();
        last = mergeWindow(state, host, &MergeMaxFaded, params, &frames, &copy, task.get());
        const ImageBuffer* merged = last ? last.get() : &state.result;
        ShowBitmap(state, host, merged, true);
        const QString name = nextName();
        if (!state.stopRequested && !state.pauseRequested) {
            const SaveTarget target
                = SaveTargetFor(name, QStringLiteral("process.jpg"), QStringLiteral(".JPG"));
            if (last)
                writer.add(std::shared_ptr<const ImageBuffer>(last), target);
            else
                writer.add(state.result, target);
            settle(false);
        }
        host.runProgress(window, int(windows.size()));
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

    settle(true);
    report.unwritten = writer.failedCount();
    if (last) state.result = *last; // the result buffer ends holding the last window's merge
    report.stopped = state.stopRequested;
    list.clear();
    for (const ListEntry& e : copy) {
        const int i = list.append(e.fileName, e.checked, e.enabled);
        list.entry(i).highlighted = e.highlighted;
    }
    host.paneChanged(list);
    state.viewFollowsRun = true;
    if (report.unwritten > 0)
        host.showMessage(Str(StringKey::lngprocpictures), UnwrittenText(report.unwritten));
    return report;
}
