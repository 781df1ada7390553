#pragma once

#include "core/image_buffer.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The sky's turn between the frames of a night, read from the stars: stars are found on a
// reduced copy of every frame, matched between consecutive frames, and the rotation that takes
// one frame's stars to the next's is fitted robustly. Every position is in full-frame pixels
// (x to the right, y down, pixel centres at whole numbers) whatever the reduction.

// A copy of a frame made smaller by a whole factor: each pixel is the mean of a factor x factor
// block of the frame's peak levels (the largest of red, green and blue). Columns and rows of the
// frame past the last whole block are left out.
struct ReducedFrame {
    int width = 0;
    int height = 0;
    int factor = 1;
    int fullWidth = 0;
    int fullHeight = 0;
    std::vector<std::uint8_t> grey; // width x height, row by row

    bool isEmpty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* row(int y) const
    {
        return grey.data() + std::size_t(y) * std::size_t(width);
    }
    // The full-frame position of a reduced position.
    double fullX(double x) const { return (x + 0.5) * factor - 0.5; }
    double fullY(double y) const { return (y + 0.5) * factor - 0.5; }
};

// The longer side of the reduced copies the night is read from.
inline constexpr int kReducedSide = 1600;

// The smallest whole factor that brings the frame's longer side to at most maxSide.
int ReductionFactor(int width, int height, int maxSide);

// The longer side of the reduced copies a night's survey before gap filling reads, at most.
inline constexpr int kSurveySide = 800;

// The reduction of a night's survey: ReductionFactor for kSurveySide, made 4 from 3 and a
// multiple of 8 from 5 on, so that a JPEG frame decodes straight at a scale that divides it
// (the entropy decoding, which no scale skips, is then most of the read).
int SurveyFactor(int width, int height);

// frame reduced by ReductionFactor(width, height, maxSide). An empty frame gives an empty copy.
ReducedFrame ReduceFrame(const ImageBuffer& frame, int maxSide = kReducedSide);
// frame reduced by factor (at least 1).
ReducedFrame ReduceFrameBy(const ImageBuffer& frame, int factor);

// Reads a JPEG file straight into its reduced copy (as ReduceFrame would make it of the whole
// frame: the factor for kReducedSide, or factorFor(width, height) when given), decoding it at a
// smaller scale where the factor allows: much faster than a whole decode. False for anything
// that is not a JPEG that decodes, and for a declared size beyond the picture limit.
bool ReadReducedJpeg(
    const QString& name, ReducedFrame& reduced, int (*factorFor)(int width, int height) = nullptr);

// A star: the centroid of its light above the background, and that light's sum.
struct SkyStar {
    double x = 0;
    double y = 0;
    double flux = 0;
};

// What a frame shows of the sky: its stars (brightest first, at most a few hundred) and, on the
// reduced copy, where any compact spot lies (1), stars cut by the frame's edge included.
struct FrameStars {
    std::vector<SkyStar> stars;
    std::vector<std::uint8_t> spots; // the reduced copy's size; 1 on a spot's pixels
};

// Finds the bright compact spots of a reduced frame: pixels well above the local background
// (a wide box mean) by the frame's own noise, grouped into connected spots; a spot too large
// or too long for a star or a short trail (the moon, a lit cloud, a plane's streak, the bright
// rim of the sky along a dark horizon) is neither a star nor a spot. A frame with no star (a
// cloud) gives none.
FrameStars FindStars(const ReducedFrame& frame);

// The turn from one frame to the next: a rotation by angle (radians; positive turns x towards
// y, clockwise on the screen) about the night's pole.
struct SkyTurn {
    double angle = 0;
    bool fitted = false; // false: the night's median angle stands in for it
    int matches = 0; // stars matched between the two frames
};

// The sky's motion over a night of frames.
struct SkyMotion {
    bool found = false; // at least one pair of frames could be fitted
    double poleX = 0;
    double poleY = 0;
    double medianAngle = 0;
    // turns[i]: from frame i to frame i + 1 (one fewer than the frames).
    std::vector<SkyTurn> turns;
};

struct MotionSettings {
    // A pole given by hand: only the angles are fitted.
    bool poleGiven = false;
    double poleX = 0;
    double poleY = 0;
    // The farthest a star may move from one frame to the next, in full-frame pixels; 0 picks a
    // twentieth of the frame's diagonal.
    double maxShift = 0;
    // How far a star's place may be off, in full-frame pixels; 0 picks one pixel of the
    // reduced copy (kReducedSide).
    double tolerance = 0;
};

// The turn between every two consecutive frames of a night (stars of each frame in order) in a
// frame of width x height, with one pole for the night: the pole given in settings, or the one
// fitted to all pairs at once (inside or outside the frame; far outside when the motion is
// nearly a shift). A pair with too few stars matched, or whose match does not fit the night's
// pole, takes the median angle of the pairs that fit. With no pair fitted, found is false and
// every angle is 0.
SkyMotion FitSkyMotion(const std::vector<std::vector<SkyStar>>& frames, int width, int height,
    const MotionSettings& settings);
