#pragma once

#include "core/kernels.h"
#include "sky/sky_mask.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The pieces both ways of filling a frame's gaps share: where a frame's light is (its lit
// boxes), and how the copies of one box turned by the sub-steps of a turn are made and merged.
// FillFrame merges them into the frame itself; the night recorder keeps the boxes' pixels as
// the frames are merged and merges the copies into the result once the night's motion is known.
// Both find the same boxes and make the same copies, so the per-plane maximum they give is the
// same to the byte.

// A frame's lit boxes are found in bands of this many rows from its top; the spread a lit
// pixel must stand above is each band's own.
inline constexpr int kLitBandRows = 32;
// How far beyond its box a copy of it samples the frame, at most (in pixels, on every side):
// the pixels a box's copies are made of lie within the box grown by this.
inline constexpr int kBoxReach = 4;

// The bounding box [x0, x1) x [y0, y1) of the lit pixels of a run of lit tiles of one row of
// 8 x 8 tiles, joined with a box of the row of tiles below it whose light goes on from it (so
// at most two rows of tiles high).
struct LitBox {
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
};

// Storage FindLitBoxes reuses from band to band.
struct LitScratch {
    std::vector<std::uint8_t> tileMax;
    std::vector<std::uint8_t> tileMean;
    std::vector<std::uint32_t> sums;
};

// Appends to boxes the lit boxes of rows [y0, y0 + count) of a frame of width pixels a row,
// the row y0 at first, the next stride bytes on (4 bytes a pixel); y0 is a multiple of
// kLitBandRows and count at most kLitBandRows (fewer at the frame's end only). A pixel is lit
// when a colour byte stands more than the band's usual spread (the median over its 8 x 8 tiles
// of a tile's brightest colour byte above its mean) plus kFillLitMargin above its tile's mean.
// Boxes come by the row of tiles they begin in, top to bottom. With peaks, it also
// receives, for each 8 x 8 tile of the rows (row by row of tiles), the sums of its pixels' peak
// levels (the largest colour byte of each) over its four 4 x 4 quarters: top left, top right,
// bottom left, bottom right.
void FindLitBoxes(const std::uint8_t* first, std::size_t stride, int width, int y0, int count,
    LitScratch& scratch, std::vector<LitBox>& boxes, std::vector<std::uint16_t>* peaks = nullptr);

// The frame's pixels a box's copies are made of: rows of 4-byte pixels whose first pixel is
// column x0, row y at bits + ((y - y0) & rowMask) x stride (a ring of rows when rowMask is
// one less than a power of two; -1 for plain rows), holding the columns [x0, x1) and rows
// [y0, y1) of the frame's sky, the ground black. Samples outside the frame are black.
struct CopySource {
    const std::uint8_t* bits = nullptr;
    std::size_t stride = 0;
    int rowMask = -1;
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    const std::uint8_t* row(int y) const { return bits + std::size_t((y - y0) & rowMask) * stride; }
};

// The sky's runs of every row above the mask's sky bottom (an empty mask: every row whole).
struct SkyRows {
    int width = 0;
    int bottom = 0; // rows from here down hold no sky
    std::vector<std::size_t> rowStart; // spans[rowStart[y] .. rowStart[y + 1]) are row y's
    std::vector<std::pair<int, int>> spans; // (first column, length)

    void build(const SkyMask& mask, int width, int height);
    // Row y of the frame (width pixels) into out with its ground black.
    void skyOnly(int y, const std::uint8_t* row, std::uint8_t* out) const;
};

// The copies of a frame turned about (poleX, poleY) by angle x k / n for k = 1 .. n - 1,
// n = SubStepCount, in a frame of width x height.
class TurnedCopies {
public:
    TurnedCopies(double poleX, double poleY, double angle, int width, int height);
    // Whether there is any copy to make (n > 1).
    bool any() const { return !m_turns.empty(); }
    // How many rows a copy's pixel may lie from its source, at most.
    int reach() const { return m_reach; }

    // Merges with rows (and threshold) into the rows [rowFrom, rowTo) of target (row y at
    // target + y x targetStride) every copy's pixels whose samples reach box, on the sky's
    // runs, one copy after the other; line holds a row of the frame.
    void merge(const CopySource& source, const LitBox& box, const SkyRows& sky,
        std::uint8_t* target, std::size_t targetStride, RowMerge rows, int threshold, int rowFrom,
        int rowTo, std::uint8_t* line) const;

private:
    struct Turn {
        double forward[6];
        double inverse[6];
        double reciprocalX; // 1 / inverse[0], 1 / inverse[3]
        double reciprocalY;
    };
    int m_width;
    int m_height;
    int m_reach = 0;
    std::vector<Turn> m_turns;
};
