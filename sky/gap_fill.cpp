/*
 * Fills the sky of single frames with turned copies of their own lit pixels and can replace their
 * ground with a median taken over the list's frames. PlanGapFill surveys the active entries on
 * several threads, fits one motion to their stars, loads or finds the ground mask and, when asked,
 * gathers the median in as many passes as a memory budget demands. The finished plan is then
 * shared by the function GapFillFilter returns, which runs FillFrame and afterwards writes the
 * ground. Median bytes are stored in the order the mask's ground spans are walked, so the code
 * that gathers them and the code that puts them back must walk the mask alike.
 */
#include "sky/gap_fill.h"

#include "core/parallel.h"
#include "core/picture_file.h"
#include "lists/list_pane.h"
#include "process/frame_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// 512 MiB of samples, used when the settings give no budget. At 100 frames a pixel takes 300
// bytes, so one pass holds about 1.79 million ground pixels.
constexpr std::size_t kDefaultMedianBudget = std::size_t(512) << 20;

// The positions of a mask's ground pixels (y x width + x), row by row.
std::vector<std::size_t> groundPixels(const SkyMask& mask)
{
    std::vector<std::size_t> pixels;
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < mask.height(); ++y) {
        mask.groundSpans(y, spans);
        for (const auto& [x0, length] : spans)
            for (int x = x0; x < x0 + length; ++x)
                pixels.push_back(std::size_t(y) * std::size_t(mask.width()) + std::size_t(x));
    }
    return pixels;
}

// Gathers the planes of a run of ground pixels from frame after frame, then takes their medians.
class MedianGatherer {
public:
    // Keeps a reference to pixels, which must outlive the gatherer, and reserves count x 3 x
    // frames bytes at once.
    MedianGatherer(const std::vector<std::size_t>& pixels, std::size_t first, std::size_t count,
        std::size_t frames)
        : m_pixels(pixels)
        , m_first(first)
        , m_count(count)
        , m_frames(frames)
        , m_values(count * 3 * frames)
    {
    }

    // Keeps the samples of one plane of one pixel side by side, so finish() can select within them
    // in place. With 10 frames, plane 1 of pixel 2 in the fifth frame (m_taken 4) goes to (2 x 3 +
    // 1) x 10 + 4 = 74. The frame's size is not checked here: callers must pass frames of the
    // mask's size, as the pixel positions index straight into its bits.
    void add(const ImageBuffer& frame)
    {
        // A frame beyond the reserved number would write into the next plane's samples.
        if (m_taken >= m_frames) return;
        const std::uint8_t* bits = frame.bits();
        for (std::size_t j = 0; j < m_count; ++j) {
            const std::uint8_t* p = bits + 4 * m_pixels[m_first + j];
            for (std::size_t c = 0; c < 3; ++c)
                m_values[(j * 3 + c) * m_frames + m_taken] = p[c];
        }
        ++m_taken;
    }

    // Writes the medians of the run into out at its place (three bytes a pixel).
    void finish(std::vector<std::uint8_t>& out)
    {
        // With no frame taken, out keeps what the caller put there, which is zeros for both
        // callers.
        if (m_taken == 0) return;
        // The lower median: of 5 samples the third smallest, of 4 the second. The result is thus a
        // value that some frame really had. Slots reserved for frames that were not added lie past
        // m_taken and stay out of the selection.
        const std::size_t mid = (m_taken - 1) / 2;
        for (std::size_t k = 0; k < m_count * 3; ++k) {
            const auto first = m_values.begin() + std::ptrdiff_t(k * m_frames);
            std::nth_element(first, first + std::ptrdiff_t(mid), first + std::ptrdiff_t(m_taken));
            out[m_first * 3 + k] = first[std::ptrdiff_t(mid)];
        }
    }

private:
    const std::vector<std::size_t>& m_pixels;
    std::size_t m_first;
    std::size_t m_count;
    std::size_t m_frames;
    std::size_t m_taken = 0;
    std::vector<std::uint8_t> m_values;
};

bool sameSize(const ImageBuffer& frame, int width, int height)
{
    return frame.width() == width && frame.height() == height;
}

