/*
 * Runs merges, saved-step runs, "Save Result as...", the threshold prompt and step naming against
 * real picture files in a temporary folder. A test lists frame paths in state.left, queues dialog
 * answers in a ScriptedHost and calls the run. It then checks the counters and picture left in
 * MainState, the questions, messages and statuses the host recorded, and the files on disk.
 * Answers have to be queued before the call, because the run asks for them while it works. The
 * pictures are only a few pixels in size, so each expected value can be worked out by hand from
 * the kernel.
 */
#include "core/pair_table.h"
#include "core/picture_file.h"
#include "process/moving_max.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Shares one temporary folder, one MainState and one scripted host within a test. GoogleTest
// builds a fresh fixture for each test, so lists, counters and files never carry over between
// tests, only between several runs inside one test.
class StackRunTest : public testing::Test {
protected:
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;

    // The host raises pause and abort through these pointers into state. Assigning a new
    // ScriptedHost() to host drops them, so a test that replaces the host and still needs a pause
    // has to set them again.
    StackRunTest()
    {
        host.pauseFlag = &state.pauseRequested;
        host.abortFlag = &state.stopRequested;
    }

    // Stores the picture as PNG, which is lossless, so the pixels a run reads are exactly the ones
    // given here. Returns the path to put in a list.
    QString frame(const char* name, const ImageBuffer& picture)
    {
        const QString path = WritePng(dir, QString::fromUtf8(name), picture);
        EXPECT_FALSE(path.isEmpty());
        return path;
    }
    // Only builds a path and creates nothing. The same call therefore serves for output names and
    // for entries whose file does not exist.
    QString out(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function
    // returning void. A failed load is recorded and the test goes on with the picture as it
    // stands.
    ImageBuffer load(const QString& name) const
    {
        ImageBuffer p;
        EXPECT_TRUE(LoadPicture(p, name)) << name.toStdString();
        return p;
    }
};

TEST_F(StackRunTest, NothingMergedOpensNoSaveDialogAndWritesNothing)
{
    state.left.append(frame("a.png", UniformPicture(2, 1, { 9, 9, 9 })), false);
    // The list grows across the two passes: first only the unticked a.png, giving 0 errors, then
    // also a ticked path with no file behind it, giving 1 error. Neither pass has a frame to
    // merge.
    for (bool unticked : { true, false }) {
        if (!unticked) state.left.append(out("missing.png")); // ticked but unreadable
        host = ScriptedHost();
        // A name is ready even though no dialog is expected. If one opened, it would be answered
        // and r.png could appear, which the check after the loop would catch.
        host.saveNames << out("r.png");
        const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
        EXPECT_EQ(report.merged, 0);
        EXPECT_EQ(state.mergedCount, 0);
        EXPECT_TRUE(host.questions.isEmpty()); // no dialog offers the blank picture
        ASSERT_EQ(host.messages.size(), 1);
        // Nothing ticked: the report says how to tick the entries.
        EXPECT_EQ(host.messages[0].section(u'\n', 0, 1),
            QStringLiteral("Processed pictures|%1 file(s) in error\n%2")
                .arg(unticked ? 0 : 1)
                .arg(unticked ? NothingTickedText() : NothingToSaveText()));
        EXPECT_TRUE(host.messages[0].endsWith(QStringLiteral(" s")));
    }
    EXPECT_FALSE(QFile::exists(out("r.png")));
    // "Save Result as..." afterwards: nothing to save, no dialog, nothing written or listed.
    host = ScriptedHost();
    host.saveNames << out("r.png");
    EXPECT_FALSE(SaveResultAs(state, host).chosen);
    EXPECT_TRUE(host.questions.isEmpty());
    EXPECT_EQ(host.messages,
        QStringList({ "Save Result as...|No picture was merged: there is no result to save" }));
    EXPECT_FALSE(QFile::exists(out("r.png")));
    EXPECT_EQ(state.right.count(), 0);
}

TEST_F(StackRunTest, UnreadableFirstEntryIsCountedMarkedAndSkipped)
{
    state.left.append(out("missing.png"));
    state.left.append(frame("a.png", MakePicture(2, 1, { { 10, 200, 30 }, { 0, 0, 0 } })));
    state.left.append(frame("b.png", MakePicture(2, 1, { { 20, 100, 30 }, { 5, 5, 5 } })));
    state.left.append(frame("c.png", MakePicture(2, 1, { { 0, 0, 99 }, { 1, 1, 1 } })),
        false); // unticked: never read, never counted
    host.saveNames << out("r.png");
    const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_EQ(report.errors, 1);
    // A failed entry loses both its tick and its enabled state. Entry 3 was merely unticked by the
    // user and stays enabled, so the two cases can be told apart.
    EXPECT_FALSE(state.left.entry(0).checked);
    EXPECT_FALSE(state.left.entry(0).enabled);
    EXPECT_TRUE(state.left.entry(3).enabled);
    EXPECT_EQ(state.mergedCount, 2);
    // Maximum per channel of a and b: max(10,20), max(200,100), max(30,30) gives 20, 200, 30, and
    // the second pixel gives 5, 5, 5. Had the unticked c.png been read, blue would be 99.
    const ImageBuffer want = MakePicture(2, 1, { { 20, 200, 30 }, { 5, 5, 5 } });
    EXPECT_TRUE(SamePixels(state.result, want));
    EXPECT_TRUE(SamePixels(load(out("r.png")), want));
    // Failure status shows the zero-based index in red; then the frames merged so far, as the
    // report counts them: the seed 1/N, the next 2/N.
    EXPECT_EQ(host.statuses.value(0), QStringLiteral("0|%1|red").arg(out("missing.png")));
    EXPECT_TRUE(host.panel3.value(0).startsWith(QStringLiteral("missing.png: ")));
    EXPECT_FALSE(state.left.entry(0).failure.isEmpty());
    // The total is the length of the whole list, 4, with the failed and the unticked entry
    // included. Only the first number follows the merged frames, so this run ends at 2/4.
    EXPECT_TRUE(host.statuses.value(1).startsWith(QStringLiteral("1/4|")));
    EXPECT_TRUE(host.statuses.value(2).startsWith(QStringLiteral("2/4|")));
}

TEST_F(StackRunTest, AFrameOfAnotherSizeIsFailedAndTheOthersKept)
{
    state.left.append(frame("a.png", UniformPicture(3, 2, { 1, 2, 3 })));
    // The first readable frame, 3 x 2, fixes the size of the result. This one is 2 x 2, so it is
    // failed like an unreadable file and the run goes on with c.png.
    state.left.append(frame("b.png", UniformPicture(2, 2, { 1, 2, 3 })));
    state.left.append(frame("c.png", UniformPicture(3, 2, { 9, 9, 0 })));
    host.saveNames << out("r.bmp");
    const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_EQ(report.errors, 1);
    EXPECT_EQ(state.mergedCount, 2);
    // Maximum of 1, 2, 3 and 9, 9, 0. Blue 3 comes from a.png, so the result gathered before the
    // failed frame was kept.
    EXPECT_TRUE(SamePixels(state.result, UniformPicture(3, 2, { 9, 9, 3 })));
    EXPECT_TRUE(SamePixels(load(out("r.bmp")), state.result));
    EXPECT_FALSE(state.left.entry(1).enabled);
    EXPECT_TRUE(state.left.entry(2).enabled);
    EXPECT_TRUE(state.left.entry(0).enabled);
    EXPECT_EQ(WithoutRunTime(host.messages.last()),
        QStringLiteral("Processed pictures|1 file(s) in error"));
    EXPECT_TRUE(host.messages.last().contains(QStringLiteral("\n2 frame(s) merged in ")));
    EXPECT_EQ(state.left.entry(1).failure, QStringLiteral("2 x 2, the result is 3 x 2"));
    EXPECT_EQ(host.panel3, QStringList({ "b.png: 2 x 2, the result is 3 x 2" }));
    // The run ends on the frames merged, in the normal style: the report's count.
    EXPECT_EQ(
        host.statuses.last(), QStringLiteral("2/3|%1|black").arg(state.left.entry(2).fileName));
}

// Uses addition because a maximum would hide the mistake: merging a frame with itself by maximum
// changes nothing, while adding the seed twice would give 200, 14, 0.
TEST_F(StackRunTest, SeedIsNotMergedAgain)
{
    state.left.append(frame("a.png", UniformPicture(2, 2, { 100, 7, 0 })));
    host.saveNames << out("r.png");
    StackRun(state, host, OptionsFor(&MergeAdd));
    EXPECT_TRUE(SamePixels(state.result, UniformPicture(2, 2, { 100, 7, 0 })));
    state.left.append(frame("b.png", UniformPicture(2, 2, { 100, 250, 0 })));
    host.saveNames << out("r.png");
    StackRun(state, host, OptionsFor(&MergeAdd));
    // Red is 100 + 100 = 200, and green 7 + 250 = 257 is held at 255. The second run starts again
    // from a.png; adding onto the earlier result would have taken red to 255.
    EXPECT_TRUE(SamePixels(state.result, UniformPicture(2, 2, { 200, 255, 0 })));
}

TEST_F(StackRunTest, PauseAnsweredNoGoesOnAndYesStopsWithoutSaveDialog)
{
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = QStringLiteral("f%1.png").arg(i).toUtf8();
        // Red rises by 10 per frame, so under a maximum the red of the result names the last frame
        // merged: 40 for f4.png, 20 for f2.png.
        state.left.append(frame(name.constData(), UniformPicture(2, 1, { 10 * i, 0, 0 })));
    }
    // Inputs: 1 at the start, then one per merge-phase entry. Pause after entry 2 is merged.
    host.pauseAfterInputs = 3;
    // No to the stop question means carry on, so all five frames are merged and the end-of-run
    // save dialog then takes the name queued below.
    host.yesNoAnswers = { false };
    host.saveNames << out("r.png");
    RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(state.mergedCount, 5);
    EXPECT_EQ(PixelAt(state.result, 0, 0).r, 40);
    EXPECT_EQ(host.questions.first(),
        QStringLiteral("STOP by User|Program in pause... Do you want to Stop process"));

