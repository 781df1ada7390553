#pragma once

#include "sky/streaks.h"

#include <QString>

#include <utility>
#include <vector>

// What SaveMeteorGallery wrote.
struct GalleryReport {
    int meteors = 0; // meteors among the streaks given
    int written = 0; // files written, the table included
    // Files that could not be written (or frames that could not be read), with the reason.
    std::vector<std::pair<QString, QString>> unwritten;
};

// Writes, for every meteor among streaks (each with the file name of its frame), a crop around
// it ("meteor_001_crop.jpg") and its whole frame ("meteor_001_frame.jpg") into folder, made if
// missing, and beside them "meteors.csv": one row per meteor with its number, frame, capture
// time (the frame file's modification time, ISO 8601 UTC, empty when unknown), end points,
// length and brightness. Every file replaces an older one of its name only once complete.
GalleryReport SaveMeteorGallery(const std::vector<Streak>& streaks, const QString& folder);

// The crop SaveMeteorGallery takes round a streak in a frame of width x height: its end points'
// box widened by a margin (a quarter of its length, at least 16 pixels), inside the frame.
struct CropBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
CropBox MeteorCrop(const Streak& streak, int width, int height);
