#include "core/jpeg_codec.h"
#include "core/picture_file.h"
#include "lists/merged_frames.h"
#include "process/merge_rules.h"
#include "process/stack_run.h"
#include "sky/fill_recorder.h"
#include "sky/gap_fill.h"
#include "sky/turning_night.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace {

int peakAt(const ImageBuffer& picture, int x, int y)
{
    const std::uint8_t* p = picture.row(y) + 4 * x;
    return std::max({ p[0], p[1], p[2] });
}

// A night written as files, stacked plainly and with its gaps filled.
class GapFillNight {
public:
    QTemporaryDir dir;
    TurningNight night;
    MainState state;
    ScriptedHost host;
    std::vector<ImageBuffer> frames;

    void write()
    {
        night.plan();
        state.left = ListPane();
        frames.clear();
        for (int k = 0; k < night.frames; ++k) {
            frames.push_back(night.frame(k));
            state.left.append(WritePng(dir, QStringLiteral("f%1.png").arg(k), frames.back()));
        }
    }

    // With bands set, the frames also pass through it before they are filled.
    ImageBuffer stack(const MergeRule& rule, std::shared_ptr<const GapFillPlan> plan = {},
        bool mergeAhead = false, std::function<void(int, int, int, int, std::uint8_t*)> bands = {})
    {
        host = ScriptedHost();
        host.mergeAhead = mergeAhead;
        host.saveNames << dir.filePath(QStringLiteral("out.png"));
        RunOptions options = OptionsFor(rule.kernel);
        options.rule = &rule;
        options.bandFilter = std::move(bands);
        if (plan) options.frameFilter = GapFillFilter(plan, rule.rows, state.threshold);
        const RunReport report = StackRun(state, host, std::move(options));
        EXPECT_EQ(report.errors, 0);
        EXPECT_EQ(report.merged, night.frames);
        return state.result;
    }

    std::shared_ptr<GapFillPlan> plan(const GapFillSettings& settings = {})
    {
        auto made = std::make_shared<GapFillPlan>();
        QString error;
        EXPECT_TRUE(PlanGapFill(state.left, settings, *made, error)) << error.toStdString();
        return made;
    }

    // Whether the whole arc of star s, from the first exposure's start to the last one's end,
    // stays at least margin pixels inside the frame and above the ground.
    bool clear(const TurningNight::Star& s, double margin) const
    {
        const double end = night.turn * (night.frames - 1 + night.exposed);
        const double step = std::abs(night.turn);
        for (double t = std::min(0.0, end) - step; t <= std::max(0.0, end) + step;
             t += 0.2 / s.radius) {
            const double x = night.starX(s, t), y = night.starY(s, t);
            if (x < margin || y < margin || x > night.width - margin || y > night.height - margin)
                return false;
            if (night.isGround(int(x), int(y + margin))) return false;
        }
        return true;
    }

    // The part of the points along star s from turn t0 to t1 (radians) whose nearest pixel
    // is lit in picture.
    double litPart(
        const ImageBuffer& picture, const TurningNight::Star& s, double t0, double t1) const
    {
        int lit = 0, all = 0;
        for (double t = t0; t <= t1; t += 0.25 / s.radius, ++all) {
            const int x = int(std::lround(night.starX(s, t)));
            const int y = int(std::lround(night.starY(s, t)));
            if (peakAt(picture, x, y) > TurningNight::kSky + s.level / 3) ++lit;
        }
        return all ? double(lit) / all : 0;
    }
};

struct NightCase {
    const char* name;
    double poleX;
    double poleY;
    double turn;
    bool ground;
    const char* mode;
};

class GapFillTest : public testing::TestWithParam<NightCase> { };

