#include "process/frame_source.h"

#include "core/parallel.h"
#include "core/picture_file.h"
#include "lists/list_pane.h"

#include <algorithm>
#include <utility>

FrameSource::FrameSource(int threads, std::size_t memoryBudget)
    : m_budget(memoryBudget ? memoryBudget : defaultMemoryBudget())
{
    m_threadCount = threads > 0 ? threads : std::max(2, UsableCores() - 1);
}

FrameSource::~FrameSource()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

std::size_t FrameSource::defaultMemoryBudget()
{
    // Six 24-megapixel frames: with the result and the frame in hand a run stays under 1 GiB.
    return std::min<std::size_t>(std::size_t(600) << 20, MaxPictureBytes() / 4);
}

int FrameSource::slotCount() const
{
    // Until the first frame shows the size, assume the worst (one 24-megapixel frame each).
    const std::size_t frame = m_frameBytes ? m_frameBytes : (std::size_t(96) << 20);
    const int byMemory = int(std::max<std::size_t>(1, m_budget / std::max<std::size_t>(frame, 1)));
    return std::min(byMemory, m_threadCount + 1);
}

void FrameSource::worker()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        PictureStatus status = LoadPicture(job->buffer, job->name);
        {
            std::lock_guard lock(m_mutex);
            job->status = std::move(status);
            job->done = true;
        }
        m_finished.notify_all();
    }
}

void FrameSource::schedule(const ListPane& list, int after)
{
    std::lock_guard lock(m_mutex);
    m_nextPosition = std::max(m_nextPosition, after + 1);
    while (int(m_jobs.size()) < slotCount() && m_nextPosition < list.count()) {
        const int p = m_nextPosition++;
        if (!list.isActive(p)) continue;
        auto job = std::make_shared<Job>();
        job->position = p;
        job->name = list.entry(p).fileName;
        if (!m_spare.empty()) {
            job->buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_jobs.push_back(job);
        m_queue.push_back(std::move(job));
    }
    if (m_threads.empty() && !m_queue.empty())
        for (int i = 0; i < m_threadCount; ++i)
            m_threads.emplace_back(&FrameSource::worker, this);
    m_wake.notify_all();
}

PictureStatus FrameSource::load(const ListPane& list, int position, ImageBuffer& frame)
{
    const QString name = list.entry(position).fileName;
    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(m_mutex);
        // Jobs for entries the caller has passed (unticked since, or skipped) are dropped; one
        // still being decoded finishes on its worker and is freed there.
        while (!m_jobs.empty() && m_jobs.front()->position < position) {
            auto dropped = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), dropped), m_queue.end());
        }
        if (!m_jobs.empty() && m_jobs.front()->position == position
            && m_jobs.front()->name == name) {
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            const bool queued = std::find(m_queue.begin(), m_queue.end(), job) != m_queue.end();
            if (queued) {
                // Not started yet: decode it here rather than wait for a worker.
                m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), job), m_queue.end());
                lock.unlock();
                job->status = LoadPicture(job->buffer, job->name);
                job->done = true;
            } else {
                m_finished.wait(lock, [&] { return job->done; });
            }
        }
    }
    PictureStatus status;
    if (job) {
        std::swap(frame, job->buffer);
        status = std::move(job->status);
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(job->buffer));
        if (m_spare.size() > 1) m_spare.erase(m_spare.begin());
    } else {
        status = LoadPicture(frame, name);
    }
    if (status.ok && frame.byteCount() > m_frameBytes) {
        std::lock_guard lock(m_mutex);
        m_frameBytes = frame.byteCount();
    }
    if (m_lookAhead) schedule(list, position);
    return status;
}
