#pragma once

#include "core/image_buffer.h"
#include "core/picture_status.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ListPane;

// Decodes the next active entries of a list on worker threads while the caller merges the
// current one. The caller still visits entries in list order and decides at each entry's turn
// whether to read it; load() then hands over the decoded frame when the prefetched file is the
// one asked for, and decodes it on the spot otherwise. Results are exactly those of
// LoadPicture. Decoded frames waiting to be taken are bounded by a memory budget, so memory
// stays constant whatever the length of the list.
class FrameSource {
public:
    // threads = 0 picks one less than the machine's cores (at least one);
    // memoryBudget = 0 picks the default.
    explicit FrameSource(int threads = 0, std::size_t memoryBudget = 0);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // LoadPicture(frame, entry name) for the entry at position in list, using the decode done
    // ahead when there is one, then schedules the following active entries. The status is
    // LoadPicture's, reason included.
    PictureStatus load(const ListPane& list, int position, ImageBuffer& frame);

    // Whether load() schedules the following entries (on by default).
    void setLookAhead(bool on) { m_lookAhead = on; }

    static std::size_t defaultMemoryBudget();

private:
    struct Job {
        int position = 0;
        QString name;
        ImageBuffer buffer;
        bool done = false;
        PictureStatus status;
    };

    void worker();
    void schedule(const ListPane& list, int after);
    int slotCount() const;

    std::size_t m_budget;
    int m_threadCount;
    std::size_t m_frameBytes = 0;
    int m_nextPosition = 0;
    bool m_lookAhead = true;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Job>> m_jobs; // in list order
    std::deque<std::shared_ptr<Job>> m_queue; // not yet started
    std::vector<ImageBuffer> m_spare; // storage to reuse
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
