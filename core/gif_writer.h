#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"

#include <QByteArray>

// Encodes a buffer as a one-frame GIF: the colours are reduced to a 256-entry palette with
// dithering. Pictures wider or taller than 65535 pixels do not fit the format and fail.
IoStatus EncodeGif(const ImageBuffer& buffer, QByteArray& out);