// Reads median front to back while walking the same spans as groundPixels(), so k needs no lookup.
// The fourth byte of each pixel is left alone, and a median that is too short ends the writing
// early instead of being read past its end.
void putMedianGround(ImageBuffer& frame, const SkyMask& mask,
    const std::vector<std::uint8_t>& median, std::vector<std::pair<int, int>>& spans)
{
    std::size_t k = 0;
    for (int y = 0; y < mask.height(); ++y) {
        mask.groundSpans(y, spans);
        std::uint8_t* row = frame.row(y);
        for (const auto& [x0, length] : spans)
            for (int x = x0; x < x0 + length && k + 3 <= median.size(); ++x, k += 3)
                std::memcpy(row + 4 * x, median.data() + k, 3);
    }
}

// What the first pass learns of one frame.
struct FrameSurvey {
    // Stays false for an entry that could not be read or whose reduced copy is empty.
    bool read = false;
    int width = 0;
    int height = 0;
    std::vector<SkyStar> stars;
};

// Reads the active entries on all cores, each once at reduced size (JPEG files straight at a
// smaller scale, others whole, two at a time), and finds their stars. The frames' size is the
// first readable entry's; the positions, stars and ground survey of the frames of that size
// come back in list order. progress(done) is called on this thread and stops the pass when it
// returns false.
bool surveyFrames(const ListPane& list, const std::vector<int>& active, GapFillPlan& plan,
    std::vector<std::vector<SkyStar>>& stars, GroundSurvey& survey,
    const std::function<bool(int)>& progress)
{
    // A worker writes only to the element whose index it claimed, so these need no lock; they are
    // read after the threads are joined.
    std::vector<FrameSurvey> frames(active.size());
    // Copied before the threads start, so the workers do not touch the list.
    std::vector<QString> names;
    names.reserve(active.size());
    for (const int p : active)
        names.push_back(list.entry(p).fileName);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    int done = 0;
    // Whole frames being loaded at the moment, guarded by mutex like the counters around it.
    int wholeInUse = 0;
    bool stopping = false;
    bool failed = false;
    // Each thread's survey of each size of frame it met.
    std::vector<std::map<std::pair<int, int>, GroundSurvey>> surveys(
        std::size_t(std::max(1, std::min(UsableCores(), int(active.size())))));
    const auto work = [&](std::size_t worker) {
        try {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard lock(mutex);
                    if (stopping || next >= frames.size()) return;
                    i = next++;
                }
                ReducedFrame reduced;
                bool read = ReadReducedJpeg(names[i], reduced, &SurveyFactor);
                // Reached by any file the reduced reader did not take, so a JPEG it fails on gets
                // a second try here.
                if (!read) {
                    {
                        std::unique_lock lock(mutex);
                        // Holds whole-frame loads to two at a time to bound memory. If a load
                        // throws, the count stays raised, but the catch below sets stopping and
                        // waiting threads leave on that.
                        changed.wait(lock, [&] { return stopping || wholeInUse < 2; });
                        if (stopping) return;
                        ++wholeInUse;
                    }
                    ImageBuffer frame;
                    read = LoadPicture(frame, names[i]).ok;
                    if (read)
                        reduced = ReduceFrameBy(frame, SurveyFactor(frame.width(), frame.height()));
                    std::lock_guard lock(mutex);
                    --wholeInUse;
                }
                FrameSurvey& f = frames[i];
                if (read && !reduced.isEmpty()) {
                    FrameStars found = FindStars(reduced);
                    // Kept by full size because the size that counts is not known until the whole
                    // list has been read.
                    surveys[worker][{ reduced.fullWidth, reduced.fullHeight }].add(
                        reduced, found.spots);
                    f.stars = std::move(found.stars);
                    f.width = reduced.fullWidth;
                    f.height = reduced.fullHeight;
                    f.read = true;
                }
                {
                    std::lock_guard lock(mutex);
                    // Unreadable frames count as well; otherwise done would never reach the number
                    // of frames and the loop below would not end.
                    ++done;
                }
                changed.notify_all();
            }
        } catch (...) {
            // An exception leaving a thread would end the program, so it is turned into a flag and
            // raised again on the calling thread after the join.
            std::lock_guard lock(mutex);
            failed = stopping = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < surveys.size(); ++t) {
        try {
            threads.emplace_back(work, t);
        } catch (const std::system_error&) {
            if (threads.empty()) throw;
            break; // the threads that could be had do the work
        }
    }
    bool stopped = false;
    int shown = 0;
    for (;;) {
        int now;
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(100),
                [&] { return stopping || done == int(frames.size()) || done != shown; });
            now = done;
            if (stopping || now == int(frames.size())) {
                stopping = true;
            }
        }
        // Calls progress once for each number even when several frames finished between two wakes:
        // with shown 3 and now 6 it reports 4, 5 and 6. The mutex is not held here, so a slow
        // callback does not hold up the workers.
        for (; shown < now && !stopped; ++shown)
            stopped = !progress(shown + 1);
        if (stopped) {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        std::lock_guard lock(mutex);
        if (stopping) break;
    }
    for (std::thread& t : threads)
        t.join();
    // Whatever a worker threw, the caller sees it as running out of memory.
    if (failed) throw std::bad_alloc();
    if (stopped || done < int(frames.size())) return false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FrameSurvey& f = frames[i];
        // Goes by list order, not by which thread finished first, so the chosen size does not
        // depend on timing.
        if (f.read && plan.positions.empty()) {
            plan.width = f.width;
            plan.height = f.height;
        }
        // A frame of another size counts as unread, although it was decoded.
        if (!f.read || f.width != plan.width || f.height != plan.height) {
            ++plan.unread;
            continue;
        }
        // positions and stars grow together, so one index serves both. Since active is ascending,
        // positions is too, which the binary search in GapFillFilter relies on.
        plan.positions.push_back(active[i]);
        stars.push_back(std::move(f.stars));
    }
    for (auto& mine : surveys) {
        const auto at = mine.find({ plan.width, plan.height });
        if (at != mine.end()) survey.merge(at->second);
    }
    return true;
}

} // namespace

