#pragma once

#include "core/image_buffer.h"
#include "core/picture_status.h"

#include <QByteArray>

// Encodes a buffer as a one-frame GIF: the colours are reduced to a 256-entry palette with
// dithering. Pictures wider or taller than 65535 pixels do not fit the format and fail.
PictureStatus EncodeGif(const ImageBuffer& buffer, QByteArray& out);
