#pragma once

#include "core/image_buffer.h"
#include "core/kernels.h"
#include "sky/gap_fill.h"
#include "sky/sky_mask.h"
#include "sky/sky_motion.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ListPane;

// Gap filling that reads the night once. For the max-type rules the filled result is the plain
// merge with every frame's turned copies merged into it, and a copy is made of the frame's lit
// boxes alone. So the frames pass through record() band by band while the plain merge reads
// them (a run's band filter): it keeps each frame's reduced copy for the sky's motion and the
// ground, and the pixels about its lit boxes (a few hundred kilobytes a frame, in a temporary
// file, so memory stays flat however long the night). Once the merge is done, fill() fits the
// motion, takes the sky mask and merges the copies into the result, on all cores. For the
// per-plane maximum the result is FillFrame's run to the byte; the whole-pixel rules keep the
// brighter of two pixels as there, and may differ only where a copy and a later frame tie.
class NightFillRecorder {
public:
    // Records frames of width x height; bands of another width are passed over.
    NightFillRecorder(int width, int height);
    ~NightFillRecorder();
    NightFillRecorder(const NightFillRecorder&) = delete;
    NightFillRecorder& operator=(const NightFillRecorder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // The run's band filter: rows [firstRow, firstRow + rows) of the frame of the entry at
    // position (4 bytes a pixel, contiguous), left as they are. The bands of a frame come in
    // order from its top, on one thread at a time, and start at a multiple of kLitBandRows;
    // frames may be recorded on several threads at once. A band at row 0 starts the frame's
    // record afresh (a frame read again replaces what was kept of it).
    void record(int position, int firstRow, int rows, int width, const std::uint8_t* pixels);

    // After the merge, for the entries at positions (those merged, in merge order): fits the
    // sky's motion on their records (settings.motion), takes the mask (given, when not null
    // and not empty; else found from the night) and, when the motion is found, merges with
    // rows (threshold for the thresholded rule) every frame's copies but the last one's into
    // result, on its sky. plan receives the motion, the mask and the positions used (a merged
    // frame without a whole record is left out of them, and counted in plan.unread). False,
    // with the result as it was and a message in error, when nothing was recorded or the
    // records could not be kept or read back.
    bool fill(const std::vector<int>& positions, const MotionSettings& settings,
        const SkyMask* given, RowMerge rows, int threshold, ImageBuffer& result, GapFillPlan& plan,
        QString& error);

    // The size of the first of the list's active entries whose header declares one (no pixel
    // is decoded); false when none does.
    static bool FirstFrameSize(const ListPane& list, int& width, int& height);

private:
    struct Recording;
    struct Kept {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::vector<SkyStar> stars;
    };

    void finishFrame(int position, Recording& frame);
    bool keep(int position, const std::vector<std::uint8_t>& header,
        const std::vector<std::uint8_t>& pixels, std::vector<SkyStar> stars);

    const int m_width;
    const int m_height;
    const int m_factor; // the survey's reduction
    int m_file = -1; // the records, one after the other
    std::mutex m_mutex;
    std::uint64_t m_end = 0;
    QString m_failure; // why a record could not be kept
    std::map<int, std::unique_ptr<Recording>> m_reading;
    std::vector<std::unique_ptr<Recording>> m_spare; // recordings done with, for the next frames
    std::map<int, Kept> m_kept;
    GroundSurvey m_survey;
};