TEST_P(GapFillTest, ClosesTheGapsOfTheSkyAndKeepsTheGround)
{
    const NightCase& c = GetParam();
    GapFillNight n;
    n.night.poleX = c.poleX;
    n.night.poleY = c.poleY;
    n.night.turn = c.turn;
    n.night.ground = c.ground;
    n.night.width = 400;
    n.night.height = 300;
    n.night.exposed = 0.5;
    n.night.starCount = 110;
    n.write();
    const MergeRule& rule = *MergeRuleNamed(QString::fromLatin1(c.mode));
    const ImageBuffer plain = n.stack(rule);
    const std::shared_ptr<GapFillPlan> plan = n.plan();
    ASSERT_TRUE(plan->motion.found);
    EXPECT_EQ(plan->mask.hasGround(), c.ground);
    const ImageBuffer filled = n.stack(rule, plan);

    const TurningNight& night = n.night;
    const double end = night.turn * (night.frames - 1 + night.exposed);
    int chosen = 0;
    for (const TurningNight::Star& s : night.stars) {
        // Bright stars whose arc lies in the sky, away from the frame's edges and from others.
        const double gap = s.radius * std::abs(night.turn) * (1 - night.exposed);
        if (s.level < 100 || gap < 5 || !n.clear(s, 6)) continue;
        bool alone = true;
        for (const TurningNight::Star& o : night.stars)
            if (&o != &s && std::abs(o.radius - s.radius) < 3.5
                && std::abs(std::remainder(o.angle - s.angle, 6.283185307179586))
                    < std::abs(end) + std::abs(night.turn) + 4 / s.radius)
                alone = false;
        if (!alone) continue;
        ++chosen;
        const double step = std::abs(night.turn);
        const double first = std::min(0.0, end), last = std::max(0.0, end);
        EXPECT_LT(n.litPart(plain, s, first, last), 0.85) << "the plain stack shows gaps";
        EXPECT_GT(n.litPart(filled, s, first, last), 0.97) << "star at " << s.radius;
        // Nothing grows past the last frame's end, nor before the first frame's start.
        const double beyond = 2.5 / s.radius;
        EXPECT_LT(n.litPart(filled, s, last + beyond, last + step), 0.02);
        EXPECT_LT(n.litPart(filled, s, first - step, first - beyond), 0.02);
    }
    EXPECT_GE(chosen, 2);

    // The ground is exactly the plain merge's.
    int ground = 0;
    for (int y = 0; y < night.height; ++y)
        for (int x = 0; x < night.width; ++x)
            if (night.isGround(x, y)) {
                ++ground;
                ASSERT_EQ(PixelAt(filled, x, y).r, PixelAt(plain, x, y).r) << x << ", " << y;
                ASSERT_EQ(PixelAt(filled, x, y).g, PixelAt(plain, x, y).g) << x << ", " << y;
            }
    EXPECT_EQ(ground > 0, c.ground);
}

INSTANTIATE_TEST_SUITE_P(Nights, GapFillTest,
    testing::Values(NightCase { "poleInside", 150, 90, 0.08, false, "max" },
        NightCase { "poleInsideWithGround", 200, 70, 0.08, true, "max" },
        NightCase { "poleFarAbove", 160, -2500, 0.004, false, "max" },
        NightCase { "poleFarAboveWithGround", 160, -2500, -0.004, true, "max" },
        NightCase { "maxLum", 150, 60, -0.08, true, "maxlum" },
        NightCase { "maxThreshold", 150, 90, 0.08, false, "maxthreshold" }),
    [](const testing::TestParamInfo<NightCase>& info) { return info.param.name; });