// Gives the number of steps that keeps the frame's farthest corner from moving more than about a
// pixel per step, up to kMaxSubSteps. For a 4001 x 3001 frame with the pole at (0, 0), that corner
// is 5000 pixels away; an angle of 0.002 sweeps an arc of 10 pixels, hence 10 steps.
int SubStepCount(double angle, double poleX, double poleY, int width, int height)
{
    if (width <= 0 || height <= 0 || !std::isfinite(angle) || !std::isfinite(poleX)
        || !std::isfinite(poleY))
        return 1;
    double farthest = 0;
    for (const double x : { 0.0, double(width - 1) })
        for (const double y : { 0.0, double(height - 1) })
            farthest = std::max(farthest, std::hypot(x - poleX, y - poleY));
    const double arc = std::abs(angle) * farthest;
    // Written as a negation so that NaN, as from a zero angle times an infinite distance, also
    // gives 1.
    if (!(arc > 1.0)) return 1;
    // The small subtraction keeps rounding error from adding a step to an arc that is a whole
    // number. The cap is applied before the conversion, because a double too large for int must
    // not be converted.
    return int(std::min(std::ceil(arc - 1e-9), double(kMaxSubSteps)));
}

// Returns true with the frame unchanged when there is nothing to do, that is, when the turn yields
// no copies or the mask leaves no sky. False means an empty frame, no merge rule, a mask of
// another size or an exception. An empty mask is accepted.
bool FillFrame(ImageBuffer& frame, const SkyMask& mask, double poleX, double poleY, double angle,
    RowMerge rows, int threshold, FillScratch& scratch)
{
    const int w = frame.width(), h = frame.height();
    if (frame.isEmpty() || !rows) return false;
    if (!mask.isEmpty() && (mask.width() != w || mask.height() != h)) return false;
    try {
        const TurnedCopies copies(poleX, poleY, angle, w, h);
        if (!copies.any()) return true;
        scratch.sky.build(mask, w, h);
        const int bottom = scratch.sky.bottom;
        if (bottom <= 0) return true;
        // The frame's light is found before any copy is merged into it.
        scratch.boxes.clear();
        for (int y = 0; y < h; y += kLitBandRows)
            FindLitBoxes(frame.row(y), frame.stride(), w, y, std::min(kLitBandRows, h - y),
                scratch.lit, scratch.boxes);

        // The copies are made of the frame's sky as it was: a ring of a power of two rows
        // holds the rows a box's copies sample, each taken from the frame before any copy
        // reaches it.
        const std::size_t stride = frame.stride();
        const int reach = copies.reach();
        // A power of two lets row & (ringRows - 1) find the slot: if 100 rows are needed the ring
        // has 128, and row 130 reuses slot 2.
        int ringRows = 1;
        while (ringRows < reach + 2 * kLitBandRows)
            ringRows *= 2;
        scratch.ring.resize(std::size_t(ringRows) * stride);
        scratch.line.resize(stride);
        const CopySource ring { scratch.ring.data(), stride, ringRows - 1, 0, w, 0, bottom };
        int loaded = 0;
        for (const LitBox& box : scratch.boxes) {
            // Copies of a box below the sky sample nothing but black.
            if (box.y0 - kBoxReach >= bottom) continue;
            // Exclusive end of the rows to load before this box is merged. With y1 100 and a reach
            // of 40, rows up to 141 are in the ring first. loaded only moves forward, so no row is
            // taken a second time after copies were merged over it.
            const int need = std::min(bottom, box.y1 + reach + 2);
            for (; loaded < need; ++loaded)
                scratch.sky.skyOnly(loaded, frame.row(loaded),
                    scratch.ring.data() + std::size_t(loaded & (ringRows - 1)) * stride);
            copies.merge(ring, box, scratch.sky, frame.bits(), stride, rows, threshold, 0, h,
                scratch.line.data());
        }
    } catch (const std::exception&) {
        return false; // out of memory
    }
    return true;
}