    host = ScriptedHost();
    host.pauseFlag = &state.pauseRequested;
    host.abortFlag = &state.stopRequested;
    host.abortToo = true; // the Abort button sets both flags
    host.pauseAfterInputs = 3;
    host.yesNoAnswers = { true };
    // Runs on the same state as the first run, without resetting it by hand. The count of 3 shows
    // that the earlier 5 is not added to.
    report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(state.mergedCount, 3); // seed, then entries 1 and 2
    EXPECT_EQ(PixelAt(state.result, 0, 0).r, 20);
    // The host records save dialogs with the prefix "save:". None may appear after a stop,
    // although three frames were merged.
    EXPECT_FALSE(host.questions.join(u';').contains(QStringLiteral("save:")));
    // The report says the run was stopped, and after how many frames.
    EXPECT_EQ(WithoutRunTime(host.messages),
        QStringList({ "Processed pictures|0 file(s) in error\nStopped by the user after 3 "
                      "frame(s)" }));
}

// Text that is not a number is accepted as 0, negative values are kept, and cancelling returns
// false with the threshold untouched. Starting from 42 makes the change to 0 visible.
TEST_F(StackRunTest, ThresholdPrompt)
{
    state.threshold = 42;
    host.textAnswer = QStringLiteral("abc");
    EXPECT_TRUE(AskThreshold(state, host));
    EXPECT_EQ(state.threshold, 0);
    host.textAnswer = QStringLiteral("-17");
    EXPECT_TRUE(AskThreshold(state, host));
    EXPECT_EQ(state.threshold, -17);
    host.textCancel = true;
    EXPECT_FALSE(AskThreshold(state, host));
    EXPECT_EQ(state.threshold, -17);
}

