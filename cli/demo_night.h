#pragma once

#include <QString>

// Writes a synthetic night of JPEG frames night_0001.jpg ... into folder: a noisy sky with a
// glow towards the horizon, stars turning round a pole (each frame holds the arc its exposure
// sweeps, so the arcs of successive frames join), a few hot pixels, a plane's blinking streak
// over a few frames, one meteor and a dark foreground of hills and trees. Deterministic for
// the same arguments.
// Returns the number of frames written.
int WriteDemoNight(const QString& folder, int frames, int width, int height);
