#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_read.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// What every picture reader shares: the memory guard, the catch of library throws, and the one
// entry each reader offers (a PictureReader over a PictureInput). The dispatcher (LoadPicture)
// chooses the reader; readers never include it.

// True when a picture of width x height fits the memory cap (MaxPictureBytes) in the 32-bit
// form; false for sizes that are not positive.
bool FitsInMemory(long long width, long long height);

// Runs a codec step and turns any exception escaping it (std::bad_alloc, a third-party throw)
// into a failed status: nothing thrown crosses LoadPicture or SavePicture.
IoStatus CatchingThrows(const std::function<IoStatus()>& step);

// Looks at a picture's declared size between reading its file and decoding its pixels: given
// width x height from the header (0 x 0 when it declares none), a failed status refuses the
// picture before any pixel is decoded and becomes the load's status. The check may wait (for
// memory to be free, say); it runs on the loading thread.
using DeclaredSizeCheck = std::function<IoStatus(int width, int height)>;

// The size a kind's header declares, found without decoding a pixel; false when it declares
// none that can be read.
using DeclaredSizeReader
    = bool (*)(const std::uint8_t* data, std::size_t size, int& width, int& height);

// The picture a reader is handed: its first bytes, and either all its bytes in memory or the
// regular file they come from (open, not empty), with the check of its declared size when the
// load asks for one.
class PictureInput {
public:
    // All of the picture, held in memory by the caller; no check.
    PictureInput(const std::uint8_t* data, std::size_t size);
    // The open file, whose first headSize bytes are in head (the caller's, kept while this
    // lives); declaredSize tells the check what the whole data declares.
    PictureInput(const OpenedFile& file, const std::uint8_t* head, std::size_t headSize,
        const DeclaredSizeCheck* check, DeclaredSizeReader declaredSize);
    ~PictureInput();
    PictureInput(const PictureInput&) = delete;
    PictureInput& operator=(const PictureInput&) = delete;

    // The first bytes (all of them in memory): enough for every kind's header.
    const std::uint8_t* head() const { return m_head; }
    std::size_t headSize() const { return m_headSize; }
    // The file, or null for a picture in memory.
    const OpenedFile* file() const { return m_file; }
    // The picture's size in bytes (the file's when it was opened).
    std::uint64_t size() const { return m_size; }

    // All the picture's bytes in memory, after the check of what they declare: a file is read
    // whole (as ReadWholeFile) into storage kept per thread. The check's refusal or the read's
    // failure comes back instead; data and size are then left as they were.
    IoStatus whole(const std::uint8_t*& data, std::size_t& size);
    // The check of a size a reader found itself in the header (success without a check).
    IoStatus checkDeclared(int width, int height) const;

private:
    const OpenedFile* m_file = nullptr;
    const std::uint8_t* m_head = nullptr;
    std::size_t m_headSize = 0;
    std::uint64_t m_size = 0;
    const DeclaredSizeCheck* m_check = nullptr;
    DeclaredSizeReader m_declaredSize = nullptr;
    bool m_readWhole = false;
};

// The entry every reader offers: decodes the input into the buffer in the 32-bit form (byte 3
// is 255). On failure the buffer's content is undefined and the status says why.
using PictureReader = IoStatus (*)(ImageBuffer& buffer, PictureInput& input);