TEST_F(StackRunTest, SaveResultAsCancelledOrUnwritable)
{
    state.result = UniformPicture(2, 2, { 1, 2, 3 });
    state.resultChanged = true;
    // No save name is queued, which the host treats as a cancelled dialog. The result stays marked
    // as changed and nothing is listed.
    EXPECT_FALSE(SaveResultAs(state, host).chosen);
    EXPECT_TRUE(state.resultChanged);
    EXPECT_EQ(state.right.count(), 0);
    // The folder does not exist, so a name is chosen but the write fails. The result must remain
    // marked as changed, and the right list must not gain an entry for a file that is not there.
    host.saveNames << out("no/such/folder/r.png");
    const SaveResultOutcome outcome = SaveResultAs(state, host);
    EXPECT_TRUE(outcome.chosen);
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(state.resultChanged);
    EXPECT_EQ(state.right.count(), 0);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(out("no/such/folder/r.png")));
}

TEST_F(StackRunTest, SecondRunIsRefusedWhileOneRuns)
{
    // Setting the flag by hand puts the state as it is during a run. The second call returns
    // refused and shows no message box.
    state.runActive = true;
    EXPECT_TRUE(StackRun(state, host, OptionsFor(&MergeMax)).refused);
    EXPECT_TRUE(host.messages.isEmpty());
}

