#include "process/source_map.h"

#include "core/file_write.h"
#include "lists/list_file.h"
#include "lists/list_pane.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <cstring>

QString SourceListName(const QString& mapName)
{
    const QFileInfo info(mapName);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt"));
}

IoStatus WriteSourceMap(const SourceRecord& record, const QString& name)
{
    const SourceMap& map = record.map;
    if (map.count() <= 0 || map.width() <= 0 || map.height() <= 0)
        return IoStatus::failure(QStringLiteral("no frame was merged"));
    QImage image(map.width(), map.height(), QImage::Format_Grayscale16);
    if (image.isNull()) return IoStatus::failure(QStringLiteral("out of memory"));
    for (int y = 0; y < map.height(); ++y)
        std::memcpy(image.scanLine(y), map.row(y), std::size_t(map.width()) * 2);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // zlib's fastest level: a map is long runs of few numbers, which it packs well enough, and
    // the default level costs seconds at 24 megapixels.
    writer.setQuality(80);
    if (!writer.write(image)) return IoStatus::failure(writer.errorString());
    if (IoStatus written = WriteReplacing(name, bytes); !written) return written;
    ListPane frames;
    for (const QString& frame : record.frames)
        frames.append(frame);
    QString error;
    if (!SaveListFile(frames, SourceListName(name), nullptr, &error))
        return IoStatus::failure(error);
    return IoStatus::success();
}
