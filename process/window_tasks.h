#pragma once

#include "core/image_buffer.h"
#include "lists/list_pane.h"
#include "process/window_bands.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WindowFrames;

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

    // copy: the run's entries (its tick and enabled states say which frames merge); the
    // workers (threads of them, at least 1) start with the first window added. A window is
    // clean when its active frames all read and have the run's frame size.
    WindowTasks(WindowFrames& frames, const std::vector<ListEntry>& copy, int windowSize,
        bool darkening, int threads, int frameWidth, int frameHeight);
    // Stops and joins the workers; windows not taken are dropped.
    ~WindowTasks();
    WindowTasks(const WindowTasks&) = delete;
    WindowTasks& operator=(const WindowTasks&) = delete;

    // Queues the window of the copy's entries [start, end) as window number w; windows come
    // in order, each starting and ending no earlier than the one before.
    void add(int w, int start, int end);

    // Waits for window w and hands it over (null when it was never queued). The calling thread
    // works on the queue meanwhile.
    std::shared_ptr<WindowTask> take(int w);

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
    struct Spare {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImageBuffer>> spare;
    };

    std::shared_ptr<ImageBuffer> takeStorage();
    void advanceDecoded();
    // Looks up the batch's frames (all decoded by now) and sets up its clean windows: those
    // whose active frames all read and have the run's frame size.
    void prepare(Batch& batch) const;
    void finish(const std::shared_ptr<Batch>& batch);
    // Does one piece of work: a band of the earliest batch being merged, the set-up of a batch
    // whose frames are decoded, or the next decode. False when there is nothing to do now.
    bool workOnce(std::unique_lock<std::mutex>& lock);
    void worker();

    WindowFrames& m_frames;
    int m_windowSize;
    bool m_darkening;
    int m_threadCount;
    int m_frameWidth;
    int m_frameHeight;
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