// --- Numbering ---

TEST(StepNumbering, FormatsAndDigits)
{
    // The arguments are the wanted digits, the digits needed, and whether the format may widen.
    // With 3 wanted and 5 needed it becomes 5 if widening is allowed and stays 3 if not. Zero
    // gives a plain %d, and a negative count falls back to 4 digits.
    EXPECT_EQ(BuildNumberFormat(6, 0, true), QStringLiteral("%s%6.6d%s"));
    EXPECT_EQ(BuildNumberFormat(3, 5, true), QStringLiteral("%s%5.5d%s"));
    EXPECT_EQ(BuildNumberFormat(3, 5, false), QStringLiteral("%s%3.3d%s"));
    EXPECT_EQ(BuildNumberFormat(0, 0, false), QStringLiteral("%s%d%s"));
    EXPECT_EQ(BuildNumberFormat(-1, 0, false), QStringLiteral("%s%4.4d%s"));
    EXPECT_EQ(DigitsInFormat(QStringLiteral("%s%4.4d%s")), 4);
    EXPECT_EQ(DigitsInFormat(QStringLiteral("%s%10.10d%s")), 10);
    EXPECT_EQ(DigitsInFormat(QStringLiteral("%s%d%s")), 0);
    // A conversion with something other than a width before the d reads as 6 digits, whereas a
    // plain %d, or text with no conversion at all, reads as 0.
    EXPECT_EQ(DigitsInFormat(QStringLiteral("%s%-d%s")), 6);
    EXPECT_EQ(DigitsInFormat(QStringLiteral("abc7")), 0);
    EXPECT_EQ(DigitCount(0), 1);
    EXPECT_EQ(DigitCount(12345), 5);
    // The minus sign takes up a place, so -12 counts as 3.
    EXPECT_EQ(DigitCount(-12), 3);
    EXPECT_EQ(FormatStepName(QStringLiteral("%s%6.6d%s"), "a/b", 42, ".png"),
        QStringLiteral("a/b000042.png"));
    EXPECT_EQ(FormatStepName(QStringLiteral("%s%d%s"), "x", 7, ".JPG"), QStringLiteral("x7.JPG"));
    // The base name is inserted as it is, so percent signs in a path are not taken for
    // conversions. The digit count is a minimum: 123456 is not cut to four digits.
    EXPECT_EQ(FormatStepName(QStringLiteral("%s%4.4d%s"), "%d%s", 123456, ""),
        QStringLiteral("%d%s123456"));
}

TEST(StepNumbering, NextStepName)
{
    MainState state;
    for (int i = 0; i < 9; ++i)
        state.left.append(QStringLiteral("f%1.jpg").arg(i));
    // Number 0 is turned into 1, and the number used is stored in stepNaming. Nine entries need
    // one digit, so the default of four stands.
    EXPECT_EQ(NextStepName(state, 0), QStringLiteral("process0001.JPG"));
    EXPECT_EQ(state.stepNaming.number, 1);
    // The list now holds 12345 entries, which need five digits, so the format widens from 0001 to
    // 00001. With adaptsNumberFormat off, the same list gives four digits again.
    for (int i = 9; i < 12345; ++i)
        state.left.append(QStringLiteral("f.jpg"));
    EXPECT_EQ(NextStepName(state, 1), QStringLiteral("process00001.JPG"));
    state.stepNaming.adaptsNumberFormat = false;
    EXPECT_EQ(NextStepName(state, 1), QStringLiteral("process0001.JPG"));
    state.stepNaming.number = 999999;
    EXPECT_EQ(NextStepName(state, 999999), QStringLiteral("process999999.JPG"));
    EXPECT_EQ(state.stepNaming.number, 999999);
    // 999999 is the last number accepted; the next one starts over at 1.
    EXPECT_EQ(NextStepName(state, 1000000), QStringLiteral("process0001.JPG"));
    EXPECT_EQ(state.stepNaming.number, 1);
    state.stepNaming.usesNumberFormat = false;
    EXPECT_EQ(NextStepName(state, 12), QStringLiteral("process12.JPG"));
}

