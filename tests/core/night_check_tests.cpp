/*
 * Tests the check that looks through a night of frames for gaps in time and for frames whose level
 * stands out. Hand-made readings go straight to FlagNight and the report texts, with no files
 * involved. The later tests write small pictures, set each file's modification time to act as its
 * capture time, and pass them through ReadFrameForCheck, StackRun and NightCheck.
 */
#include "core/picture_file.h"
#include "dng_writer.h"
#include "process/merge_rules.h"
#include "process/stack_run.h"
#include "sky/night_check.h"
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <functional>

namespace {

// Pairs times[i] with levels[i] unchecked, so levels must be at least as long as times. The number
// in each name is the frame's index, which lets the text tests tell frames apart.
std::vector<FrameReading> night(const std::vector<double>& times, const std::vector<double>& levels)
{
    std::vector<FrameReading> frames;
    for (std::size_t i = 0; i < times.size(); ++i) {
        FrameReading f;
        f.name = QStringLiteral("IMG_%1.CR2").arg(i);
        f.ok = true;
        f.time = times[i];
        f.level = levels[i];
        frames.push_back(f);
    }
    return frames;
}

// Gives count evenly spaced times starting at from: every(20, 6) is 0, 20, 40, 60, 80, 100.
std::vector<double> every(double seconds, int count, double from = 0)
{
    std::vector<double> t;
    for (int i = 0; i < count; ++i)
        t.push_back(from + seconds * i);
    return t;
}

// One night and the flags it must raise. The order of expected counts: the gaps come before the
// level flags, even where the odd frame lies between two gaps.
struct FlagCase {
    const char* what;
    std::vector<FrameReading> frames;
    std::vector<std::pair<NightFlag::Kind, int>> expected;
};

class NightFlags : public testing::TestWithParam<FlagCase> { };

TEST_P(NightFlags, AreExactlyTheSpoilingFrames)
{
    const FlagCase& c = GetParam();
    const std::vector<NightFlag> flags = FlagNight(c.frames);
    // Only kind and index are compared, as whole lists, so a missing, extra or reordered flag
    // fails the case.
    std::vector<std::pair<NightFlag::Kind, int>> got;
    for (const NightFlag& f : flags)
        got.emplace_back(f.kind, f.index);
    EXPECT_EQ(got, c.expected);
}

std::vector<FrameReading> twoGapsAndABrightFrame()
{
    std::vector<double> t = every(30, 20);
    // All later frames move too, so just one interval grows. The second loop adds to this one:
    // frame 14 ends 96 s late, at 516 s.
    for (std::size_t i = 6; i < t.size(); ++i)
        t[i] += 65; // 95 s before frame 6
    for (std::size_t i = 14; i < t.size(); ++i)
        t[i] += 31; // 61 s before frame 14
    std::vector<double> levels(20, 40);
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] += double(i % 3); // a little noise
    // Frame 10 would have been 41. Its neighbours still run through 40, 41 and 42, which is where
    // the 41 around it in the report text comes from.
    levels[10] = 180;
    return night(t, levels);
}

std::vector<FrameReading> withUnreadable()
{
    // Frames 2 and 4 are at 40 s and 80 s. With frame 3 out, the gap is charged to frame 4, the
    // next one read.
    std::vector<FrameReading> f = night(every(20, 6), std::vector<double>(6, 50));
    f[3].ok = false; // not read: the interval spans it, 40 s, and that is a gap
    return f;
}

std::vector<FrameReading> twilight()
{
    // A night growing lighter, level by level: no frame stands out from its neighbours.
    std::vector<double> levels;
    // The levels climb from 20 to 107, so a comparison with the whole night's middle value would
    // flag the ends; one with near neighbours sees only steps of 3.
    for (int i = 0; i < 30; ++i)
        levels.push_back(20 + 3.0 * i);
    return night(every(30, 30), levels);
}

std::vector<FrameReading> smallSteps()
{
    // Within the margins: 1.5 times the median but only 1.5 s longer; 7 levels off.
    std::vector<double> t = every(3, 12);
    // The interval before frame 5 becomes 3 + 1.6 = 4.6 s, about 1.53 times the usual one; the
    // others stay at 3 s.
    for (std::size_t i = 5; i < t.size(); ++i)
        t[i] += 1.6;
    std::vector<double> levels(12, 30);
    levels[8] = 37;
    return night(t, levels);
}