// Does it all in one pass, holding three bytes per ground pixel and frame. Null frames and frames
// of another size are skipped; if none is left, the result is all zeros.
std::vector<std::uint8_t> MedianGround(
    const std::vector<const ImageBuffer*>& frames, const SkyMask& mask)
{
    const std::vector<std::size_t> pixels = groundPixels(mask);
    std::vector<std::uint8_t> out(pixels.size() * 3, 0);
    MedianGatherer gatherer(pixels, 0, pixels.size(), frames.size());
    for (const ImageBuffer* frame : frames)
        if (frame && sameSize(*frame, mask.width(), mask.height())) gatherer.add(*frame);
    gatherer.finish(out);
    return out;
}

// Works in a fixed order, as each step needs the one before: the survey sets the frame size, which
// the motion, the mask and the median then use. Failing to find a motion is not an error here; the
// filter checks motion.found itself. When this returns false, plan may be partly filled in.
bool PlanGapFill(const ListPane& list, const GapFillSettings& settings, GapFillPlan& plan,
    QString& error, const std::function<bool(int done, int total)>& progress)
{
    plan = GapFillPlan();
    std::vector<int> active;
    for (int p = 0; p < list.count(); ++p)
        if (list.isActive(p)) active.push_back(p);
    int total = int(active.size());
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress && !progress(done, total)) {
            error = QStringLiteral("stopped");
            return false;
        }
        return true;
    };
    try {
        std::vector<std::vector<SkyStar>> stars;
        GroundSurvey survey;
        if (!surveyFrames(list, active, plan, stars, survey, [&](int done) {
                if (!progress || progress(done, total)) return true;
                error = QStringLiteral("stopped");
                return false;
            }))
            return false;
        // The survey reported its own progress, so the count is brought level before step()
        // carries on from it.
        done = int(active.size());
        if (plan.positions.empty()) {
            error = QStringLiteral("no frame could be read");
            return false;
        }
        // Stars are placed to about a pixel of the survey's reduced copies.
        MotionSettings motion = settings.motion;
        // One reduced pixel spans this many full-size ones, so the default tolerance equals one
        // pixel of the reduced copies.
        if (motion.tolerance <= 0) motion.tolerance = SurveyFactor(plan.width, plan.height);
        plan.motion = FitSkyMotion(stars, plan.width, plan.height, motion);
        if (!settings.skyMaskFile.isEmpty()) {
            const IoStatus read
                = LoadSkyMask(settings.skyMaskFile, plan.width, plan.height, plan.mask);
            if (!read) {
                error = QStringLiteral("%1: %2").arg(settings.skyMaskFile, read.message);
                return false;
            }
        } else {
            plan.mask = survey.findGround(plan.width, plan.height);
            plan.maskFound = true;
        }

        if (!settings.groundMedian || !plan.mask.hasGround()) return true;
        plan.groundMedian = true;
        const std::vector<std::size_t> pixels = groundPixels(plan.mask);
        const std::size_t frames = plan.positions.size();
        const std::size_t budget
            = settings.medianBudget > 0 ? settings.medianBudget : kDefaultMedianBudget;
        // Ground pixels per pass. With 512 MiB and 200 frames a pixel takes 600 bytes, so a pass
        // holds 894,784 of them, and 5 million ground pixels need 6 passes. The minimum of 1
        // matters when the budget is below 3 x frames: a chunk of 0 would divide by zero on the
        // next line.
        const std::size_t chunk = std::max<std::size_t>(1, budget / (3 * frames));
        const std::size_t passes = (pixels.size() + chunk - 1) / chunk;
        // The total grows only now, because the number of passes depends on the mask. The cap
        // keeps the added count within int.
        total += int(std::min<std::size_t>(passes * frames, std::size_t(1) << 30));
        plan.medianGround.assign(pixels.size() * 3, 0);
        // A list made of the frames read, so that a pass reads nothing else.
        ListPane read;
        for (const int p : plan.positions)
            read.append(list.entry(p).fileName);
        for (std::size_t first = 0; first < pixels.size(); first += chunk) {
            const std::size_t count = std::min(chunk, pixels.size() - first);
            MedianGatherer gatherer(pixels, first, count, frames);
            FrameSource source;
            ImageBuffer frame;
            for (int i = 0; i < read.count(); ++i) {
                // A frame that fails to load in this pass just adds no sample, so the medians of
                // this run rest on fewer frames. It still counts as a step.
                if (source.load(read, i, frame) && sameSize(frame, plan.width, plan.height))
                    gatherer.add(frame);
                if (!step()) return false;
            }
            gatherer.finish(plan.medianGround);
        }
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("out of memory");
        return false;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}