TEST(StepNumbering, SplitStepName)
{
    // Digits are taken from the end of the name, and leading zeros do not count in the value: 0100
    // becomes 100.
    StepNameParts p = SplitStepName(QStringLiteral("/n/trail0100"));
    EXPECT_EQ(p.base, QStringLiteral("/n/trail"));
    EXPECT_EQ(p.number, 100);
    p = SplitStepName(QStringLiteral("/n/shot"));
    EXPECT_FALSE(p.hasDigits);
    // Eleven nines do not fit a 32-bit int, so the parts are marked invalid, yet the base is still
    // split off.
    p = SplitStepName(QStringLiteral("x99999999999"));
    EXPECT_FALSE(p.valid);
    EXPECT_EQ(p.base, QStringLiteral("x"));
}

class SaveStepsTest : public StackRunTest {
protected:
    // Red values 10, 30, 20 give running maxima 10, 30, 30. The last frame changes nothing in the
    // result, but its step still has to be written.
    void threeFrames()
    {
        state.left.append(frame("a.png", UniformPicture(2, 1, { 10, 0, 0 })));
        state.left.append(frame("b.png", UniformPicture(2, 1, { 30, 0, 0 })));
        state.left.append(frame("c.png", UniformPicture(2, 1, { 20, 0, 0 })));
    }
};

TEST_F(SaveStepsTest, WritesEveryStepFromTheChosenNumber)
{
    threeFrames();
    host.saveNames << out("trail0100.png");
    const auto report = SaveStepsRun(state, host, OptionsFor(&MergeMax));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->errors, 0);
    // The first proposal comes from the default naming. The name the user picks then replaces
    // base, number and extension for the whole run.
    EXPECT_EQ(host.questions.first(), QStringLiteral("save:process0001.JPG"));
    const QStringList want { out("trail0100.png"), out("trail0101.png"), out("trail0102.png") };
    QStringList got;
    for (const ListEntry& e : state.right.entries())
        got << e.fileName;
    EXPECT_EQ(got, want);
    EXPECT_EQ(PixelAt(load(want[0]), 0, 0).r, 10);
    EXPECT_EQ(PixelAt(load(want[1]), 0, 0).r, 30);
    EXPECT_EQ(PixelAt(load(want[2]), 0, 0).r, 30);
    // Holds the next number to use, not the last one written: 100 plus three steps.
    EXPECT_EQ(state.stepNaming.number, 103);
    // No save dialog at the end of a saved-steps run.
    EXPECT_EQ(host.questions.size(), 1);
    // The next run proposes the name after the last one.
    host.saveNames.clear();
    EXPECT_FALSE(SaveStepsRun(state, host, OptionsFor(&MergeMax)).has_value());
    EXPECT_EQ(host.questions.last(), QStringLiteral("save:") + out("trail0103.png"));
}

TEST_F(SaveStepsTest, ACutFrameIsSkippedAndTheStepsGoOnFromTheKeptResult)
{
    for (int i = 0; i < 10; ++i) {
        const QByteArray name = QStringLiteral("f%1.png").arg(i).toUtf8();
        // Red grows with the frame number while blue falls from 90 to 81, so the final maximum
        // needs both the first and the last frame.
        state.left.append(frame(name.constData(), UniformPicture(2, 1, { 10 * i, 0, 90 - i })));
    }
    const QString cut = state.left.entry(3).fileName;
    const QByteArray bytes = FileBytes(cut);
    // Half a PNG still starts like a picture but lacks the rest of its data. The loader has to
    // fail it, not hand over a partly filled frame.
    ASSERT_TRUE(WriteFileBytes(cut, bytes.left(bytes.size() / 2)));
    host.saveNames << out("s0001.png");
    const auto report = SaveStepsRun(state, host, OptionsFor(&MergeMax));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->errors, 1);
    EXPECT_EQ(state.mergedCount, 9);
    EXPECT_EQ(state.right.count(), 9);
    EXPECT_TRUE(host.panel3.value(0).startsWith(QStringLiteral("f3.png: ")));
    // Step 3 is frame 2's, step 4 already has frame 4 in it; the last has all nine.
    EXPECT_EQ(PixelAt(load(out("s0003.png")), 0, 0).r, 20);
    EXPECT_EQ(PixelAt(load(out("s0004.png")), 0, 0).r, 40);
    // Red 90 comes from f9.png and blue 90 from f0.png. Had the run reseeded after the cut frame,
    // blue would be at most 86, the value of f4.png.
    EXPECT_TRUE(SamePixels(load(out("s0009.png")), UniformPicture(2, 1, { 90, 0, 90 })));
    EXPECT_FALSE(QFile::exists(out("s0010.png")));
}

