#pragma once

#include "core/file_write.h"
#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_metadata.h"
#include "core/picture_names.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Writes a run's numbered pictures on worker threads while the run goes on. Pictures are
// handed over in order with their final names (every question about replacing a file has been
// asked by then); each is encoded as SavePicture would and written with WriteReplacing, so a
// file is replaced only once its new content is complete. Outcomes come back in the order the
// pictures were handed over. The copies waiting for a worker are bounded by a memory budget:
// add() waits for earlier writes when the budget is full.
class StepWriter {
public:
    using WriteFunction = std::function<IoStatus(
        const QString& name, const QByteArray& bytes, ExistingFile existing)>;
    // A write that is the same whatever the ExistingFile of the picture (a fake disk).
    using PlainWriteFunction
        = std::function<IoStatus(const QString& name, const QByteArray& bytes)>;

    struct Outcome {
        std::int64_t serial = 0; // the value add() returned
        QString name;
        IoStatus status;
    };

    // threads < 0 takes the usable cores; 0 encodes and writes every picture on the calling
    // thread inside add(). memoryBudget = 0 takes the default (kDefaultMemory); whatever the
    // budget, one picture is always let through. write replaces WriteReplacing (tests fake a
    // full disk with it); it is called on the workers.
    explicit StepWriter(int threads = -1, std::size_t memoryBudget = 0, WriteFunction write = {});
    StepWriter(int threads, std::size_t memoryBudget, PlainWriteFunction write);
    // Finishes every write handed over.
    ~StepWriter();
    StepWriter(const StepWriter&) = delete;
    StepWriter& operator=(const StepWriter&) = delete;

    // Hands over a copy of picture for the target (SaveTargetFor's name and kind). Returns the
    // serial of the write, counted from 1. With ExistingFile::Keep a file that has the name by
    // the time the picture is written is kept, and the write fails (IsExistingFileFailure).
    // With frames, the file carries their camera metadata (EmbedMergeTags, read and put in on
    // the worker).
    std::int64_t add(const ImageBuffer& picture, const SaveTarget& target,
        ExistingFile existing = ExistingFile::Replace, const MergedFrames& frames = {});
    // The same without a copy: the writer keeps picture until it is written, and the caller
    // must not change it meanwhile.
    std::int64_t add(std::shared_ptr<const ImageBuffer> picture, const SaveTarget& target,
        ExistingFile existing = ExistingFile::Replace, const MergedFrames& frames = {});
    // A picture already encoded for the target's kind: only written. A failed encoding
    // (encoded not ok) is the write's outcome as it is.
    std::int64_t addEncoded(QByteArray bytes, const IoStatus& encoded, const SaveTarget& target,
        ExistingFile existing = ExistingFile::Replace, const MergedFrames& frames = {});

    // The outcomes of the writes done at the front of the order, oldest first; with wait, of
    // every write handed over.
    std::vector<Outcome> takeFinished(bool wait);
    // Whether a write to name was handed over and its outcome not yet taken.
    bool isPending(const QString& name) const;
    // The outcomes taken so far that are failures.
    int failedCount() const { return m_failed; }
    // The write whose outcome tells whether the run's result is saved: the latest one handed
    // over, until the caller says the result has changed since (0 then).
    std::int64_t resultSerial() const { return m_resultSerial; }
    void resultChanged() { m_resultSerial = 0; }

    static constexpr std::size_t kDefaultMemory = std::size_t(768) << 20;

private:
    struct Job {
        std::int64_t serial = 0;
        QString name;
        SaveKind kind = SaveKind::Jpeg;
        ExistingFile existing = ExistingFile::Replace;
        std::shared_ptr<const ImageBuffer> shared; // the caller's picture, or null
        ImageBuffer copy; // the writer's own copy otherwise
        QByteArray encoded; // or the file's bytes, when the picture came encoded
        bool isEncoded = false;
        MergedFrames frames; // whose metadata the file carries
        std::size_t bytes = 0; // of the picture held against the budget
        bool done = false;
        IoStatus status;
    };

    // Waits until bytes more fit the budget (or nothing is held); true when they may be held.
    void reserve(std::unique_lock<std::mutex>& lock, std::size_t bytes);
    std::int64_t enqueue(std::unique_ptr<Job> job);
    void run(Job& job) const;
    void worker();

    int m_threadCount;
    std::size_t m_budget;
    WriteFunction m_write;
    std::int64_t m_serial = 0;
    std::int64_t m_resultSerial = 0;
    int m_failed = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a job to start, or stopping
    std::condition_variable m_done; // a job finished
    std::deque<std::unique_ptr<Job>> m_jobs; // handed over, outcome not taken; in order
    std::deque<Job*> m_queue; // not started
    std::vector<ImageBuffer> m_spare; // copy storage to reuse, counted in m_held
    std::size_t m_held = 0; // bytes of pictures of unfinished jobs and of spare storage
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
