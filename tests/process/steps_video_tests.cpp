#include "core/picture_file.h"
#include "process/merge_rules.h"
#include "process/stack_run.h"
#include "tests/process/video_decode.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A night of frames with a bright dot walking across a dim sky, so every step differs.
QStringList writeNight(const QTemporaryDir& dir, int count, int width, int height)
{
    QStringList names;
    for (int n = 0; n < count; ++n) {
        ImageBuffer frame;
        EXPECT_TRUE(frame.resize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* px = frame.row(y) + 4 * x;
                const bool dot = std::abs(x - 6 * n - 4) < 4 && std::abs(y - height / 2) < 4;
                px[0] = dot ? 250 : std::uint8_t(20 + (x + y) % 30);
                px[1] = dot ? 240 : std::uint8_t(15 + (x * y) % 25);
                px[2] = dot ? 230 : std::uint8_t(10 + y % 20);
                px[3] = 255;
            }
        QString name = dir.filePath(QStringLiteral("n%1.jpg").arg(n + 1, 2, 10, QChar(u'0')));
        EXPECT_TRUE(SavePicture(frame, name));
        names << name;
    }
    return names;
}

struct StepsVideoCase {
    const char* name;
    bool ahead; // the band merge, or one frame after the other
    bool pictures; // step pictures written too
    const char* stepExtension;
};

class StepsVideo : public testing::TestWithParam<StepsVideoCase> { };

// One video frame per step, the last one close to the result; the step pictures written only
// when asked; an older video of the name replaced.
TEST_P(StepsVideo, HasOneFramePerStepEndingOnTheResult)
{
    const StepsVideoCase c = GetParam();
    QTemporaryDir dir;
    const QStringList names = writeNight(dir, 9, 96, 64);
    const QString video = dir.filePath(QStringLiteral("steps.mp4"));
    ASSERT_TRUE(WriteFileBytes(video, "older"));
    MainState state;
    for (const QString& n : names)
        state.left.append(n);
    ScriptedHost host;
    host.mergeAhead = c.ahead;
    RunOptions options = RunOptions::forRule(*MergeRuleNamed(u"max"));
    options.stepsVideoName = video;
    options.stepsVideoSettings.framesPerSecond = 10;
    options.stepsVideoSettings.crf = 10;
    options.writesStepPictures = c.pictures;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("steps"))));
    options.outputName
        = dir.filePath(QStringLiteral("steps/s_0001.%1").arg(QLatin1String(c.stepExtension)));
    const std::optional<RunReport> report = SaveStepsRun(state, host, options);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->merged, 9);
    EXPECT_EQ(report->unwritten, 0);

    const DecodedVideo decoded = DecodeVideo(video);
    ASSERT_TRUE(decoded.opened) << c.name;
    EXPECT_EQ(decoded.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(decoded.width, 96);
    EXPECT_EQ(decoded.height, 64);
    ASSERT_EQ(decoded.frames.size(), 9u) << c.name;
    // 4:2:0 chroma costs the sky's fine pattern a few dB.
    EXPECT_GT(Psnr(decoded.frames.back(), state.result), 30.0) << c.name;
    // The first frame is the first picture, not the result.
    ImageBuffer first;
    ASSERT_TRUE(LoadPicture(first, names.first()));
    EXPECT_GT(Psnr(decoded.frames.front(), first), 30.0) << c.name;
    EXPECT_GT(Psnr(decoded.frames.front(), first), Psnr(decoded.frames.front(), state.result) + 3)
        << c.name;

    const QStringList written = QDir(dir.filePath(QStringLiteral("steps"))).entryList(QDir::Files);
    EXPECT_EQ(written.size(), c.pictures ? 9 : 0) << c.name;
    EXPECT_TRUE(state.right.entries().back().fileName == video) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Runs, StepsVideo,
    testing::Values(StepsVideoCase { "BandsAndPictures", true, true, "jpg" },
        StepsVideoCase { "BandsVideoAlone", true, false, "jpg" },
        StepsVideoCase { "OneByOnePng", false, true, "png" },
        StepsVideoCase { "OneByOneVideoAlone", false, false, "jpg" }),
    [](const testing::TestParamInfo<StepsVideoCase>& info) { return info.param.name; });

// A run stopped part-way leaves the older video of that name as it was, and no new file.
TEST(StepsVideoStop, LeavesTheOlderVideoWhole)
{
    QTemporaryDir dir;
    const QStringList names = writeNight(dir, 12, 64, 48);
    const QString video = dir.filePath(QStringLiteral("steps.mp4"));
    ASSERT_TRUE(WriteFileBytes(video, "older"));
    for (const bool ahead : { false, true }) {
        MainState state;
        for (const QString& n : names)
            state.left.append(n);
        ScriptedHost host;
        host.mergeAhead = ahead;
        host.pauseFlag = &state.pauseRequested;
        host.pauseAfterInputs = 5;
        host.yesNoAnswers = { true }; // stop
        RunOptions options = RunOptions::forRule(*MergeRuleNamed(u"max"));
        options.stepsVideoName = video;
        options.writesStepPictures = false;
        options.outputName = dir.filePath(QStringLiteral("s_0001.jpg"));
        const std::optional<RunReport> report = SaveStepsRun(state, host, options);
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->stopped) << ahead;
        EXPECT_EQ(FileBytes(video), QByteArray("older")) << ahead;
        EXPECT_EQ(QDir(dir.path()).entryList({ QStringLiteral("*.mp4*") }, QDir::Files).size(), 1);
    }
}

} // namespace