// The lambda turns what into the test's name, so it must be unique and hold only letters, digits
// and underscores. The single frame has neither an interval nor a neighbour to be judged by, so
// even level 255 raises nothing.
INSTANTIATE_TEST_SUITE_P(Cases, NightFlags,
    testing::Values(FlagCase { "two_gaps_one_bright", twoGapsAndABrightFrame(),
                        { { NightFlag::Kind::Gap, 6 }, { NightFlag::Kind::Gap, 14 },
                            { NightFlag::Kind::Level, 10 } } },
        FlagCase { "even_night", night(every(30, 15), std::vector<double>(15, 60)), {} },
        FlagCase { "unreadable_frame", withUnreadable(), { { NightFlag::Kind::Gap, 4 } } },
        FlagCase { "twilight", twilight(), {} }, FlagCase { "small_steps", smallSteps(), {} },
        FlagCase { "one_frame", night({ 0 }, { 255 }), {} }),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.what); });

TEST(NightReportText, NamesTheFlaggedFrames)
{
    NightReport report;
    report.frames = twoGapsAndABrightFrame();
    // FlagNight returns only the flags, so the count and the median that the texts may quote are
    // filled in by hand.
    report.readCount = 20;
    report.medianInterval = 30;
    report.flags = FlagNight(report.frames);
    EXPECT_EQ(NightSummary(report),
        QStringLiteral("2 gaps: 95 s before IMG_6.CR2, 61 s before IMG_14.CR2; 1 odd frame: "
                       "IMG_10.CR2 (level 180, 41 around it)"));
    EXPECT_EQ(FlagLine(report, report.flags[0]),
        QStringLiteral("IMG_6.CR2: gap of 95 s before it (median interval 30 s)"));
    // Index 2 is the level flag, since both gaps precede it.
    EXPECT_EQ(FlagLine(report, report.flags[2]),
        QStringLiteral("IMG_10.CR2: level 180, the frames around it 41"));
    report.flags.clear();
    EXPECT_EQ(NightSummary(report), QStringLiteral("no gap; no odd frame"));
}

TEST(NightReading, TakesTheCaptureTimeElseTheFileTime)
{
    QTemporaryDir dir;
    const QString tagged = dir.filePath(QStringLiteral("a.jpg"));
    QString written = tagged;
    ASSERT_TRUE(SavePicture(UniformPicture(64, 48, Rgb { 90, 120, 150 }), written).ok);
    {
        // The inner scope destroys the Exiv2 image before the file is read again.
        const auto image = Exiv2::ImageFactory::open(QFile::encodeName(tagged).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Photo.DateTimeOriginal"] = std::string("2026:08:12 22:14:05");
        // The digits are a decimal fraction of a second: "25" means 0.25 s, not 25 ms.
        image->exifData()["Exif.Photo.SubSecTimeOriginal"] = std::string("25");
        image->writeMetadata();
    }
    const FrameReading a = ReadFrameForCheck(tagged);
    ASSERT_TRUE(a.ok) << a.reason.toStdString();
    EXPECT_TRUE(a.timeFromTags);
    // The tag carries no time zone; the reading is expected to take it as UTC, whatever zone the
    // machine is in.
    const QDateTime expected(QDate(2026, 8, 12), QTime(22, 14, 5), QTimeZone::utc());
    EXPECT_DOUBLE_EQ(a.time, double(expected.toSecsSinceEpoch()) + 0.25);
    // The mean of 90, 120 and 150 is 120; the margin leaves room for JPEG loss.
    EXPECT_NEAR(a.level, 120, 1.5);

    // A DNG without the tag: its file's time, its level from a half-size development.
    const QString raw = dir.filePath(QStringLiteral("b.dng"));
    ASSERT_TRUE(WriteDng(raw, DngTestScene(64, 48)));
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime stamp(QDate(2026, 8, 13), QTime(1, 2, 3), QTimeZone::utc());
    // Set after the DNG is written, because writing would move the modification time to now.
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    const FrameReading b = ReadFrameForCheck(raw);
    ASSERT_TRUE(b.ok) << b.reason.toStdString();
    EXPECT_FALSE(b.timeFromTags);
    EXPECT_DOUBLE_EQ(b.time, double(stamp.toSecsSinceEpoch()));
    EXPECT_GT(b.level, 10);

    const FrameReading missing = ReadFrameForCheck(dir.filePath(QStringLiteral("c.jpg")));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.reason, QLatin1String(PictureReason::NoSuchFile));
}

} // namespace

