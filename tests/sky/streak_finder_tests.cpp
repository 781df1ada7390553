#include "sky/sky_night.h"
#include "sky/streaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

std::vector<Streak> Search(const std::vector<ImageBuffer>& frames)
{
    StreakFinder finder;
    for (std::size_t k = 0; k < frames.size(); ++k)
        EXPECT_TRUE(finder.add(frames[k], int(k)));
    return finder.finish();
}

std::string Describe(const std::vector<Streak>& streaks)
{
    std::string text;
    for (const Streak& s : streaks)
        text += "frame " + std::to_string(s.frame) + " " + StreakKindName(s.kind).toStdString()
            + " (" + std::to_string(s.x1) + "," + std::to_string(s.y1) + ")-("
            + std::to_string(s.x2) + "," + std::to_string(s.y2) + ") even "
            + std::to_string(s.evenness) + " blink " + std::to_string(s.blinking) + " colour "
            + std::to_string(s.colour) + (s.continued ? " continued" : "") + "\n";
    return text;
}

// Whether the streak's end points are a and b (either way round) within tolerance pixels.
bool EndsNear(const Streak& s, SkyPoint a, SkyPoint b, double tolerance)
{
    const auto near
        = [&](double x, double y, SkyPoint p) { return std::hypot(x - p.x, y - p.y) <= tolerance; };
    return (near(s.x1, s.y1, a) && near(s.x2, s.y2, b))
        || (near(s.x1, s.y1, b) && near(s.x2, s.y2, a));
}

constexpr double kWhite[3] = { 40, 40, 40 };

TEST(StreakFinder, EvenLineInOneFrameIsOneSatellite)
{
    const SkyPoint a { 12, 20 }, b { 150, 95 };
    const auto frames = MakeSkyNight({}, [&](int k, ImageBuffer& frame) {
        if (k == 2) DrawLine(frame, a, b, kWhite, 0.8);
    });
    const std::vector<Streak> found = Search(frames);
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].frame, 2);
    EXPECT_EQ(found[0].kind, StreakKind::Satellite) << Describe(found);
    EXPECT_TRUE(EndsNear(found[0], a, b, 3.0)) << Describe(found);
    EXPECT_NEAR(found[0].width, 2.0, 1.5);
    EXPECT_GT(found[0].brightness, 15);
}

TEST(StreakFinder, BlinkingLineAcrossThreeFramesIsAPlane)
{
    SkyNight night;
    night.frames = 6;
    const SkyPoint from { 6, 105 }, to { 154, 12 };
    const auto at = [&](double t) {
        return SkyPoint { from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t };
    };
    const auto frames = MakeSkyNight(night, [&](int k, ImageBuffer& frame) {
        if (k < 1 || k > 3) return;
        const SkyPoint a = at((k - 1) / 3.0), b = at(k / 3.0);
        const double trace[3] = { 14, 14, 14 };
        DrawLine(frame, a, b, trace, 0.7);
        // Its lights flash every 9 pixels along the line.
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const double flash[3] = { 110, 110, 170 };
        DrawLine(frame, a, b, flash, 0.9,
            [&](double t) { return std::fmod(t * length, 9.0) < 2.5 ? 1.0 : 0.0; });
    });
    const std::vector<Streak> found = Search(frames);
    ASSERT_EQ(found.size(), 3u) << Describe(found);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[std::size_t(i)].frame, i + 1);
        EXPECT_EQ(found[std::size_t(i)].kind, StreakKind::Plane) << Describe(found);
        EXPECT_TRUE(found[std::size_t(i)].continued);
        EXPECT_TRUE(EndsNear(found[std::size_t(i)], at(i / 3.0), at((i + 1) / 3.0), 4.0))
            << Describe(found);
    }
}

TEST(StreakFinder, ShortTaperingColouredStreakIsAMeteor)
{
    const SkyPoint a { 40, 28 }, b { 92, 70 };
    const auto frames = MakeSkyNight({}, [&](int k, ImageBuffer& frame) {
        if (k != 2) return;
        const double green[3] = { 60, 150, 70 };
        DrawLine(frame, a, b, green, 1.0,
            [](double t) { return std::sin(3.14159265 * std::pow(t, 0.7)); });
    });
    const std::vector<Streak> found = Search(frames);
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].frame, 2);
    EXPECT_EQ(found[0].kind, StreakKind::Meteor) << Describe(found);
    EXPECT_FALSE(found[0].continued);
    EXPECT_TRUE(EndsNear(found[0], a, b, 8.0)) << Describe(found);
    EXPECT_GT(found[0].colour, 0.25);
}

// Nights without streaks: whatever is drawn into them, nothing is found.
struct QuietNight {
    const char* name;
    SkyNight night;
    std::function<void(int, ImageBuffer&)> extra;
};

class QuietNights : public testing::TestWithParam<QuietNight> { };

TEST_P(QuietNights, HaveNoStreaks)
{
    const std::vector<Streak> found = Search(MakeSkyNight(GetParam().night, GetParam().extra));
    EXPECT_TRUE(found.empty()) << Describe(found);
}

SkyNight Drifting(double dx, double dy, int stars, int frames = 7)
{
    SkyNight night;
    night.driftX = dx;
    night.driftY = dy;
    night.starCount = stars;
    night.frames = frames;
    return night;
}

// A bright, soft cloud passing over the frames.
void Cloud(int k, ImageBuffer& frame)
{
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const double cx = 30 + 18.0 * k, cy = 50;
            const double f
                = 70 * std::exp(-((x - cx) * (x - cx) / 800 + (y - cy) * (y - cy) / 300));
            std::uint8_t* p = frame.row(y) + 4 * x;
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t(std::min(255, int(p[c] + f)));
        }
}

// A ground light, steady, and the sensor's column of warm pixels.
void GroundLights(int, ImageBuffer& frame)
{
    const double yellow[3] = { 60, 160, 200 };
    DrawLine(frame, { 0, 112 }, { 159, 112 }, yellow, 1.0);
    for (int y = 0; y < frame.height(); ++y)
        frame.row(y)[4 * 77 + 2] = 120;
}

INSTANTIATE_TEST_SUITE_P(StreakFinder, QuietNights,
    testing::Values(QuietNight { "StarsDrifting", Drifting(0.7, 0.3, 40), {} },
        QuietNight { "StarsDriftingFast", Drifting(2.5, 1.5, 60), {} },
        QuietNight { "DenseStars", Drifting(0.5, 0.2, 200), {} },
        QuietNight { "NoiseAndHotPixelsOnly", Drifting(0, 0, 0), {} },
        QuietNight { "BrightCloud", Drifting(0.7, 0.3, 25), &Cloud },
        QuietNight { "GroundLights", Drifting(0.7, 0.3, 25), &GroundLights },
        QuietNight { "TwoFrames", Drifting(0.7, 0.3, 25, 2), {} }),
    [](const testing::TestParamInfo<QuietNight>& info) { return info.param.name; });

TEST(StreakFinder, RefusesAFrameOfAnotherSizeAndSearchesAOneFrameNightForNothing)
{
    StreakFinder finder;
    const auto frames = MakeSkyNight({});
    EXPECT_TRUE(finder.add(frames[0], 0));
    ImageBuffer other;
    ASSERT_TRUE(other.resize(20, 10));
    EXPECT_FALSE(finder.add(other, 1));
    EXPECT_FALSE(finder.add(ImageBuffer(), 2));
    EXPECT_TRUE(finder.finish().empty());
}

} // namespace
