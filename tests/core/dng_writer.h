#pragma once

#include "core/image_buffer.h"

#include <QString>

// What the DNG writer puts beside the mosaic.
struct DngTags {
    const char* make = "Velunar Test";
    const char* model = "Mosaic 1";
    const char* dateTime = nullptr; // "YYYY:MM:DD HH:MM:SS" as IFD0's DateTime, or none
    int orientation = 1; // TIFF orientation, 1 = as stored
};

// Writes scene (its B, G, R bytes) as an uncompressed 16-bit DNG behind an RGGB Bayer mosaic:
// each photosite keeps its own colour of the scene, scaled to a 12-bit white level, with an
// identity colour matrix and a neutral white balance. scene's width and height must be even.
// False when the file cannot be written.
bool WriteDng(const QString& path, const ImageBuffer& scene, const DngTags& tags = {});

// A scene of width x height with a known colour pattern: eight vertical bars of saturated and
// grey colours, darkened from top to bottom, with a small bright square near the top left.
ImageBuffer DngTestScene(int width, int height, int seed = 0);