TEST(GapFill, HotPixelsInTheSkyAreNotTakenForTheGround)
{
    GapFillNight n;
    n.night.ground = true;
    n.night.poleX = 200;
    n.night.poleY = 70;
    n.night.turn = 0.08;
    n.night.width = 400;
    n.night.height = 300;
    n.night.starCount = 40;
    // Hot pixels in the sky, some in columns where no star goes lower than they are.
    for (int x = 20; x < n.night.width - 20; x += 11)
        n.night.hotPixels.emplace_back(x, n.night.horizonAt(x) * (1 + x % 3) / 4);
    n.write();
    const std::shared_ptr<GapFillPlan> plan = n.plan();
    ASSERT_TRUE(plan->mask.hasGround());
    // The found horizon errs towards the sky by a few pixels round the ground's outline (the
    // tree's top is ground in the columns beside it too); a hot pixel's mark is far above it.
    for (int x = 0; x < n.night.width; ++x) {
        int top = n.night.height;
        for (int k = std::max(0, x - 3); k <= std::min(n.night.width - 1, x + 3); ++k)
            top = std::min(top, n.night.horizonAt(k));
        for (int y = 0; y < top - 6; ++y)
            ASSERT_TRUE(plan->mask.isSky(x, y)) << "ground found at " << x << ", " << y;
    }
}

TEST(GapFill, SubStepsKeepEveryPixelWithinAPixelOfArc)
{
    // Frame 101 x 101 with the pole at a corner: the farthest corner is 141.4 pixels away.
    EXPECT_EQ(SubStepCount(0.05, 0, 0, 101, 101), 8); // 7.07 pixels of arc
    EXPECT_EQ(SubStepCount(-0.05, 0, 0, 101, 101), 8);
    EXPECT_EQ(SubStepCount(0.005, 0, 0, 101, 101), 1); // under a pixel: no copy
    EXPECT_EQ(SubStepCount(0.05, 50, 50, 101, 101), 4); // 3.5 pixels
    EXPECT_EQ(SubStepCount(1e-4, 0, -1e6, 101, 101), 101); // nearly a shift of 100 pixels
    EXPECT_EQ(SubStepCount(3.0, 0, 0, 10000, 10000), kMaxSubSteps);
    EXPECT_EQ(SubStepCount(std::nan(""), 0, 0, 10, 10), 1);
}

