#pragma once

#include "core/picture_names.h"

#include <QByteArray>
#include <QString>

// The camera's metadata carried from the frames of a merge into what is written (JPEG, TIFF and
// PNG results and steps), through Exiv2. Never a reason for a save to fail: whatever cannot be
// read or written is left out.

// The frames a picture was merged from: the first and the last in list order, and how many.
struct MergedFrames {
    QString first;
    QString last;
    int count = 0;
    bool isEmpty() const { return count <= 0 || first.isEmpty(); }
};

// What a frame's file tells of its capture; empty fields for tags it does not carry.
struct CaptureTags {
    QString make;
    QString model;
    QString dateTimeOriginal; // "YYYY:MM:DD HH:MM:SS"
    QString subSecond; // the digits of SubSecTimeOriginal, or empty
    QString exposureTime; // a rational "n/d"
    QString fNumber; // a rational
    QString iso; // a number
    QString focalLength; // a rational, millimetres
    QString lens;
    bool isEmpty() const;
};

// Reads the capture tags of a picture file (JPEG, TIFF, PNG and the RAW kinds Exiv2 knows);
// false, with tags empty, when it has none or cannot be read. Safe on any thread.
bool ReadCaptureTags(const QString& name, CaptureTags& tags);

// The text of the written picture's ImageDescription: "Velunar: N frames merged, captured from
// FIRST to LAST" (only the count when the frames carry no capture times).
QString MergeDescription(int count, const QString& firstTime, const QString& lastTime);

// Puts the first frame's Make, Model, DateTimeOriginal, exposure time, f-number, ISO, focal
// length and lens into an encoded picture of that kind (JPEG, TIFF, PNG; other kinds are left as
// they are), with Software "Velunar VERSION" and MergeDescription. No Orientation tag is
// written: the pixels are as merged. bytes stay as they were when the first frame carries no
// capture tags and when anything fails; nothing thrown escapes. Safe on any thread.
void EmbedMergeTags(QByteArray& bytes, SaveKind kind, const MergedFrames& frames);
