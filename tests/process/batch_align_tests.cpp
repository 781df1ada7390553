/*
 * Checks the batch picture operations and the red and blue alignment, both as whole runs and as
 * direct calls of their helpers. The run tests write small one-colour PNG files to a temporary
 * folder, list them in the left pane, script the save name through the host, and then read back
 * the saved files, the reported errors and the messages shown. With the last argument true a run
 * goes over the list and saves numbered files; with false it works on the current entry and leaves
 * its picture in the state. The plane shift is also tested directly, pixel by pixel.
 */
#include "core/picture_file.h"
#include "process/batch_ops.h"
#include "process/rgb_align.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// State and host live for a whole test, so lists, messages and scripted names carry over from one
// run to the next within it. Tests clear what they are about to compare.
class BatchTest : public testing::Test {
protected:
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;

    QString file(const QString& name, const ImageBuffer& p) { return WritePng(dir, name, p); }
    QString out(const QString& name) const { return dir.filePath(name); }
    ImageBuffer load(const QString& name) const
    {
        ImageBuffer p;
        // A failed load is reported but does not stop the test; the pixel checks that follow then
        // work on whatever the picture holds.
        EXPECT_TRUE(LoadPicture(p, name)) << name.toStdString();
        return p;
    }
};

TEST(BatchFactors, DefaultsAndRanges)
{
    EXPECT_EQ(DefaultFactor(BatchOperation::Subtract), 1);
    EXPECT_EQ(DefaultFactor(BatchOperation::Square), 128);
    EXPECT_EQ(DefaultFactor(BatchOperation::Cube), 16384);
    // The expected factors fit 128 to the power n - 1, where n is the power rounded with halves
    // going to the even number: 2.5 gives 2 and 128, 3.5 gives 4 and 2097152. Power 0 gets 128 as
    // well. At 6 the value would be 2 to the 35th, too large for a 32-bit int, and 0 is expected
    // instead.
    const struct {
        double power;
        int factor;
    } powers[] = { { 0, 128 }, { 2, 128 }, { 2.5, 128 }, { 3, 16384 }, { 3.5, 2097152 },
        { 4, 2097152 }, { 5, 268435456 }, { 6, 0 }, { 9, 0 } };
    for (const auto& p : powers)
        EXPECT_EQ(PowerDefaultFactor(p.power), p.factor) << p.power;
    // The scroll bar holds a default beyond its range at the bound; a 0 becomes 1.
    EXPECT_EQ(FactorPosition(BatchOperation::Power, 2097152), 65025);
    // Positions beyond the range stop at the bound: a Subtract factor at 255, an offset at -255.
    EXPECT_EQ(FactorPosition(BatchOperation::Subtract, 300), 255);
    EXPECT_EQ(FactorPosition(BatchOperation::Cube, 0), 1);
    EXPECT_EQ(OffsetPosition(-300), -255);
}

// Every operation through a whole "Apply to All" run, on the worked values of the pair rules.
TEST_F(BatchTest, EachOperationThroughARun)
{
    // A reference of -1 means that the operation gets no reference file. Only the red plane is
    // compared with expected.
    struct Case {
        BatchOperation op;
        int source, reference, factor, offset, expected;
    };
    // The factor scales the reference in Add: 10 + 20 * 2 + 5 = 55. In the second Subtract the
    // offset comes before clamping, since 10 - 20 + 30 is 20 while clamping first would give 30.
    // Multiply drops fractions: 100 * 50 / 255 is 19, plus 10 makes 29. Dividing by 0 gives 0 and
    // ignores the offset. For Power the reference holds tenths, so 15 means 1.5, and 10 to the 1.5
    // is 31.6, cut to 31.
    const Case cases[] = {
        { BatchOperation::Subtract, 100, 20, 1, 0, 80 },
        { BatchOperation::Subtract, 10, 20, 1, 30, 20 },
        { BatchOperation::Add, 10, 20, 2, 5, 55 },
        { BatchOperation::Divide, 100, 200, 128, 0, 64 },
        { BatchOperation::Divide, 100, 0, 128, 50, 0 },
        { BatchOperation::Multiply, 100, 50, 255, 10, 29 },
        { BatchOperation::Square, 128, -1, 128, 0, 128 },
        { BatchOperation::Cube, 128, -1, 16384, 0, 128 },
        { BatchOperation::Power, 10, 15, 1, 0, 31 },
        { BatchOperation::Power, 0, 20, 128, 7, 7 },
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(BatchOperationFor(c.op).boxEntry);
        state.left.clear();
        state.left.append(
            file(QStringLiteral("s%1.png").arg(k), UniformPicture(3, 2, { c.source, 9, 0 })));
        // A second, equal picture makes the run save two files, so the numbering is checked along
        // with the values.
        state.left.append(
            file(QStringLiteral("t%1.png").arg(k), UniformPicture(3, 2, { c.source, 9, 0 })));
        BatchInputs inputs { c.op, QString(), c.factor, c.offset };
        if (c.reference >= 0)
            inputs.flatFilename = file(QStringLiteral("r%1.png").arg(k),
                UniformPicture(3, 2, { c.reference, c.reference, c.reference }));
        // The number in the chosen name is where counting starts: the second picture goes to the
        // same name ending in 0002.
        host.saveNames << out(QStringLiteral("o%1_0001.png").arg(k));
        host.messages.clear();
        const BatchResult result = RunBatchOperation(state, host, inputs, true);
        // The report is optional and is read on the next line, so the test has to stop here when
        // there is none.
        ASSERT_TRUE(result.report);
        EXPECT_EQ(result.report->errors, 0);
        for (int n = 1; n <= 2; ++n) {
            const ImageBuffer p
                = load(out(QStringLiteral("o%1_%2.png").arg(k).arg(n, 4, 10, QChar(u'0'))));
            EXPECT_EQ(PixelAt(p, 2, 1).r, c.expected);
        }
        EXPECT_EQ(host.messages, QStringList({ "Processed pictures|0 file(s) in error" }));
        ++k;
    }
}

