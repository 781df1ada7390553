#pragma once

#include "core/io_status.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes read from a file, in storage that is kept between reads so that a thread reading file
// after file allocates once.
class ByteBuffer {
public:
    const std::uint8_t* data() const { return m_data.get(); }
    std::uint8_t* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    // Makes room for size bytes (content undefined); false, with the buffer empty, when that
    // cannot be allocated.
    [[nodiscard]] bool resize(std::size_t size);
    // Frees the storage when it holds more than keep bytes.
    void shrink(std::size_t keep);

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Reads count bytes at offset with pread(), going on after interruptions and short reads; the
// count read (less at the file's end), or -1 with errno set.
std::int64_t ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count);

// A regular file opened for reading, closed when this goes; opening never waits (a FIFO without
// a writer is refused at once). When it cannot be opened or its size cannot be taken, fd() is
// -1 and status() carries the system's text; for anything but a regular file (a FIFO, a
// device, a folder) it is "not a regular file".
class OpenedFile {
public:
    explicit OpenedFile(const QString& name);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int fd() const { return m_fd; }
    std::int64_t size() const { return m_size; }
    const IoStatus& status() const { return m_status; }

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    IoStatus m_status;
};

// Reads the whole file with read() (never through a memory map, so a file cut or deleted while
// it is read cannot stop the program). A file that ends before the size it had when opened
// fails as "truncated"; an empty one as "empty file"; a system failure (the file vanished,
// cannot be opened, an I/O error) carries the system's text.
IoStatus ReadWholeFile(const QString& name, ByteBuffer& bytes);
// The same for a file opened already (its status when it could not be).
IoStatus ReadWholeFile(const OpenedFile& file, ByteBuffer& bytes);
