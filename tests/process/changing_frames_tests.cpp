#include "core/kernels.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

ImageBuffer noise(int width, int height, int seed)
{
    ImageBuffer picture;
    EXPECT_TRUE(picture.resize(width, height));
    for (std::size_t i = 0; i < picture.byteCount(); ++i)
        picture.bits()[i] = std::uint8_t((i * 7919 + i / 97 + std::size_t(seed) * 31) % 251);
    return picture;
}

// count JPEG frames of noise, f00.jpg on, in dir; empty when one cannot be written.
QStringList noiseFrames(const QTemporaryDir& dir, int count, int width, int height)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        QString name = dir.filePath(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        if (!SavePicture(noise(width, height, i), name)) return {};
        names << name;
    }
    return names;
}

// Frames of a run are cut, restored, deleted and put back by a second thread for as long as
// the run goes on: a frame that changes under the reader fails like any unreadable frame.
struct CutCase {
    const char* label;
    MergeKernel kernel;
    bool mergeAhead; // the band path
    bool steps;
};

class FramesCutDuringRun : public testing::TestWithParam<CutCase> { };

TEST_P(FramesCutDuringRun, RunEndsWithTheCutFramesFailed)
{
    const CutCase& c = GetParam();
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;
    host.pauseFlag = &state.pauseRequested;
    host.abortFlag = &state.stopRequested;
    host.mergeAhead = c.mergeAhead;
    constexpr int kFrames = 24;
    const QStringList names = noiseFrames(dir, kFrames, 192, 128);
    ASSERT_EQ(names.size(), kFrames);
    std::vector<QByteArray> contents;
    for (const QString& name : names) {
        contents.push_back(FileBytes(name));
        ASSERT_GT(contents.back().size(), 16 * 4096); // many pages beyond a cut
        state.left.append(name);
    }
    std::atomic<bool> running { true };
    std::thread cutter([&] {
        for (int round = 0; running; ++round) {
            for (int i = 1; i < kFrames && running; ++i) {
                const QByteArray path = QFile::encodeName(names[i]);
                const QByteArray& whole = contents[std::size_t(i)];
                if (round % 2 == 0) {
                    // Cut to a few bytes, then the tail written back.
                    if (::truncate(path.constData(), 100) != 0) continue;
                    QFile file(names[i]);
                    if (file.open(QIODevice::ReadWrite) && file.seek(100))
                        file.write(whole.mid(100));
                } else {
                    ::unlink(path.constData());
                    WriteFileBytes(names[i], whole);
                }
            }
        }
    });
    std::optional<RunReport> report;
    if (c.steps) {
        host.saveNames << dir.filePath(QStringLiteral("s0001.png"));
        report = SaveStepsRun(state, host, OptionsFor(c.kernel));
    } else {
        host.saveNames << dir.filePath(QStringLiteral("result.png"));
        report = StackRun(state, host, OptionsFor(c.kernel));
    }
    running = false;
    cutter.join();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->merged + report->errors, kFrames);
    EXPECT_GE(report->merged, 1); // the first frame is never cut
    const QStringList reasons { "truncated", "damaged data", "empty file", "no such file",
        "No such file or directory", "unsupported format" };
    for (int i = 0; i < kFrames; ++i) {
        const ListEntry& entry = state.left.entry(i);
        if (!entry.enabled) {
            EXPECT_TRUE(reasons.contains(entry.failure)) << entry.failure.toStdString();
        }
    }
    EXPECT_EQ(host.panel3.size(), report->errors);
}

INSTANTIATE_TEST_SUITE_P(Paths, FramesCutDuringRun,
    testing::Values(CutCase { "OneByOne", &MergeMax, false, false },
        CutCase { "Bands", &MergeMax, true, false },
        CutCase { "BandsInOrder", &MergeMaxLum, true, false },
        CutCase { "SavedSteps", &MergeMax, false, true },
        CutCase { "WholePixel", &MergeMaxLum, false, false }),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.label); });

TEST(ReadWholeFile, GivesTheSystemsReasonForAVanishedFile)
{
    QTemporaryDir dir;
    ByteBuffer bytes;
    const IoStatus missing = ReadWholeFile(dir.filePath(QStringLiteral("gone.jpg")), bytes);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, QStringLiteral("No such file or directory"));
    const QString name = dir.filePath(QStringLiteral("a.bin"));
    ASSERT_TRUE(WriteFileBytes(name, QByteArray("abc")));
    ASSERT_TRUE(ReadWholeFile(name, bytes));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
        QByteArray("abc"));
}