TEST_F(BatchTest, ReferenceChecksAndTheWrongSizeBoxShownOnce)
{
    for (int i = 0; i < 3; ++i)
        state.left.append(
            file(QStringLiteral("f%1.png").arg(i), UniformPicture(4, 4, { 50, 50, 50 })));
    // The named reference does not exist. This has to be noticed before the save name is asked
    // for, which the empty question list below confirms.
    BatchInputs inputs { BatchOperation::Subtract, out("none.png"), 1, 0 };
    EXPECT_EQ(RunBatchOperation(state, host, inputs, true).outcome, BatchOutcome::FlatFileNeeded);
    EXPECT_EQ(host.messages, QStringList({ "Error|Flat File needed" }));
    EXPECT_TRUE(host.questions.isEmpty()); // no name asked

    QFile junk(out("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing flushes the text to disk; until then the run could find an empty file.
    junk.close();
    inputs.flatFilename = out("junk.png");
    EXPECT_EQ(
        RunBatchOperation(state, host, inputs, true).outcome, BatchOutcome::ReferenceUnreadable);
    EXPECT_TRUE(host.questions.isEmpty());

    host.messages.clear();
    // A reference that can be read but has the wrong size, 2 x 2 against 4 x 4, gets past the
    // early checks. The run starts and fails on each picture: three errors are counted, yet the
    // box about the size appears once.
    inputs.flatFilename = file("small.png", UniformPicture(2, 2, { 1, 1, 1 }));
    host.saveNames << out("w.png");
    const BatchResult result = RunBatchOperation(state, host, inputs, true);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->errors, 3);
    EXPECT_EQ(host.messages,
        QStringList({ "Process stopped|FlatFile must have same Size as Image",
            "Processed pictures|3 file(s) in error" }));
    // The last entry is disabled too, so the run went on after the first failure.
    EXPECT_FALSE(state.left.entry(2).enabled);
}

TEST_F(BatchTest, MissingEntriesOfAnApplyToAll)
{
    // A missing entry, first or in the middle: the others are saved under consecutive numbers.
    const struct {
        // Index in the left pane of the entry whose file does not exist.
        int missing;
        QStringList written;
        int errors;
    } cases[] = { { 0, { "a0001.png", "a0002.png" }, 1 }, { 1, { "b0001.png", "b0002.png" }, 1 } };
    for (const auto& c : cases) {
        state.left.clear();
        // The run lists its saved files in the right pane, which is compared as a whole below, so
        // names from the previous case must go.
        state.right.clear();
        for (int i = 0; i < 3; ++i)
            state.left.append(i == c.missing
                    ? out("missing.png")
                    : file(QStringLiteral("f%1.png").arg(i), UniformPicture(2, 2, { 200, 0, 0 })));
        // The letter before the number, "a" or "b", becomes the chosen name. That name has no
        // digits, so the run adds 0001 and counts from there. A failed entry uses up no number:
        // with the middle one missing, the third picture is saved as b0002.png.
        const QString prefix = c.written.first().left(1);
        host.saveNames << out(prefix + ".png");
        const BatchResult result
            = RunBatchOperation(state, host, { BatchOperation::Square, {}, 128, 0 }, true);
        ASSERT_TRUE(result.report);
        EXPECT_EQ(result.report->errors, c.errors);
        QStringList listed;
        for (const ListEntry& e : state.right.entries())
            listed << FileNamePart(e.fileName);
        EXPECT_EQ(listed, c.written);
        EXPECT_FALSE(state.left.entry(c.missing).enabled);
        EXPECT_EQ(PixelAt(load(out(c.written.first())), 0, 0).r, 255); // 200² / 128, clamped
    }
    // Cancelled at the name question: nothing runs, no report.
    host.messages.clear();
    // The two runs above used up their scripted names, so the question for this one finds none
    // left, which counts as cancelling.
    EXPECT_EQ(RunBatchOperation(state, host, { BatchOperation::Square, {}, 128, 0 }, true).outcome,
        BatchOutcome::Cancelled);
    EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(BatchTest, PreviewWorksOnTheCurrentEntry)
{
    state.left.append(file("a.png", UniformPicture(2, 2, { 100, 0, 0 })));
    state.left.append(file("b.png", UniformPicture(2, 2, { 128, 0, 0 })));
    // The two entries give different results, 100 * 100 / 128 = 78 and 128 * 128 / 128 = 128, so
    // the value below shows that the current entry was used and not the first.
    state.left.setCurrent(1);
    // The tick is removed so that the preview can be seen to set it again.
    state.left.entry(1).checked = false;
    const BatchInputs square { BatchOperation::Square, {}, 128, 0 };
    RunBatchOperation(state, host, square, false);
    EXPECT_EQ(PixelAt(state.result, 0, 0).r, 128);
    EXPECT_TRUE(state.left.entry(1).checked); // MarkValid
    EXPECT_TRUE(state.resultChanged);
    EXPECT_TRUE(host.messages.isEmpty());

    // An unreadable current entry changes nothing at all.
    state.left.entry(1).fileName = out("gone.png");
    // Counted beforehand, because the failed preview must not add even a status text.
    const std::size_t statuses = host.statuses.size();
    RunBatchOperation(state, host, square, false);
    EXPECT_EQ(PixelAt(state.result, 0, 0).r, 128);
    // Here an unreadable file leaves the entry enabled, unlike in a run over the whole list, where
    // a missing file disables it.
    EXPECT_TRUE(state.left.entry(1).enabled);
    EXPECT_EQ(std::size_t(host.statuses.size()), statuses);

    // A kernel failure resets the result and marks the entry.
    state.left.setCurrent(0);
    // The 3 x 3 reference does not fit the 2 x 2 picture, so the failure comes after both files
    // were read. The reset picture is 1 x 1, hence the width checked next.
    RunBatchOperation(state, host,
        { BatchOperation::Subtract, file("r.png", UniformPicture(3, 3, {})), 1, 0 }, false);
    EXPECT_EQ(state.result.width(), 1);
    EXPECT_FALSE(state.left.entry(0).enabled);
}

TEST(ShiftPlanes, MovesRedAndBlueAgainstGreen)
{
    // A 4 x 3 frame whose planes hold distinct values: red 10 + x + 4y, green 100 + ..., blue 200 +
    // ...
    ImageBuffer frame;
    ASSERT_TRUE(frame.resize(4, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t* px = frame.row(y) + 4 * x;
            // A pixel is stored as blue, green, red and a fourth byte. Red runs from 10 to 21,
            // green from 100 to 111 and blue from 200 to 211, so a value tells both its plane and
            // its place, and 0 can only mean that nothing was moved there.
            px[2] = std::uint8_t(10 + x + 4 * y);
            px[1] = std::uint8_t(100 + x + 4 * y);
            px[0] = std::uint8_t(200 + x + 4 * y);
            // A successful shift sets this byte to 0, so a 77 still there afterwards shows that
            // the result was not written.
            px[3] = 77;
        }
    const auto plane
        = [](const ImageBuffer& p, int x, int y, int c) { return int(p.row(y)[4 * x + c]); };
    const auto value = [](int base, int x, int y) { return base + x + 4 * y; };
    struct Case {
        RgbShifts shifts;
        int redFromX, redFromY, blueFromX, blueFromY; // where result (x, y) takes red and blue
    };
    // Positive x moves a plane to the right and positive y moves it up, so the source offset has
    // the opposite sign in x and the same sign in y. A blue x of -3 makes column 0 take column 3
    // and leaves the other columns empty.
    const Case cases[] = {
        { { 0, 0, 0, 0 }, 0, 0, 0, 0 },
        { { 1, 0, 0, 0 }, -1, 0, 0, 0 },
        { { 0, 1, 0, 0 }, 0, 1, 0, 0 }, // red moved up: row y takes row y + 1
        { { 0, 0, -3, 0 }, 0, 0, 3, 0 },
        { { 2, 1, 0, -1 }, -2, 1, 0, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shifts.redX << "," << c.shifts.redY << " "
                                        << c.shifts.blueX << "," << c.shifts.blueY);
        KernelParams params = RgbAlignParams(c.shifts);
        // The result starts as a full copy of the frame, so a position that the kernel failed to
        // clear would keep its old red or blue and be caught.
        ImageBuffer result = frame;
        ASSERT_TRUE(ShiftPlanes(frame, result, &params, nullptr));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(plane(result, x, y, 1), value(100, x, y));
                EXPECT_EQ(plane(result, x, y, 3), 0);
                // With a red shift of 1 in x, column 0 would read column -1, which is outside, and
                // must be 0, while column 1 reads the red of column 0.
                const int rx = x + c.redFromX, ry = y + c.redFromY;
                const bool redInside = rx >= 0 && rx < 4 && ry >= 0 && ry < 3;
                EXPECT_EQ(plane(result, x, y, 2), redInside ? value(10, rx, ry) : 0)
                    << x << "," << y;
                const int bx = x + c.blueFromX, by = y + c.blueFromY;
                const bool blueInside = bx >= 0 && bx < 4 && by >= 0 && by < 3;
                EXPECT_EQ(plane(result, x, y, 0), blueInside ? value(200, bx, by) : 0)
                    << x << "," << y;
            }
    }
    // No position left for a plane: failure, result untouched.
    for (const RgbShifts s :
        { RgbShifts { 4, 0, 0, 0 }, RgbShifts { 0, 0, 0, -3 }, RgbShifts { -100, 0, 0, 0 } }) {
        // The frame is 4 wide and 3 high, so shifts of 4 across or 3 down are the smallest that
        // push a plane out completely.
        KernelParams params = RgbAlignParams(s);
        ImageBuffer result = frame;
        EXPECT_FALSE(ShiftPlanes(frame, result, &params, nullptr));
        EXPECT_EQ(plane(result, 0, 0, 3), 77);
    }
    // Into a reset 1 x 1 result: red 0 still lands, a shift of 1 does not.
    ImageBuffer one;
    ResetPicture(one);
    KernelParams still = RgbAlignParams({});
    EXPECT_TRUE(ShiftPlanes(frame, one, &still, nullptr));
    EXPECT_EQ(one.width(), 1);
    // The frame is wide enough for this shift but the 1 x 1 result is not, so the size of the
    // result limits the shift as well.
    KernelParams moved = RgbAlignParams({ 1, 0, 0, 0 });
    EXPECT_FALSE(ShiftPlanes(frame, one, &moved, nullptr));
    // Shifts are held between -100 and 100 in both directions.
    EXPECT_EQ(ClampShifts({ 101, -101, 5, 0 }).redX, 100);
    EXPECT_EQ(ClampShifts({ 101, -101, 5, 0 }).redY, -100);
}

TEST_F(BatchTest, AlignmentRunKeepsTheFirstSize)
{
    state.left.append(file("a.png", UniformPicture(4, 3, { 10, 20, 30 })));
    // One picture smaller and one larger than the first, so both filling up and cutting off to 4 x
    // 3 are covered.
    state.left.append(file("b.png", UniformPicture(2, 2, { 40, 50, 60 })));
    state.left.append(file("c.png", UniformPicture(6, 5, { 70, 80, 90 })));
    host.saveNames << out("al.png");
    const BatchResult result = DoRgbAlign(state, host, { 1, 0, 0, 0 }, true);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->errors, 0);
    const ImageBuffer small = load(out("al0002.png"));
    EXPECT_EQ(small.width(), 4);
    EXPECT_EQ(small.height(), 3);
    const Rgb inside = PixelAt(small, 1, 1);
    EXPECT_EQ(inside.r, 40); // red of frame column 0 moved to column 1
    EXPECT_EQ(inside.g, 50);
    // Column 3, row 2 lies beyond the 2 x 2 picture. It must be black and not show what the
    // picture before it left there.
    const Rgb outside = PixelAt(small, 3, 2);
    EXPECT_EQ(outside.g + outside.b + outside.r, 0);
    // Red moved one column to the right, so column 0 has no source for it.
    EXPECT_EQ(PixelAt(load(out("al0001.png")), 0, 0).r, 0);
    EXPECT_EQ(load(out("al0003.png")).width(), 4);
}

} // namespace
