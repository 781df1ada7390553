#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "sky/sky_motion.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Which pixels of a night's frames are sky (filled along the stars' motion) and which are
// ground (kept as the plain merge has them).
class SkyMask {
public:
    SkyMask() = default;
    // width x height pixels of sky.
    SkyMask(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0; }
    bool isSky(int x, int y) const { return m_sky[index(x, y)] != 0; }
    void setSky(int x, int y, bool sky) { m_sky[index(x, y)] = sky ? 1 : 0; }
    // Whether any pixel is ground.
    bool hasGround() const;
    // The runs of sky pixels of row y, left to right: (first column, length).
    void skySpans(int y, std::vector<std::pair<int, int>>& spans) const;
    // The runs of ground pixels of row y.
    void groundSpans(int y, std::vector<std::pair<int, int>>& spans) const;
    // The first row holding no sky at all below every row that holds some (height when the
    // last row holds sky).
    int skyBottom() const;

    // The mask as a picture: white sky, black ground.
    ImageBuffer toPicture() const;
    // A picture read as a mask: sky where the peak level of a pixel is at least 128.
    static SkyMask fromPicture(const ImageBuffer& picture);

private:
    std::size_t index(int x, int y) const
    {
        return std::size_t(y) * std::size_t(m_width) + std::size_t(x);
    }
    void spans(int y, bool sky, std::vector<std::pair<int, int>>& out) const;

    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_sky;
};

// Reads a mask picture for frames of width x height: white (or light) sky, black ground. A
// picture of another size is refused ("the sky mask is 640 x 480, the frames are 800 x 600"),
// one that cannot be read with the loader's reason.
IoStatus LoadSkyMask(const QString& name, int width, int height, SkyMask& mask);

// Writes the mask as a picture (white sky, black ground), replacing a file of that name only
// once the new one is complete; the completed name comes back in name.
IoStatus SaveSkyMask(const SkyMask& mask, QString& name);

// What a night's frames tell of its ground, gathered on their reduced copies: where bright
// spots were seen, and how many times, and the darkest level each pixel took.
class GroundSurvey {
public:
    // Adds a frame's reduced copy and its spots (FindStars). Copies of another size than the
    // first are ignored.
    void add(const ReducedFrame& frame, const std::vector<std::uint8_t>& spots);
    // Adds everything another survey of the same size saw.
    void merge(const GroundSurvey& other);
    int frames() const { return m_frames; }

    // The ground of the night on frames of fullWidth x fullHeight: in every column, what lies
    // below the horizon, the first clear edge of the darkest levels below the lowest point any
    // moving spot (a star, not a hot pixel that stays put) reached. Columns without such an
    // edge are sky to the bottom, so a night without ground is all sky. The horizon errs
    // towards the sky: the pixels beside it are ground.
    SkyMask findGround(int fullWidth, int fullHeight) const;

private:
    int m_width = 0;
    int m_height = 0;
    int m_factor = 1;
    int m_frames = 0;
    std::vector<std::uint16_t> m_spotCount;
    std::vector<std::uint8_t> m_darkest;
};
