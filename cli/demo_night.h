#pragma once

#include <QString>

#include <utility>
#include <vector>

// Writes a synthetic night of JPEG frames night_0001.jpg ... into folder: a noisy sky with a
// glow towards the horizon, stars turning round a pole (each frame holds the arc its exposure
// sweeps, so the arcs of successive frames join), a few hot pixels, a plane's blinking streak
// over a few frames, one meteor and a dark foreground of hills and trees. Each frame is a
// 30-second exposure; with pauseSeconds the camera rests that long between two, while the sky
// turns on, so the arcs of successive frames are apart. Deterministic for the same arguments.
//
// With camera, the frames are written as a camera writes them: sensor noise of a few levels in
// every pixel and channel (independent per channel, as a sensor's is), at JPEG quality 92 with
// 4:2:0 chroma sampling. Such frames cost much more to decode and encode than the quiet demo
// night, which is what the benchmarks need.
struct DemoNightOutcome {
    int written = 0;
    // The files (or the folder) that could not be written with the system's reason, in frame
    // order.
    std::vector<std::pair<QString, QString>> unwritten;
};
DemoNightOutcome WriteDemoNight(const QString& folder, int frames, int width, int height,
    bool camera = false, double pauseSeconds = 0);
