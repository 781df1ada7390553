#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_names.h"

#include <QString>

// SavePicture at the buffer's depth code: 1, 4 and 8 bits write a palette picture (with the
// picture's own colours when it has few enough of them, else the nearest reduction), 15 and 16
// bits write a 5-5-5 / 5-6-5 BMP; other codes, and kinds that hold one depth only (JPEG, GIF,
// and 15/16 bits outside BMP), write as SavePicture does. The same name rules and the same
// replace-when-complete guarantee as SavePicture.
IoStatus SavePictureAtDepth(const ImageBuffer& buffer, QString& name,
    const QString& defaultName = QString::fromLatin1(kDefaultOutputName),
    const QString& defaultExtension = QStringLiteral(".JPG"));