TEST_F(SaveStepsTest, NameWithoutDigitsOrExtension)
{
    threeFrames();
    // With no digits in the name, numbering starts at 1 with four digits. With no extension, the
    // chosen file filter supplies it, here .PNG in capitals.
    host.saveNames << out("shot");
    host.saveFilterIndexes = { 4 };
    ASSERT_TRUE(SaveStepsRun(state, host, OptionsFor(&MergeMax)).has_value());
    EXPECT_EQ(state.stepNaming.extension, QStringLiteral(".PNG"));
    EXPECT_TRUE(QFile::exists(out("shot0001.PNG")));
    EXPECT_TRUE(QFile::exists(out("shot0003.PNG")));
}

TEST_F(SaveStepsTest, ForcedStartNumberIsUsedOnce)
{
    threeFrames();
    // The forced number only shapes the proposal, process0050. The user's own x0200 wins over it,
    // and the flag is cleared so that a later run is not forced again.
    state.forcesStartNumber = true;
    state.startNumber = 50;
    host.saveNames << out("x0200.png");
    ASSERT_TRUE(SaveStepsRun(state, host, OptionsFor(&MergeMax)).has_value());
    EXPECT_EQ(host.questions.first(), QStringLiteral("save:process0050.JPG"));
    EXPECT_FALSE(state.forcesStartNumber);
    EXPECT_TRUE(QFile::exists(out("x0200.png")));
}

TEST_F(SaveStepsTest, OverwriteAnswers)
{
    threeFrames();
    for (const char* name : { "s0001.png", "s0002.png", "s0003.png" })
        ASSERT_FALSE(
            WritePng(dir, QString::fromUtf8(name), UniformPicture(1, 1, { 1, 1, 1 })).isEmpty());
    // Yes to all: asked once, everything replaced.
    host.saveNames << out("s0001.png");
    // One answer covers the two later files as well. The old files are 1 x 1 with red 1, so
    // reading 30 from s0003.png proves it was replaced.
    host.overwriteAnswers = { OverwriteAnswer::YesToAll };
    auto report = SaveStepsRun(state, host, OptionsFor(&MergeMax));
    EXPECT_FALSE(report->stopped);
    EXPECT_EQ(host.questions.filter(QStringLiteral("OverWrite?")).size(), 1);
    EXPECT_EQ(host.questions[1], QStringLiteral("OverWrite? ") + out("s0001.png"));
    EXPECT_EQ(PixelAt(load(out("s0003.png")), 0, 0).r, 30);

    // Plain Yes asks again; No then stops the run and writes nothing more.
    host = ScriptedHost();
    FillPicture(state.result, 0, 0, 0);
    ASSERT_FALSE(WritePng(dir, "s0002.png", UniformPicture(2, 1, { 7, 7, 7 })).isEmpty());
    host.saveNames << out("s0001.png");
    // Yes covers s0001.png and No meets s0002.png, which keeps its red of 7; a written minimum
    // would be 10. The run stops there, so s0003.png is never asked about.
    host.overwriteAnswers = { OverwriteAnswer::Yes, OverwriteAnswer::No };
    report = SaveStepsRun(state, host, OptionsFor(&MergeMin));
    EXPECT_TRUE(report->stopped);
    EXPECT_EQ(host.questions.filter(QStringLiteral("OverWrite?")).size(), 2);
    EXPECT_EQ(PixelAt(load(out("s0002.png")), 0, 0).r, 7);
    EXPECT_EQ(state.stepNaming.number, 2); // the refused number is not used up
    EXPECT_EQ(host.messages.size(), 1); // the report box still shows
}

