#pragma once

#include "core/io_status.h"

#include <QByteArray>
#include <QString>

// Whether WriteReplacing waits for the new content to reach the disk before the rename.
enum class SyncToDisk { No, Yes };

// What WriteReplacing does with a file that has the name when the new content is complete:
// Replace it, or Keep it and fail.
enum class ExistingFile { Replace, Keep };

// The one way a file is written: the bytes go to a new file beside name, which is renamed over
// name only once every byte was written and the file closed without error, so the old file
// stays whole on any failure (full disk, file size limit, read-only folder) and the new one is
// removed. The new file has a short hidden name in name's folder, so any name the file system
// allows can be written. The new file takes an existing file's permissions. With
// SyncToDisk::Yes the content is synced before the rename, so a crash or power loss right after
// never leaves an empty file where the old one was; a file system that cannot sync is not an
// error. A failure carries the system's text for the step that failed ("No space left on
// device", "File too large").
//
// With ExistingFile::Keep the complete file takes the name only if no file has it at that
// moment, checked by the system in the same step as the rename (so it holds against another
// process that writes the same name meanwhile); otherwise nothing is changed and the failure is
// the system's "File exists" (see IsExistingFileFailure).
IoStatus WriteReplacing(const QString& name, const QByteArray& bytes,
    SyncToDisk sync = SyncToDisk::No, ExistingFile existing = ExistingFile::Replace);

// Whether a failed write with ExistingFile::Keep failed because a file had the name.
bool IsExistingFileFailure(const IoStatus& status);
