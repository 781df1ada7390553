#pragma once

#include "core/file_write.h"
#include "core/image_buffer.h"
#include "core/picture_metadata.h"
#include "core/picture_names.h"
#include "core/picture_status.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads a picture file into the 32-bit form; the content decides the reader (a PNG stored
// under .JPS is read as PNG). A name that is not a picture name or a missing file leaves the
// buffer reset (1 x 1 black). Other failures leave the buffer's content undefined; the status
// then says why: "truncated", "damaged data", "unsupported format" (also WMF and EMF, which
// have no renderer here), "declared size too large" (checked before allocating), "no such
// file", "not a picture name", "empty file". depthCode receives 7 on success.
PictureStatus LoadPicture(ImageBuffer& buffer, const QString& name, int* depthCode = nullptr);

// Looks at a picture's declared size between reading its file and decoding its pixels: given
// width x height from the header (0 x 0 when it declares none), a failed status refuses the
// picture before any pixel is decoded and becomes the load's status. The check may wait (for
// memory to be free, say); it runs on the loading thread.
using DeclaredSizeCheck = std::function<PictureStatus(int width, int height)>;

// LoadPicture with a check of the declared size (none when check is empty).
PictureStatus LoadPictureChecked(ImageBuffer& buffer, const QString& name,
    const DeclaredSizeCheck& check, int* depthCode = nullptr);

// The check of a frame that must be width x height: another declared size is refused with the
// words of a size mismatch ("32 x 24, the result is 64 x 48"); a picture that declares no size
// passes (its decoded size is checked by the merge).
DeclaredSizeCheck RefusingOtherSizes(int width, int height);

// Decodes a picture held in memory, as LoadPicture does for a file's bytes (the content decides
// the reader). Nothing thrown escapes.
PictureStatus DecodePictureData(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// Writes a buffer; the kind follows from the first four characters of the name's extension
// (SaveTargetFor). An empty name takes defaultName; a name without extension gets
// defaultExtension appended (the completed name comes back in name). JPEG at quality 100,
// TIFF with LZW compression. The file is replaced only once the new one is complete: a failed
// save leaves an existing file of that name as it was, and the status carries the system's or
// the encoder's reason. The file is synced to the disk before it replaces the old one:
// a result stands for a whole night of frames. With frames, the picture carries their camera
// metadata (EmbedMergeTags), which never makes the save fail.
PictureStatus SavePicture(const ImageBuffer& buffer, QString& name,
    const QString& defaultName = QStringLiteral("process.jpg"),
    const QString& defaultExtension = QStringLiteral(".JPG"), const MergedFrames& frames = {});

// The bytes SavePicture writes for a picture of that kind (JPEG at quality 100 without chroma
// subsampling, TIFF with LZW...); false with the encoder's reason. Safe on any thread.
PictureStatus EncodePicture(const ImageBuffer& buffer, SaveKind kind, QByteArray& out);

// True when a picture of width x height fits the memory cap (MaxPictureBytes) in the 32-bit
// form; false for sizes that are not positive.
bool FitsInMemory(long long width, long long height);

// Runs a codec step and turns any exception escaping it (std::bad_alloc, a third-party throw)
// into a failed status: nothing thrown crosses LoadPicture or SavePicture.
PictureStatus CatchingThrows(const std::function<PictureStatus()>& step);
