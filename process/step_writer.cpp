/*
 * Turns pictures into files on worker threads while the caller goes on, and reports how each write
 * ended in the order the pictures came. The add functions build a job, count its bytes against a
 * shared memory budget and pass it to enqueue, which numbers it and queues it or, with no threads,
 * runs it on the spot. Workers encode, tag and write outside the lock, then give the bytes back
 * and signal, which wakes both a caller waiting for budget and one collecting outcomes. A job
 * stays in the ordered list until takeFinished removes it, so the queue can hold plain pointers to
 * it.
 */
#include "process/step_writer.h"

#include "core/parallel.h"
#include "core/picture_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

StepWriter::StepWriter(int threads, std::size_t memoryBudget, WriteFunction write)
    : m_threadCount(threads < 0 ? UsableCores() : threads)
    , m_budget(memoryBudget ? memoryBudget : kDefaultMemory)
    , m_write(write ? std::move(write)
                    : WriteFunction(
                        [](const QString& name, const QByteArray& bytes, ExistingFile existing) {
                            // Steps are not synced: a run writes hundreds of them, and each is
                            // remade by running again, while a sync per picture would stall the run
                            // on the disk.
                            return WriteReplacing(name, bytes, SyncToDisk::No, existing);
                        }))
{
}

StepWriter::StepWriter(int threads, std::size_t memoryBudget, PlainWriteFunction write)
    : StepWriter(threads, memoryBudget,
        WriteFunction([write = std::move(write)](const QString& name, const QByteArray& bytes,
                          ExistingFile) { return write(name, bytes); }))
{
    // The workers hand storage back without allocating: nothing on their threads can throw
    // outside the encode and write, which turn a throw into a failed step.
    m_spare.reserve(std::size_t(std::max(m_threadCount, 0)));
}

