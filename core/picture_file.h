#pragma once

#include "core/codec_base.h"
#include "core/file_write.h"
#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_metadata.h"
#include "core/picture_names.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Reads a picture file into the 32-bit form. The file is opened once, and the signature at its
// start decides the reader (a PNG stored under .JPS is read as PNG); kinds without a reader of
// their own go to Qt's readers. A name that is not a picture name or a missing file leaves the
// buffer reset (1 x 1 black), and so does anything but a regular file (a FIFO, a device, a
// folder: "not a regular file"). Other failures leave the buffer's content undefined; the status
// then says why: "truncated", "damaged data", "unsupported format" (also WMF and EMF, which
// have no renderer here), "declared size too large" (checked before allocating), "no such
// file", "not a picture name", "empty file". depthCode receives 7 on success.
IoStatus LoadPicture(ImageBuffer& buffer, const QString& name, int* depthCode = nullptr);

// LoadPicture with a check of the declared size (DeclaredSizeCheck; none when check is empty).
IoStatus LoadPictureChecked(ImageBuffer& buffer, const QString& name,
    const DeclaredSizeCheck& check, int* depthCode = nullptr);

// The check of a frame that must be width x height: another declared size is refused with the
// words of a size mismatch ("32 x 24, the result is 64 x 48"); a picture that declares no size
// passes (its decoded size is checked by the merge).
DeclaredSizeCheck RefusingOtherSizes(int width, int height);

// Decodes a picture held in memory, as LoadPicture does for a file's bytes (the content decides
// the reader). Nothing thrown escapes.
IoStatus DecodePictureData(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// Writes a buffer; the kind follows from the first four characters of the name's extension
// (SaveTargetFor). An empty name takes defaultName; a name without extension gets
// defaultExtension appended (the completed name comes back in name). A name whose extension
// names no kind written here (".webp") is refused, with the extensions that are, and nothing
// is written. JPEG at quality 100,
// TIFF with LZW compression. The file is replaced only once the new one is complete: a failed
// save leaves an existing file of that name as it was, and the status carries the system's or
// the encoder's reason. The file is synced to the disk before it replaces the old one:
// a result stands for a whole night of frames. With frames, the picture carries their camera
// metadata (EmbedMergeTags), which never makes the save fail.
IoStatus SavePicture(const ImageBuffer& buffer, QString& name,
    const QString& defaultName = QString::fromLatin1(kDefaultOutputName),
    const QString& defaultExtension = QStringLiteral(".JPG"), const MergedFrames& frames = {});

// The bytes SavePicture writes for a picture of that kind (JPEG at quality 100 without chroma
// subsampling, TIFF with LZW...); false with the encoder's reason. Safe on any thread.
IoStatus EncodePicture(const ImageBuffer& buffer, SaveKind kind, QByteArray& out);

// The size a picture declares in its header, found without decoding a pixel: a JPEG's frame
// header, a GIF's screen, the header a PNG's, TIFF's or BMP's reader sees. False when the data
// declares none that can be read, and for kinds whose header may differ from the picture
// (icons): those are judged once decoded.
bool DeclaredPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height);
