#pragma once

#include "core/grey16_png.h"
#include "core/io_status.h"
#include "core/kernels.h"

#include <QString>
#include <QStringList>

// The source map a stacking run keeps (for max, maxlum and maxthreshold) and the frames its
// numbers name: frames[n - 1] is the frame of number n, the frames merged in merge order.
struct SourceRecord {
    SourceMap map;
    QStringList frames;
    // Set before a run that will write the map: the band merge then packs the map's PNG piece by
    // piece as its rows become final. After the run, pieces holds what was packed of the final
    // map (nothing when the run could not pack ahead: a frame failed part-way, the list changed,
    // the frames were merged one by one).
    bool packsAhead = false;
    Grey16PngPieces pieces;
};

// The list file written beside a source map: its name with the extension replaced by ".txt".
QString SourceListName(const QString& mapName);

// The map as a 16-bit grey PNG file's bytes (each pixel its frame's number, 65535 past that),
// the pieces the run packed taken as they are and the others packed on all cores; the pieces
// are released. Empty when the map holds no frame or memory ran out.
QByteArray EncodeSourceMap(SourceRecord& record);

// Writes the map as a 16-bit grey PNG at name (EncodeSourceMap's bytes) and the frames as a
// list file at SourceListName(name), each replacing its file only when complete. Fails,
// writing nothing, when the map holds no frame.
IoStatus WriteSourceMap(SourceRecord& record, const QString& name);