std::function<void(int position, ImageBuffer& frame)> GapFillFilter(
    std::shared_ptr<const GapFillPlan> plan, RowMerge rows, int threshold)
{
    // Frames are filled on several threads at once: each call borrows a scratch space of its
    // own from the pool and gives it back, so the copies' storage is reused from frame to frame.
    struct ScratchPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<FillScratch>> free;
    };
    // Held by shared pointer because std::function copies its callable, and a mutex cannot be
    // copied; copies of the filter thus share one pool.
    auto pool = std::make_shared<ScratchPool>();
    return [plan = std::move(plan), pool, rows, threshold](int position, ImageBuffer& frame) {
        if (!sameSize(frame, plan->width, plan->height)) return;
        std::unique_ptr<FillScratch> scratch;
        {
            std::lock_guard lock(pool->mutex);
            if (!pool->free.empty()) {
                scratch = std::move(pool->free.back());
                pool->free.pop_back();
            }
        }
        // Made outside the lock, and only when the pool is empty, so there are never more scratch
        // spaces than calls that ran at once.
        if (!scratch) scratch = std::make_unique<FillScratch>();
        // Turns the list position into an index into turns. With positions {0, 2, 5}, position 5
        // gives index 2, while position 3 also lands on 5, fails the comparison and gets no sky
        // fill.
        const auto at = std::lower_bound(plan->positions.begin(), plan->positions.end(), position);
        if (at != plan->positions.end() && *at == position && plan->motion.found) {
            const std::size_t index = std::size_t(at - plan->positions.begin());
            if (index < plan->motion.turns.size())
                (void)FillFrame(frame, plan->mask, plan->motion.poleX, plan->motion.poleY,
                    plan->motion.turns[index].angle, rows, threshold, *scratch);
        }
        // Comes after the sky fill, so lit boxes are searched in the frame's own ground and not in
        // the median. It also applies to frames without a turn or when no motion was found.
        if (plan->groundMedian)
            putMedianGround(frame, plan->mask, plan->medianGround, scratch->spans);
        std::lock_guard lock(pool->mutex);
        pool->free.push_back(std::move(scratch));
    };
}
