#pragma once

#include <QString>

// Writes a synthetic night of JPEG frames night_0001.jpg ... into folder: a dark noisy sky,
// stars turning round a pole, a dark foreground. Deterministic for the same arguments.
// Returns the number of frames written.
int WriteDemoNight(const QString& folder, int frames, int width, int height);
