#pragma once

#include "core/image_buffer.h"

#include <functional>
#include <vector>

// Small synthetic nights for the streak tests: a sky brighter towards the bottom, noise, stars
// that drift a little from frame to frame and hot pixels at fixed places. Deterministic for the
// same seed.
struct SkyNight {
    int width = 160;
    int height = 120;
    int frames = 5;
    unsigned seed = 1;
    double driftX = 0.7; // star motion per frame, pixels
    double driftY = 0.3;
    int starCount = 25;
};

struct SkyPoint {
    double x;
    double y;
};

// Adds a soft straight line from a to b to a frame: level (per channel, blue, green, red) times
// shade(t) for t from 0 at a to 1 at b, spread across it as a Gaussian of sigma pixels.
void DrawLine(ImageBuffer& frame, SkyPoint a, SkyPoint b, const double (&level)[3], double sigma,
    const std::function<double(double t)>& shade = {});

// A plane's streak from a to b: a faint trace (trace, traceSigma) under its lights (flash,
// flashSigma), which are lit for lit pixels of every period pixels along the line.
struct PlaneLights {
    double trace[3];
    double traceSigma;
    double flash[3];
    double flashSigma;
    double period;
    double lit;
};
void DrawPlane(ImageBuffer& frame, SkyPoint a, SkyPoint b, const PlaneLights& plane);

// The frames of a night; extra(k, frame) draws what a test puts into frame k.
std::vector<ImageBuffer> MakeSkyNight(
    const SkyNight& night, const std::function<void(int k, ImageBuffer& frame)>& extra = {});