// Waiting for every outcome first empties the job list, so the workers are idle when told to stop.
// They must be joined before the members they use are destroyed.
StepWriter::~StepWriter()
{
    (void)takeFinished(true);
    {
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

// Called without the mutex, so that encoding and disk work hold up neither the other workers nor
// the caller. It leaves the budget and the done flag to whoever called it.
void StepWriter::run(Job& job) const
{
    if (job.isEncoded) {
        job.status = CatchingThrows([&] {
            EmbedMergeTags(job.encoded, job.kind, job.frames);
            return m_write(job.name, job.encoded, job.existing);
        });
        return;
    }
    const ImageBuffer& picture = job.shared ? *job.shared : job.copy;
    job.status = CatchingThrows([&] {
        if (picture.isEmpty()) return IoStatus::failure(QStringLiteral("empty picture"));
        QByteArray bytes;
        const IoStatus encoded = EncodePicture(picture, job.kind, bytes);
        // The tags go into the encoded bytes, so they can only follow a successful encoding; a
        // failed one becomes the job's status and nothing is written.
        if (encoded) EmbedMergeTags(bytes, job.kind, job.frames);
        return encoded ? m_write(job.name, bytes, job.existing) : encoded;
    });
}

// Spare storage is given up before any waiting. With a budget of 100, 90 held (30 of it spare) and
// 40 wanted, 130 is too much; dropping the spare leaves 60, and 60 + 40 fits. A picture larger
// than the whole budget passes once nothing is held.
void StepWriter::reserve(std::unique_lock<std::mutex>& lock, std::size_t bytes)
{
    while (m_held > 0 && m_held + bytes > m_budget) {
        if (!m_spare.empty()) {
            m_held -= std::min(m_held, m_spare.back().byteCount());
            m_spare.pop_back();
            continue;
        }
        m_done.wait(lock);
    }
    m_held += bytes;
}

std::int64_t StepWriter::add(const ImageBuffer& picture, const SaveTarget& target,
    ExistingFile existing, const MergedFrames& frames)
{
    auto job = std::make_unique<Job>();
    job->name = target.name;
    job->kind = target.kind;
    job->existing = existing;
    job->frames = frames;
    if (m_threadCount == 0) {
        // Written before add() returns: the caller's picture serves as it is.
        job->shared
            = std::shared_ptr<const ImageBuffer>(std::shared_ptr<const ImageBuffer>(), &picture);
        return enqueue(std::move(job));
    }
    const std::size_t bytes = picture.byteCount();
    {
        std::unique_lock lock(m_mutex);
        // Taken before reserving, or reserve could throw away the very storage this copy can
        // reuse. Its old size is uncounted here because reserve counts the new one.
        if (!m_spare.empty()) {
            job->copy = std::move(m_spare.back());
            m_spare.pop_back();
            m_held -= std::min(m_held, job->copy.byteCount());
        }
        reserve(lock, bytes);
    }
    job->bytes = bytes;
    // The copy is on the run's own thread, once per step: spread it over the cores.
    if (!job->copy.resize(picture.width(), picture.height())) {
        // The job goes in already done, so the failure keeps its place in the order; enqueue
        // returns the bytes reserved above.
        job->status = PictureFailure(PictureReason::OutOfMemory);
        job->done = true;
        return enqueue(std::move(job));
    }
    job->copy.setDepthCode(picture.depthCode());
    const std::size_t stride = picture.stride();
    ForRowBands(picture.height(), 8, [&](int y0, int y1) {
        std::memcpy(job->copy.row(y0), picture.row(y0), stride * std::size_t(y1 - y0));
    });
    return enqueue(std::move(job));
}

std::int64_t StepWriter::add(std::shared_ptr<const ImageBuffer> picture, const SaveTarget& target,
    ExistingFile existing, const MergedFrames& frames)
{
    auto job = std::make_unique<Job>();
    job->name = target.name;
    job->kind = target.kind;
    job->existing = existing;
    job->frames = frames;
    // The size has to be read before the pointer is moved into the job.
    job->bytes = m_threadCount == 0 ? 0 : picture->byteCount();
    job->shared = std::move(picture);
    if (m_threadCount > 0) {
        std::unique_lock lock(m_mutex);
        reserve(lock, job->bytes);
    }
    return enqueue(std::move(job));
}

std::int64_t StepWriter::addEncoded(QByteArray bytes, const IoStatus& encoded,
    const SaveTarget& target, ExistingFile existing, const MergedFrames& frames)
{
    auto job = std::make_unique<Job>();
    job->name = target.name;
    job->kind = target.kind;
    job->existing = existing;
    job->frames = frames;
    job->isEncoded = true;
    if (!encoded) {
        job->status = encoded;
        job->done = true;
        return enqueue(std::move(job));
    }
    job->bytes = m_threadCount == 0 ? 0 : std::size_t(bytes.size());
    job->encoded = std::move(bytes);
    if (m_threadCount > 0) {
        std::unique_lock lock(m_mutex);
        reserve(lock, job->bytes);
    }
    return enqueue(std::move(job));
}

std::int64_t StepWriter::enqueue(std::unique_ptr<Job> job)
{
    Job& j = *job;
    std::unique_lock lock(m_mutex);
    j.serial = ++m_serial;
    m_resultSerial = j.serial;
    m_jobs.push_back(std::move(job));
    // Threads start with the first job that needs work. If none could be started, the next such
    // job tries again.
    if (!j.done && m_threads.empty() && m_threadCount > 0) {
        for (int i = 0; i < m_threadCount; ++i) {
            try {
                m_threads.emplace_back(&StepWriter::worker, this);
            } catch (const std::system_error&) {
                break; // the threads there are will do; with none, the caller writes
            }
        }
    }
    if (j.done) {
        m_held -= std::min(m_held, j.bytes);
        m_done.notify_all();
    } else if (m_threads.empty()) {
        // The job is not marked done until the lock is held again, so takeFinished cannot remove
        // it meanwhile.
        lock.unlock();
        run(j);
        lock.lock();
        j.done = true;
        j.shared.reset();
        j.encoded = QByteArray();
        m_held -= std::min(m_held, j.bytes);
        j.copy.clear();
        m_done.notify_all();
    } else {
        m_queue.push_back(&j);
        m_wake.notify_one();
    }
    return j.serial;
}

void StepWriter::worker()
{
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Stopping alone does not end a worker: it leaves only when the queue is empty too.
            if (m_queue.empty()) return;
            job = m_queue.front();
            m_queue.pop_front();
        }
        run(*job);
        // Once done is set and the lock released, takeFinished may destroy the job, so everything
        // that touches it stays under this lock.
        std::lock_guard lock(m_mutex);
        job->done = true;
        job->shared.reset();
        job->encoded = QByteArray();
        if (!job->copy.isEmpty() && int(m_spare.size()) < m_threadCount) {
            // The storage stays counted against the budget while it waits to be reused.
            m_held -= std::min(m_held, job->bytes);
            m_held += job->copy.byteCount();
            m_spare.push_back(std::move(job->copy));
        } else {
            m_held -= std::min(m_held, job->bytes);
            job->copy.clear();
        }
        m_done.notify_all();
    }
}

std::vector<StepWriter::Outcome> StepWriter::takeFinished(bool wait)
{
    std::vector<Outcome> out;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Only the front is looked at: if write 2 finishes before write 1, neither is returned
        // until 1 is done, then both are.
        while (!m_jobs.empty() && m_jobs.front()->done) {
            Job& job = *m_jobs.front();
            if (!job.status.ok) ++m_failed;
            out.push_back({ job.serial, std::move(job.name), std::move(job.status) });
            m_jobs.pop_front();
        }
        if (!wait || m_jobs.empty()) return out;
        m_done.wait(lock, [&] { return m_jobs.front()->done; });
    }
}

// A finished write still counts until its outcome is taken, since the whole job list is searched
// and not just the queue.
bool StepWriter::isPending(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_jobs.begin(), m_jobs.end(),
        [&](const std::unique_ptr<Job>& job) { return job->name == name; });
}
