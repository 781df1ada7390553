#pragma once

#include "core/picture_status.h"

#include <QByteArray>
#include <QString>

// Whether WriteReplacing waits for the new content to reach the disk before the rename.
enum class SyncToDisk { No, Yes };

// The one way a file is written: the bytes go to a new file beside name, which is renamed over
// name only once every byte was written and the file closed without error, so the old file
// stays whole on any failure (full disk, file size limit, read-only folder) and the new one is
// removed. The new file takes an existing file's permissions. With SyncToDisk::Yes the content
// is synced before the rename, so a crash or power loss right after never leaves an empty file
// where the old one was; a file system that cannot sync is not an error. A failure carries the
// system's text for the step that failed ("No space left on device", "File too large").
PictureStatus WriteReplacing(
    const QString& name, const QByteArray& bytes, SyncToDisk sync = SyncToDisk::No);