TEST(GapFill, AFrameTurnsOnTheSkyOnly)
{
    // A bright pixel 20 pixels right of the pole, turned a quarter of a turn: its light lies
    // along the quarter circle, the ground (the bottom rows) is left alone.
    ImageBuffer frame = UniformPicture(41, 41, { 0, 0, 0 });
    std::uint8_t* star = frame.row(20) + 4 * 40;
    star[0] = star[1] = star[2] = 200;
    std::uint8_t* light = frame.row(38) + 4 * 5; // a lamp on the ground
    light[0] = light[1] = light[2] = 250;
    SkyMask mask(41, 41);
    for (int y = 36; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            mask.setSky(x, y, false);
    const ImageBuffer before = frame;
    FillScratch scratch;
    ASSERT_TRUE(FillFrame(frame, mask, 20, 20, 1.5707963, &MaxRows, 0, scratch));
    for (double t = 0; t < 0.85; t += 0.05) { // below 0.89 the arc goes behind the ground
        const int x = int(std::lround(20 + 20 * std::cos(t)));
        const int y = int(std::lround(20 + 20 * std::sin(t)));
        EXPECT_GT(peakAt(frame, x, y), 40) << t;
    }
    EXPECT_EQ(peakAt(frame, 20, 40), 0); // a full quarter would reach the bottom: the ground
    for (int y = 36; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            ASSERT_EQ(PixelAt(frame, x, y).r, PixelAt(before, x, y).r);
    EXPECT_EQ(peakAt(frame, 20, 0), 0); // turned the other way: nothing

    // A mask of another size: nothing done.
    ImageBuffer other = before;
    EXPECT_FALSE(FillFrame(other, SkyMask(40, 41), 20, 20, 1.0, &MaxRows, 0, scratch));
    EXPECT_TRUE(SamePixels(other, before));
}

// The fill as defined: every one of the n - 1 copies made whole with warpAffine from the sky
// alone and merged into the frame's sky.
ImageBuffer WholeCopiesMerged(
    const ImageBuffer& frame, const SkyMask& mask, double poleX, double poleY, double angle)
{
    const int w = frame.width(), h = frame.height();
    ImageBuffer source = frame, copy = frame, merged = frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!mask.isSky(x, y)) std::fill_n(source.row(y) + 4 * x, 4, 0);
    const cv::Mat from(h, w, CV_8UC4, source.bits(), source.stride());
    cv::Mat to(h, w, CV_8UC4, copy.bits(), copy.stride());
    const int n = SubStepCount(angle, poleX, poleY, w, h);
    for (int k = 1; k < n; ++k) {
        const double t = angle * k / n, c = std::cos(t), s = std::sin(t);
        const cv::Matx23d turn(
            c, -s, poleX - c * poleX + s * poleY, s, c, poleY - s * poleX - c * poleY);
        cv::warpAffine(
            from, to, turn, to.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (mask.isSky(x, y)) MaxRows(copy.row(y) + 4 * x, merged.row(y) + 4 * x, 1, 1, 0);
    }
    return merged;
}

struct FastFillCase {
    const char* name;
    double poleX;
    double poleY;
    double angle;
    int noise; // the sky's levels spread over kSky +- noise
    bool ground;
};

class FastFillTest : public testing::TestWithParam<FastFillCase> { };

TEST_P(FastFillTest, IsTheMergeOfTheWholeCopiesWhereverLightIsTurned)
{
    // A sky with noise and stars of many levels, some at the edges, over hills of ground:
    // wherever a byte of the merge of the whole copies is brighter than the dark sky's
    // ceiling, the fast fill gives it bit for bit; elsewhere it lies between the frame and
    // that merge.
    const FastFillCase& c = GetParam();
    constexpr int kSky = 40, w = 203, h = 151;
    ImageBuffer frame = UniformPicture(w, h, { kSky, kSky, kSky });
    std::uint32_t random = 12345;
    const auto next = [&] { return (random = random * 1664525u + 1013904223u) >> 8; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                frame.row(y)[4 * x + k]
                    = std::uint8_t(kSky - c.noise + int(next() % unsigned(2 * c.noise + 1)));
    for (int i = 0; i < 40; ++i) {
        const int cx = int(next() % unsigned(w)), cy = int(next() % unsigned(h));
        const int level = 30 + int(next() % 200u);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                std::uint8_t* p = frame.row(y) + 4 * x;
                const int add = int(level * std::exp(-(dx * dx + dy * dy) / 1.5));
                for (int k = 0; k < 3; ++k)
                    p[k] = std::uint8_t(std::min(255, p[k] + add - 10 * k * (add > 0)));
            }
    }
    SkyMask mask(w, h);
    if (c.ground) {
        for (int x = 0; x < w; ++x)
            for (int y = h - 20 - int(10 * std::sin(x / 17.0)); y < h; ++y)
                mask.setSky(x, y, false);
    }

    const ImageBuffer whole = WholeCopiesMerged(frame, mask, c.poleX, c.poleY, c.angle);
    ImageBuffer fast = frame;
    FillScratch scratch;
    ASSERT_TRUE(FillFrame(fast, mask, c.poleX, c.poleY, c.angle, &MaxRows, 0, scratch));
    ASSERT_GT(SubStepCount(c.angle, c.poleX, c.poleY, w, h), 8);
    // A dark tile's brightest byte: at most its mean (about kSky) plus the usual spread
    // (about noise) plus the margin, and the mean of a faint star's tile a little higher.
    // A copy's byte made of dark tiles alone is no brighter.
    const int ceiling = kSky + 2 * c.noise + kFillLitMargin + 4;
    int turned = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* f = fast.row(y) + 4 * x;
            const std::uint8_t* m = whole.row(y) + 4 * x;
            const std::uint8_t* o = frame.row(y) + 4 * x;
            for (int k = 0; k < 4; ++k) {
                if (m[k] > ceiling) {
                    ++turned;
                    ASSERT_EQ(f[k], m[k]) << x << ", " << y << " byte " << k;
                }
                ASSERT_GE(f[k], o[k]) << x << ", " << y;
                ASSERT_LE(f[k], m[k]) << x << ", " << y;
            }
        }
    EXPECT_GT(turned, 500);
}

INSTANTIATE_TEST_SUITE_P(Skies, FastFillTest,
    testing::Values(FastFillCase { "quietPoleInside", 90, 60, 0.12, 0, false },
        FastFillCase { "quietPoleOutsideWithGround", 250, -900, -0.015, 0, true },
        FastFillCase { "noisyPoleInsideWithGround", 120, 40, -0.1, 8, true },
        FastFillCase { "noisyPoleFarAbove", 100, -4000, 0.004, 12, false }),
    [](const testing::TestParamInfo<FastFillCase>& info) { return info.param.name; });

// Merged ahead in bands on all cores, the filled night is byte for byte the one merged frame
// by frame, with the band filter's change made before the fill turns it.
TEST(GapFill, MergedAheadAsFrameByFrame)
{
    GapFillNight n;
    n.night.ground = true;
    n.night.poleX = 200;
    n.night.poleY = 70;
    n.write();
    const std::shared_ptr<GapFillPlan> plan = n.plan();
    ASSERT_TRUE(plan->motion.found);
    // A bright dot on every frame's sky, where the fill turns it into an arc.
    const auto dot = [](int, int firstRow, int rows, int width, std::uint8_t* pixels) {
        for (int y = std::max(firstRow, 40); y < std::min(firstRow + rows, 43); ++y)
            std::memset(pixels + (std::size_t(y - firstRow) * width + 100) * 4, 255, 12);
    };
    for (const char* mode : { "max", "maxthreshold" }) {
        const MergeRule& rule = *MergeRuleNamed(QString::fromLatin1(mode));
        n.state.threshold = 40;
        const ImageBuffer one = n.stack(rule, plan, false, dot);
        const ImageBuffer ahead = n.stack(rule, plan, true, dot);
        EXPECT_TRUE(SamePixels(one, ahead)) << mode;
        EXPECT_FALSE(SamePixels(ahead, n.stack(rule, {}, true, dot))) << mode;
        // The dot was turned: lit beside where it was put.
        int lit = 0;
        for (int x = 90; x < 112; ++x)
            for (int y = 30; y < 53; ++y)
                lit += (x < 100 || x > 102 || y < 40 || y > 42) && peakAt(ahead, x, y) > 200;
        EXPECT_GT(lit, 0) << mode;
    }
}

TEST(GapFill, GroundMedianAndAMaskFromAFile)
{
    GapFillNight n;
    n.night.ground = true;
    n.night.frames = 5;
    n.write();
    // The mask drawn by hand: the true ground.
    SkyMask mask(n.night.width, n.night.height);
    for (int y = 0; y < n.night.height; ++y)
        for (int x = 0; x < n.night.width; ++x)
            mask.setSky(x, y, !n.night.isGround(x, y));
    QString maskName = n.dir.filePath(QStringLiteral("mask.png"));
    ASSERT_TRUE(SaveSkyMask(mask, maskName));
    GapFillSettings settings;
    settings.skyMaskFile = maskName;
    settings.groundMedian = true;
    settings.medianBudget = 20000; // several passes
    const std::shared_ptr<GapFillPlan> plan = n.plan(settings);
    EXPECT_FALSE(plan->maskFound);
    EXPECT_TRUE(plan->groundMedian);
    const ImageBuffer filled = n.stack(*MergeRuleNamed(u"max"), plan);
    settings.groundMedian = false;
    const ImageBuffer merged = n.stack(*MergeRuleNamed(u"max"), n.plan(settings));
    for (int y = 0; y < n.night.height; ++y)
        for (int x = 0; x < n.night.width; ++x) {
            if (!n.night.isGround(x, y)) {
                ASSERT_EQ(peakAt(filled, x, y), peakAt(merged, x, y));
                continue;
            }
            std::vector<int> reds;
            for (const ImageBuffer& f : n.frames)
                reds.push_back(PixelAt(f, x, y).r);
            std::sort(reds.begin(), reds.end());
            ASSERT_EQ(PixelAt(filled, x, y).r, reds[(reds.size() - 1) / 2]) << x << ", " << y;
        }

    // A mask of another size is refused with both sizes.
    QString small = n.dir.filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(SaveSkyMask(SkyMask(10, 10), small));
    settings.skyMaskFile = small;
    GapFillPlan refused;
    QString error;
    EXPECT_FALSE(PlanGapFill(n.state.left, settings, refused, error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("the sky mask is 10 x 10, the frames are 320 x 240")))
        << error.toStdString();
}

TEST(GapFill, ACloudyFrameAndANightWithoutStars)
{
    GapFillNight n;
    n.night.cloudyFrame = 3;
    n.write();
    const std::shared_ptr<GapFillPlan> plan = n.plan();
    ASSERT_TRUE(plan->motion.found);
    EXPECT_FALSE(plan->motion.turns[2].fitted);
    EXPECT_FALSE(plan->motion.turns[3].fitted);
    EXPECT_NEAR(plan->motion.turns[3].angle, n.night.turn, 0.03 * n.night.turn);
    const ImageBuffer plain = n.stack(*MergeRuleNamed(u"max"));
    const ImageBuffer filled = n.stack(*MergeRuleNamed(u"max"), plan);
    // The veil is the brightest thing on the sky of its frame: both stacks hold it.
    EXPECT_GE(peakAt(filled, 5, 5), 87);
    EXPECT_GE(peakAt(plain, 5, 5), 87);

    // Every frame clouded: no motion, the frames are merged as they are.
    GapFillNight cloudy;
    cloudy.night.frames = 3;
    cloudy.night.starCount = 0;
    cloudy.write();
    const std::shared_ptr<GapFillPlan> none = cloudy.plan();
    EXPECT_FALSE(none->motion.found);
    EXPECT_FALSE(none->mask.hasGround()); // a night without ground is all sky
    const ImageBuffer a = cloudy.stack(*MergeRuleNamed(u"max"));
    const ImageBuffer b = cloudy.stack(*MergeRuleNamed(u"max"), none);
    EXPECT_TRUE(SamePixels(a, b));
}

// The night read once: its light recorded as the frames are merged, the gaps filled into the
// result afterwards.
struct RecordedRun {
    ImageBuffer result;
    GapFillPlan plan;
    bool filled = false;
    QString error;
    QString saved; // the result's file
};

RecordedRun StackRecorded(GapFillNight& n, const MergeRule& rule, bool mergeAhead,
    const SkyMask* mask = nullptr, const MotionSettings& motion = {})
{
    RecordedRun out;
    NightFillRecorder recorder(n.night.width, n.night.height);
    n.host = ScriptedHost();
    n.host.mergeAhead = mergeAhead;
    // Merged ahead, the result is saved as a JPEG, encoded once the copies are merged.
    out.saved = n.dir.filePath(
        mergeAhead ? QStringLiteral("recorded.jpg") : QStringLiteral("recorded.png"));
    RunOptions options = OptionsFor(rule.kernel);
    options.rule = &rule;
    options.outputName = out.saved;
    options.bandFilter
        = [&](int position, int firstRow, int rows, int width, std::uint8_t* pixels) {
              recorder.record(position, firstRow, rows, width, pixels);
          };
    options.finishResult = [&](ImageBuffer& result, QByteArray* jpeg) {
        std::vector<int> merged;
        for (int p = 0; p < n.state.left.count() && int(merged.size()) < n.state.mergedCount; ++p)
            if (n.state.left.isActive(p)) merged.push_back(p);
        out.filled = recorder.fill(
            merged, motion, mask, rule.rows, n.state.threshold, result, out.plan, out.error);
        if (jpeg && out.filled) (void)EncodeJpegInStrips(result, *jpeg, 3);
        return out.filled;
    };
    (void)StackRun(n.state, n.host, std::move(options));
    out.result = n.state.result;
    return out;
}

// Read once, merged ahead in bands or frame by frame, the filled maximum is byte for byte the
// one of filling every frame before it is merged, with the same motion and mask.
TEST(GapFill, ANightReadOnceIsFilledAsFrameByFrame)
{
    GapFillNight n;
    n.night.ground = true;
    n.night.poleX = 200;
    n.night.poleY = 70;
    n.night.width = 400;
    n.night.height = 300;
    n.write();
    const MergeRule& rule = *MergeRuleNamed(u"max");
    const ImageBuffer plain = n.stack(rule, {}, true);
    const std::shared_ptr<GapFillPlan> surveyed = n.plan();
    for (const bool ahead : { true, false }) {
        const RecordedRun once = StackRecorded(n, rule, ahead);
        ASSERT_TRUE(once.filled) << once.error.toStdString();
        ASSERT_TRUE(once.plan.motion.found);
        EXPECT_NEAR(once.plan.motion.poleX, n.night.poleX, 3);
        EXPECT_NEAR(once.plan.motion.poleY, n.night.poleY, 3);
        EXPECT_NEAR(once.plan.motion.medianAngle, n.night.turn, 0.02 * n.night.turn);
        EXPECT_TRUE(once.plan.maskFound);
        EXPECT_TRUE(once.plan.mask.hasGround());
        EXPECT_EQ(int(once.plan.positions.size()), n.night.frames);
        // The same reduced copies as a survey of the frames read whole: the same motion.
        EXPECT_EQ(once.plan.motion.poleX, surveyed->motion.poleX);
        EXPECT_EQ(once.plan.motion.poleY, surveyed->motion.poleY);
        EXPECT_EQ(once.plan.motion.medianAngle, surveyed->motion.medianAngle);
        const auto plan = std::make_shared<GapFillPlan>(once.plan);
        const ImageBuffer framewise = n.stack(rule, plan, false);
        EXPECT_TRUE(SamePixels(once.result, framewise)) << "merged ahead: " << ahead;
        // The file holds the pixels saving the result gives, however it was encoded.
        QString again = n.dir.filePath(QStringLiteral("again.") + QFileInfo(once.saved).suffix());
        ASSERT_TRUE(SavePicture(once.result, again, QLatin1String(kDefaultOutputName),
            QStringLiteral(".JPG"), MergedFramesOf(n.state.left, n.state.mergedCount)));
        const auto bytes = [](const QString& name) {
            QFile file(name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        ImageBuffer saved, resaved;
        ASSERT_TRUE(LoadPicture(saved, once.saved));
        ASSERT_TRUE(LoadPicture(resaved, again));
        EXPECT_TRUE(SamePixels(saved, resaved)) << "merged ahead: " << ahead;
        // The JPEG was encoded in strips, as the hook left it: it has a restart interval.
        if (ahead) {
            EXPECT_TRUE(bytes(once.saved).contains(QByteArray("\xFF\xDD", 2)));
        }
        EXPECT_FALSE(SamePixels(once.result, plain));
    }

    // A mask given: its ground is the plain merge's; without motion nothing is filled.
    SkyMask mask(n.night.width, n.night.height);
    for (int y = 200; y < n.night.height; ++y)
        for (int x = 0; x < n.night.width; ++x)
            mask.setSky(x, y, false);
    const RecordedRun masked = StackRecorded(n, rule, true, &mask);
    ASSERT_TRUE(masked.filled);
    EXPECT_FALSE(masked.plan.maskFound);
    for (int y = 200; y < n.night.height; ++y)
        for (int x = 0; x < n.night.width; ++x)
            ASSERT_EQ(PixelAt(masked.result, x, y).g, PixelAt(plain, x, y).g) << x << ", " << y;

    GapFillNight cloudy;
    cloudy.night.frames = 3;
    cloudy.night.starCount = 0;
    cloudy.write();
    const ImageBuffer still = cloudy.stack(rule, {}, true);
    const RecordedRun none = StackRecorded(cloudy, rule, true);
    ASSERT_TRUE(none.filled) << none.error.toStdString();
    EXPECT_FALSE(none.plan.motion.found);
    EXPECT_TRUE(SamePixels(none.result, still));
}

TEST(GapFill, AWideNightIsSurveyedAsReadWhole)
{
    // Frames wide enough that the survey reduces them by whole tiles, or by quarters of one.
    for (const int width : { 4000, 2400 }) {
        GapFillNight n;
        n.night.width = width;
        n.night.height = 240;
        n.night.poleX = width / 2;
        n.night.poleY = 120;
        n.night.turn = 8.0 / width;
        n.night.frames = 4;
        n.night.starCount = width / 4;
        n.write();
        const int factor = SurveyFactor(n.night.width, n.night.height);
        ASSERT_TRUE(factor % 8 == 0 || factor == 4) << factor;
        const std::shared_ptr<GapFillPlan> surveyed = n.plan();
        ASSERT_TRUE(surveyed->motion.found) << width;
        const RecordedRun once = StackRecorded(n, *MergeRuleNamed(u"max"), true);
        ASSERT_TRUE(once.filled) << once.error.toStdString();
        EXPECT_EQ(once.plan.motion.poleX, surveyed->motion.poleX) << width;
        EXPECT_EQ(once.plan.motion.poleY, surveyed->motion.poleY) << width;
        EXPECT_EQ(once.plan.motion.medianAngle, surveyed->motion.medianAngle) << width;
        EXPECT_TRUE(SamePixels(once.plan.mask.toPicture(), surveyed->mask.toPicture())) << width;
    }
}

TEST(GapFill, ARecordLeftIncompleteIsNotFilled)
{
    // Frame 1 comes with a band out of order, frame 2 is cut short: neither is turned, and
    // the others are.
    TurningNight night;
    night.frames = 4;
    night.plan();
    NightFillRecorder recorder(night.width, night.height);
    std::vector<ImageBuffer> frames;
    for (int k = 0; k < night.frames; ++k)
        frames.push_back(night.frame(k));
    const auto bands = [&](int k, int from, int to) {
        for (int y = from; y < to; y += kLitBandRows)
            recorder.record(k, y, std::min(kLitBandRows, night.height - y), night.width,
                frames[std::size_t(k)].row(y));
    };
    bands(0, 0, night.height);
    bands(1, 0, 64);
    bands(1, 96, night.height);
    bands(2, 0, 128);
    bands(3, 0, night.height);
    recorder.record(3, 0, 10, night.width + 1, frames[3].row(0)); // another width: passed over
    ImageBuffer result = frames[0];
    for (int k = 1; k < night.frames; ++k)
        MaxRows(frames[std::size_t(k)].bits(), result.bits(), night.width, night.height, 0);
    const ImageBuffer plain = result;
    GapFillPlan plan;
    QString error;
    ASSERT_TRUE(recorder.fill({ 0, 1, 2, 3 }, {}, nullptr, &MaxRows, 0, result, plan, error))
        << error.toStdString();
    EXPECT_EQ(plan.unread, 2);
    EXPECT_EQ(plan.positions, (std::vector<int> { 0, 3 }));
    EXPECT_TRUE(plan.motion.found);
    EXPECT_FALSE(SamePixels(result, plain));

    // Nothing kept of the frames asked for: an error, and the result as it was.
    ImageBuffer untouched = plain;
    EXPECT_FALSE(recorder.fill({ 1, 2 }, {}, nullptr, &MaxRows, 0, untouched, plan, error));
    EXPECT_EQ(error, QStringLiteral("no frame could be read"));
    EXPECT_TRUE(SamePixels(untouched, plain));
}

} // namespace