namespace {

// Frames f0.png ... of a night 20 s apart but gapSeconds before frame gapBefore, each with
// that time as its file's, picture(i) their pixels; empty when one could not be written.
QStringList WriteTimedNight(const QTemporaryDir& dir, int count, int gapBefore, int gapSeconds,
    const std::function<ImageBuffer(int i)>& picture)
{
    QStringList names;
    QDateTime when(QDate(2026, 8, 12), QTime(22, 0, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        // Steps add up from 22:00:00. With a gap of 100 s before frame 4, frame 3 is at 22:01:00,
        // frame 4 at 22:02:40 and frame 5 at 22:03:00. A gapBefore of 0 has no effect, as the
        // first frame adds nothing.
        when = when.addSecs(i == 0 ? 0 : i == gapBefore ? gapSeconds : 20);
        const QString name = WritePng(dir, QStringLiteral("f%1.png").arg(i), picture(i));
        QFile file(name);
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(when, QFileDevice::FileModificationTime))
            return {};
        names << name;
    }
    return names;
}

TEST(NightGaps, AreInTheStackRunsReport)
{
    QTemporaryDir dir;
    MainState state;
    const QStringList names = WriteTimedNight(dir, 8, 4, 100, [](int i) {
        return UniformPicture(8, 6, { 10 * i, 20, 30 });
    });
    ASSERT_EQ(names.size(), 8);
    for (const QString& name : names)
        state.left.append(name);
    ScriptedHost host;
    host.saveNames << dir.filePath(QStringLiteral("out.png"));
    const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_EQ(report.gaps, QStringLiteral("1 gap in the capture times: 100 s before f4.png"));
    ASSERT_FALSE(host.messages.isEmpty());
    // The gap line must stand directly before the merged count in the last message shown, not just
    // somewhere in the report.
    EXPECT_TRUE(host.messages.last().contains(
        QStringLiteral("\n1 gap in the capture times: 100 s before f4.png\n8 frame(s) merged")))
        << host.messages.last().toStdString();
    // One frame has no interval, so there is no text.
    EXPECT_TRUE(GapsText(QStringList { state.left.entry(0).fileName }).isEmpty());
}

} // namespace

namespace {

// A held check begins no frame; a stopped one flags nothing, whatever it read; released, it
// reads the night whole as CheckNight does.
TEST(NightCheckRun, HoldsStopsAndFinishes)
{
    QTemporaryDir dir;
    const QStringList names = WriteTimedNight(dir, 12, 6, 90, [](int) {
        return UniformPicture(8, 6, { 30, 30, 30 });
    });
    ASSERT_EQ(names.size(), 12);
    // Held from the start: a hold() given after the start could come after frames were read
    // on a slow or busy machine.
    NightCheck held(names, 1, true);
    held.hold(true);
    // The bounded waits give a check that ignored the hold a chance to read something, which the
    // count below would show.
    held.waitForFrames(20);
    held.waitForFrames(20);
    EXPECT_EQ(held.readSoFar(), 0);
    held.stop();
    const NightReport stopped = held.takeReport();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.flags.empty());
    // Frames that were never read keep their place and name in the report, with a reason instead
    // of a reading.
    ASSERT_EQ(stopped.frames.size(), 12U);
    EXPECT_EQ(stopped.frames[11].name, names[11]);
    EXPECT_FALSE(stopped.frames[11].ok);
    EXPECT_EQ(stopped.frames[11].reason, QStringLiteral("stopped"));

    NightCheck released(names, 3);
    released.hold(true);
    released.hold(false);
    // -1 waits until the night is done, however long that takes, so finished() can be asked right
    // after.
    EXPECT_EQ(released.waitForFrames(-1), 12);
    EXPECT_TRUE(released.finished());
    const NightReport whole = released.takeReport();
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.readCount, 12);
    // The frames are alike in colour, so the 90 s before frame 6, against 20 s elsewhere, is the
    // only thing to flag.
    ASSERT_EQ(whole.flags.size(), 1U);
    EXPECT_EQ(whole.flags[0].kind, NightFlag::Kind::Gap);
    EXPECT_EQ(whole.flags[0].index, 6);
}

} // namespace