// A frame that declares another size than the result is refused from its header: a PNG whose
// data could never fill its 20000 x 20000 rows gives the size mismatch, not a decoding failure,
// on both paths.
TEST(FramesOfAnotherSize, AreRefusedFromTheirHeaders)
{
    for (const bool bands : { false, true }) {
        QTemporaryDir dir;
        MainState state;
        ScriptedHost host;
        host.mergeAhead = bands;
        const QByteArray png = PngDeclaring(20000, 20000);
        const QString bomb = dir.filePath(QStringLiteral("bomb.png"));
        ASSERT_TRUE(WriteFileBytes(bomb, png));
        for (int i = 0; i < 4; ++i) {
            QString name = dir.filePath(QStringLiteral("f%1.jpg").arg(i));
            ASSERT_TRUE(SavePicture(noise(16, 12, i), name));
            state.left.append(name);
            if (i == 1) state.left.append(bomb);
        }
        host.saveNames << dir.filePath(QStringLiteral("r.png"));
        const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
        EXPECT_EQ(report.errors, 1) << bands;
        EXPECT_EQ(report.merged, 4) << bands;
        EXPECT_EQ(
            state.left.entry(2).failure, QStringLiteral("20000 x 20000, the result is 16 x 12"))
            << bands;
    }
}

// A band run returns to the frames it took when a frame fails part-way; a frame taken that was
// deleted since it was merged is then left out and fails, and the frames after still merge, a
// new first frame seeding the result when none of the taken is left.
TEST(FramesDeletedAfterMerging, FailAtTheRebuildAndTheRunGoesOn)
{
    struct Case {
        std::vector<int> deleted;
        std::vector<int> kept; // the result is their maximum
    };
    for (const Case& c : { Case { { 1 }, { 0, 2, 4, 5 } }, Case { { 0, 1, 2 }, { 4, 5 } } }) {
        QTemporaryDir dir;
        MainState state;
        ScriptedHost host;
        host.mergeAhead = true;
        const QStringList names = noiseFrames(dir, 6, 64, 512);
        ASSERT_EQ(names.size(), 6);
        QStringList kept;
        for (const int i : c.kept)
            kept << names[i];
        ImageBuffer expected;
        KernelContext context;
        EXPECT_TRUE(RebuildResult(expected, kept, &MergeMax, &context).empty());
        // Frame 3's data ends half-way (its end marker kept): its first bands reach the result
        // before it fails.
        const QByteArray whole = FileBytes(names[3]);
        ASSERT_TRUE(WriteFileBytes(names[3], whole.left(whole.size() / 2) + whole.right(2)));
        for (const QString& name : names)
            state.left.append(name);
        // Once the last frame to delete is merged (shown), the files go before frame 3 is met.
        const QString last = QFileInfo(names[c.deleted.back()]).fileName();
        host.onInput = [&](int) {
            if (host.statuses.isEmpty() || !host.statuses.last().contains(last)) return;
            for (const int i : c.deleted)
                QFile::remove(names[i]);
        };
        host.saveNames << dir.filePath(QStringLiteral("r.png"));
        const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
        EXPECT_EQ(report.merged, int(c.kept.size()));
        EXPECT_EQ(report.errors, 6 - int(c.kept.size()));
        for (const int i : c.deleted)
            EXPECT_EQ(state.left.entry(i).failure, QStringLiteral("no such file"));
        EXPECT_FALSE(state.left.entry(3).enabled);
        ASSERT_EQ(state.result.width(), 64);
        EXPECT_TRUE(SamePixels(state.result, expected));
    }
}

// A band run stopped part-way reads the frames it took again to give back exactly them, unless
// its host drops the result of a stopped run (the console ends there): frames deleted at the
// stop fail in the first case and are never looked at in the second.
TEST(StoppedBandRun, ReadsItsFramesAgainOnlyForAHostThatKeepsTheResult)
{
    for (const bool keeps : { true, false }) {
        QTemporaryDir dir;
        MainState state;
        ScriptedHost host;
        host.mergeAhead = true;
        host.keepsResult = keeps;
        host.pauseFlag = &state.pauseRequested;
        host.pauseAfterInputs = 6;
        host.yesNoAnswers = { true };
        const QStringList names = noiseFrames(dir, 12, 64, 256);
        ASSERT_EQ(names.size(), 12);
        for (const QString& name : names)
            state.left.append(name);
        host.onInput = [&](int inputs) {
            if (inputs == 6)
                for (const QString& name : names)
                    QFile::remove(name);
        };
        host.saveNames << dir.filePath(QStringLiteral("result.png"));
        const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
        EXPECT_TRUE(report.stopped) << keeps;
        EXPECT_GE(report.merged + report.errors, 1) << keeps;
        if (keeps)
            EXPECT_EQ(report.merged, 0) << "every frame taken is gone: none can be given back";
        else
            EXPECT_EQ(report.errors, 0) << "nothing is read after the stop";
    }
}

} // namespace
