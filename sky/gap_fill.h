#pragma once

#include "core/image_buffer.h"
#include "core/kernels.h"
#include "sky/fill_copies.h"
#include "sky/sky_mask.h"
#include "sky/sky_motion.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ListPane;

// Trails without gaps: between two exposures the sky turns on while the camera rests, so each
// frame but the last is merged together with copies of itself turned part of the way to the
// next frame, on the sky only. For the max-type rules, merging the turned copies one after the
// other into the result gives the result of merging their merge, so a frame's copies are folded
// into the frame itself before the run merges it.

// The most sub-steps a turn is split into.
inline constexpr int kMaxSubSteps = 1024;

// How many equal sub-steps split a turn by angle about (poleX, poleY) so that no pixel of a
// width x height frame moves more than one pixel in one: the arc of the frame's corner farthest
// from the pole, rounded up; at least 1, at most kMaxSubSteps.
int SubStepCount(double angle, double poleX, double poleY, int width, int height);

// How far above its tile's mean level, beyond the sky's usual spread (the median over a
// band's tiles of a tile's brightest colour byte above its mean), a colour byte has to stand
// for its pixel to count as lit.
inline constexpr int kFillLitMargin = 12;

// Storage FillFrame reuses from frame to frame (a few rows of the frame, not a whole copy).
struct FillScratch {
    std::vector<std::uint8_t> ring; // the sky rows the box being turned samples
    std::vector<std::uint8_t> line; // one row of a copy
    LitScratch lit;
    std::vector<LitBox> boxes;
    SkyRows sky;
    std::vector<std::pair<int, int>> spans; // a row's runs of ground
};

// Merges into frame, on its sky pixels, its copies turned about (poleX, poleY) by
// angle x k / n for k = 1 .. n - 1 (n = SubStepCount), each made from the frame's sky alone
// (the ground and the outside black) with bilinear samples (warpAffine's, bit for bit), and
// merged with rows (a stacking rule's row rule, threshold for the thresholded one). Only lit
// light is turned: the frame's lit boxes (FindLitBoxes, in bands of kLitBandRows rows from the
// top, on the whole frame as read). A copy's pixel is made and merged wherever its samples reach
// a lit box, so there the result is exactly the merge of the whole copies; elsewhere a copy's
// bytes, made of unlit pixels alone, are no brighter than those pixels' tiles' mean plus the
// band's spread and margin, and the frame stays as it is. Works down the frame on the calling
// thread only. Ground pixels are left as they are. An empty mask is all sky. False, with the
// frame unchanged, when the mask has another size or memory runs out.
bool FillFrame(ImageBuffer& frame, const SkyMask& mask, double poleX, double poleY, double angle,
    RowMerge rows, int threshold, FillScratch& scratch);

// The per-pixel median (of each plane; the lower middle value for an even count) of the ground
// pixels of frames, row by row: three bytes (blue, green, red) per ground pixel of mask.
// A frame of another size than the mask is left out.
std::vector<std::uint8_t> MedianGround(
    const std::vector<const ImageBuffer*>& frames, const SkyMask& mask);

// What the run needs to know of a night before it fills the gaps.
struct GapFillSettings {
    MotionSettings motion; // a pole given by hand
    QString skyMaskFile; // empty: the ground is found from the night
    bool groundMedian = false; // the ground is the frames' per-pixel median, not the merge's
    // The most bytes the median's pass holds of the frames' ground at once; 0 picks 512 MiB.
    std::size_t medianBudget = 0;
};

struct GapFillPlan {
    int width = 0;
    int height = 0;
    // The list positions of the frames read, in list order; the motion's frame i is the
    // entry at positions[i].
    std::vector<int> positions;
    SkyMotion motion;
    SkyMask mask;
    bool maskFound = false; // found from the night rather than read from a file
    bool groundMedian = false;
    std::vector<std::uint8_t> medianGround; // MedianGround's bytes, with groundMedian
    int unread = 0; // active entries that could not be read
};

// Reads every active entry of list once, on all cores and reduced by SurveyFactor (a JPEG
// straight at a smaller scale; the frames' size is the first readable one's, frames of another size
// are passed over as unread), finds the stars on the reduced copies, fits the sky's motion and
// takes the sky mask (read from settings.skyMaskFile, or found from the night); with groundMedian,
// reads the frames again for the median of the ground (as many passes as the budget needs).
// progress(done, total), when given, is called on the calling thread as frames are read and stops
// the work when it returns false. False with a message in error when nothing could be read, the
// mask cannot be read or has another size, or the work was stopped.
bool PlanGapFill(const ListPane& list, const GapFillSettings& settings, GapFillPlan& plan,
    QString& error, const std::function<bool(int done, int total)>& progress = {});

// The frame filter of a run that fills the gaps with the rule rows (threshold for the
// thresholded rule): for the entry at a list position of the plan but the last, FillFrame with
// its turn to the next frame; with the plan's groundMedian, every frame of the plan's size then
// takes the median on the ground. Other frames are left as they are, and so is a frame that
// memory does not allow to fill. Safe to call from several threads at once (each call borrows
// a scratch space of its own).
std::function<void(int position, ImageBuffer& frame)> GapFillFilter(
    std::shared_ptr<const GapFillPlan> plan, RowMerge rows, int threshold);
