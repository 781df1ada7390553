#pragma once

#include "core/image_buffer.h"
#include "core/picture_status.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// True when the data begins as every JPEG does (FF D8 FF); the one test of which reader a
// picture's content goes to.
bool IsJpegData(const std::uint8_t* data, std::size_t size);

// Decodes a whole JPEG held in memory into the 32-bit form, with the settings and failure rules
// of JpegStripReader. A declared size beyond the memory cap fails before anything is allocated;
// on failure the buffer's content is undefined and the status says why.
PictureStatus DecodeJpeg(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size);

// Encodes a buffer as a JPEG at quality 100 without chroma subsampling.
PictureStatus EncodeJpeg(const ImageBuffer& buffer, QByteArray& out);
