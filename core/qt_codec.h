#pragma once

#include "core/codec_base.h"
#include "core/picture_names.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

// Reads a picture that Qt's readers recognise by content (PNG, GIF, BMP, TIFF, ICO...) into the
// 32-bit form; transparent pixels come out drawn over black. A PNG without its end chunk, a GIF
// cut inside its first image and a BMP shorter than its declared size fail as "truncated"
// (Qt would hand back the rows it got); a declared size beyond the memory cap fails before the
// pixels are allocated. On failure the buffer's content is undefined and the status says why.
IoStatus DecodeWithQt(ImageBuffer& buffer, const QByteArray& bytes);

// The reader's entry for every kind without a reader of its own (icons...): the whole file
// read into memory and decoded as DecodeWithQt does.
IoStatus ReadWithQt(ImageBuffer& buffer, PictureInput& input);

// The size Qt's reader says the data declares, as it says it (a top-down BMP's height comes
// negated); invalid when it declares none.
QSize QtReaderSize(const std::uint8_t* data, std::size_t size);

// QtReaderSize when it is a valid, non-empty size (the header a PNG's or TIFF's reader sees).
bool QtDeclaredSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// Writes a picture as PNG, TIFF with LZW compression or BMP (any other kind writes BMP).
IoStatus EncodeWithQt(const QImage& image, SaveKind kind, QByteArray& out);
IoStatus EncodeWithQt(const ImageBuffer& buffer, SaveKind kind, QByteArray& out);

// The size of the picture Qt's reader makes of a GIF: its logical screen, where a side of 0
// is taken from the first image's place and extent. False for data that is not a GIF or
// declares no size.
bool GifPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// Why a GIF's first image cannot be read whole, or null: an image of no pixels is damaged, and
// one whose data ends before a pixel for every row is cut (Qt's reader would hand it back
// with its missing rows filled, and allocates the declared size whatever the data can hold).
const char* GifFirstImageFault(const std::uint8_t* data, std::size_t size);

// While one lives, Qt's warnings raised on this thread (its readers' complaints about a damaged
// file, such as "QBuffer::seek: Invalid pos") are dropped instead of reaching standard error:
// the failure is reported with its reason instead. Other threads' messages pass as before.
class QtReaderMessagesMuted {
public:
    QtReaderMessagesMuted();
    ~QtReaderMessagesMuted();
    QtReaderMessagesMuted(const QtReaderMessagesMuted&) = delete;
    QtReaderMessagesMuted& operator=(const QtReaderMessagesMuted&) = delete;
};
