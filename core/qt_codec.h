#pragma once

#include "core/image_buffer.h"
#include "core/picture_names.h"
#include "core/picture_status.h"

#include <QByteArray>
#include <QImage>

// Reads a picture that Qt's readers recognise by content (PNG, GIF, BMP, TIFF, ICO...) into the
// 32-bit form; transparent pixels come out drawn over black. A PNG without its end chunk, a GIF
// cut inside its first image and a BMP shorter than its declared size fail as "truncated"
// (Qt would hand back the rows it got); a declared size beyond the memory cap fails before the
// pixels are allocated. On failure the buffer's content is undefined and the status says why.
PictureStatus DecodeWithQt(ImageBuffer& buffer, const QByteArray& bytes);

// Writes a picture as PNG, TIFF with LZW compression or BMP (any other kind writes BMP).
PictureStatus EncodeWithQt(const QImage& image, SaveKind kind, QByteArray& out);
PictureStatus EncodeWithQt(const ImageBuffer& buffer, SaveKind kind, QByteArray& out);