TEST_F(SaveStepsTest, UnwritableStepsAreCountedAndReported)
{
    threeFrames();
    host.saveNames << out("gone/x0001.png");
    const auto report = SaveStepsRun(state, host, OptionsFor(&MergeMax));
    EXPECT_EQ(report->unwritten, 3);
    // A step that could not be written still uses up its number, 1 + 3 = 4, unlike one refused at
    // the overwrite question. The frames merged without fault, so errors stays 0 and only
    // unwritten counts.
    EXPECT_EQ(state.stepNaming.number, 4);
    EXPECT_EQ(state.right.count(), 0);
    EXPECT_TRUE(state.resultChanged);
    EXPECT_EQ(WithoutRunTime(host.messages.last()),
        QStringLiteral("Processed pictures|0 file(s) in error\n3 picture(s) could not be written"));
}

TEST_F(SaveStepsTest, TransformModeAppliesTheKernelToEveryFrame)
{
    threeFrames();
    KernelParams params;
    ResetPicture(params.reference);
    params.factor = 1;
    params.offset = 5;
    host.saveNames << out("t0001.png");
    // With false as the last argument each frame is processed on its own and nothing is carried
    // over. The reference was just reset, so only the offset shows: 10, 30, 20 become 15, 35, 25.
    // Accumulating could not make the third lower than the second.
    const auto report = SaveStepsRun(state, host, OptionsFor(&ApplySubtract, params, false));
    EXPECT_EQ(report->errors, 0);
    EXPECT_EQ(state.mergedCount, 3);
    EXPECT_EQ(PixelAt(load(out("t0001.png")), 0, 0).r, 15);
    EXPECT_EQ(PixelAt(load(out("t0002.png")), 0, 0).r, 35);
    EXPECT_EQ(PixelAt(load(out("t0003.png")), 0, 0).r, 25);
    EXPECT_FALSE(QFile::exists(out("t0004.png")));
}

TEST_F(SaveStepsTest, WrongSizeReferenceShowsTheBoxOnce)
{
    threeFrames();
    KernelParams params;
    // The frames are 2 x 1, so the 5 x 5 reference fits none of them. Each frame counts as an
    // error, but the message box appears for the first only.
    params.reference = UniformPicture(5, 5, { 1, 1, 1 });
    host.saveNames << out("w0001.png");
    const auto report = SaveStepsRun(state, host, OptionsFor(&ApplyDivide, params, false));
    EXPECT_EQ(report->errors, 3);
    EXPECT_EQ(host.messages.filter(QStringLiteral("FlatFile")).size(), 1);
}

} // namespace

// A first name asking for a format no encoder writes is refused at the dialog, for saved steps
// and the moving maximum: nothing is written and the status says why.
TEST_F(StackRunTest, AFirstNameNoEncoderWritesIsRefusedAtTheDialog)
{
    state.left.append(frame("a.png", UniformPicture(2, 1, { 9, 9, 9 })));
    state.left.append(frame("b.png", UniformPicture(2, 1, { 19, 9, 9 })));
    for (bool moving : { false, true }) {
        host = ScriptedHost();
        host.saveNames << out("s0001.webp");
        if (moving) {
            MovingMaxOptions options;
            // Two frames fill a window of 2, so the list itself gives the moving maximum no reason
            // to write nothing.
            options.windowSize = 2;
            EXPECT_TRUE(MovingMax(state, host, options).written.isEmpty());
        } else {
            EXPECT_FALSE(SaveStepsRun(state, host, OptionsFor(&MergeMax)).has_value());
        }
        ASSERT_FALSE(host.statusTexts.empty());
        EXPECT_TRUE(host.statusTexts.back().second.contains(
            QStringLiteral("no picture is written as \".webp\"")))
            << host.statusTexts.back().second.toStdString();
        EXPECT_TRUE(state.right.isEmpty());
    }
    // Matches on the start of the name with any extension, so a step written under a substitute
    // format would be found too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("s000")).size(), 0);
}
