#include "core/picture_file.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "process/step_writer.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>

namespace {

// What a sequence of steps left behind: the questions, the right list, the files and the state.
struct StepsOutcome {
    QStringList questions;
    QStringList listed; // names relative to the run's folder
    std::map<QString, QByteArray> files;
    int number = 0;
    int failed = 0;
    bool stopped = false;
    bool resultChanged = false;
    friend bool operator==(const StepsOutcome&, const StepsOutcome&) = default;
};

struct StepsCase {
    const char* label;
    int steps;
    int firstNumber;
    int digits; // of the number format window: the wrap limit
    std::set<int> existing; // step files there before the run
    std::vector<OverwriteAnswer> answers;
    int diskFullFrom; // numbers from this one on cannot be written (0: none)
    std::size_t budget; // of the writer's copies (0: default)
};

void PrintTo(const StepsCase& c, std::ostream* os)
{
    *os << c.label;
}

// Hands the steps of a run to SaveStep one after the other, as a saved-steps run does, with a
// disk that fills up at a chosen number.
StepsOutcome runSteps(const StepsCase& c, const QString& folder, int threads)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    MainState state;
    ScriptedHost host;
    host.overwriteAnswers = c.answers;
    state.numFormatDigits = c.digits;
    state.stepNaming.baseName = folder + "/s";
    state.stepNaming.extension = QStringLiteral(".jpg");
    state.stepNaming.number = c.firstNumber;
    for (int n : c.existing) {
        QString name = NextStepName(state, n);
        EXPECT_TRUE(SavePicture(UniformPicture(3, 2, { 1, 2, 3 }), name));
    }
    const QString full = FormatStepName(QStringLiteral("%s%4.4d%s"), state.stepNaming.baseName,
        c.diskFullFrom, state.stepNaming.extension);
    StepWriter writer(threads, c.budget, [&](const QString& name, const QByteArray& bytes) {
        if (c.diskFullFrom > 0 && name >= full)
            return IoStatus::failure(QStringLiteral("No space left on device"));
        return WriteReplacing(name, bytes);
    });
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    for (int k = 0; k < c.steps && !state.stopRequested; ++k) {
        const ImageBuffer step = UniformPicture(3, 2, { 10 * k, 255 - 10 * k, 7 });
        (void)SaveStep(state, host, step, answer, writer, StepsTargetOf(state));
    }
    StepsOutcome out;
    out.failed = FinishSteps(state, host, writer);
    out.questions = host.questions;
    out.questions.replaceInStrings(folder, QString());
    for (const ListEntry& e : state.right.entries())
        out.listed << QFileInfo(e.fileName).fileName();
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        out.files[f.fileName()] = FileBytes(f.filePath());
    out.number = state.stepNaming.number;
    out.stopped = state.stopRequested;
    out.resultChanged = state.resultChanged;
    return out;
}

class StepsInParallel : public testing::TestWithParam<StepsCase> { };

TEST_P(StepsInParallel, GiveWhatTheStepsOneByOneGive)
{
    const StepsCase& c = GetParam();
    QTemporaryDir dir;
    const StepsOutcome one = runSteps(c, dir.filePath("one"), 0);
    const StepsOutcome many = runSteps(c, dir.filePath("many"), 4);
    EXPECT_EQ(many, one);
    EXPECT_EQ(many.questions, one.questions);
    EXPECT_EQ(many.listed, one.listed);
    // Nothing half-written is left beside the steps.
    for (const auto& [name, bytes] : many.files)
        EXPECT_TRUE(name.startsWith("s") && name.endsWith(".jpg")) << name.toStdString();
}

const StepsCase kStepsCases[] = {
    // Replaced files after Yes and Yes to all; the disk fills at step 6: steps 6..8 are counted,
    // not listed, and the file that was there at 7 stays as it was.
    { "answers and a full disk", 8, 1, 6, { 2, 5, 7 },
        { OverwriteAnswer::Yes, OverwriteAnswer::YesToAll }, 6, 0 },
    // No at the third step: two written, the run stops and the number stays at 3.
    { "no stops", 6, 1, 6, { 3 }, { OverwriteAnswer::No }, 0, 0 },
    // One-digit numbers wrap round after 9 onto this run's own first files, which exist by
    // then: the question comes at step 10, and Yes to all rewrites 1 to 3.
    { "wrapped numbers", 12, 1, 1, {}, { OverwriteAnswer::YesToAll }, 0, 0 },
    // A budget smaller than one picture: the writer takes one at a time.
    { "tiny budget", 5, 40, 6, {}, {}, 43, 1 },
};
INSTANTIATE_TEST_SUITE_P(Steps, StepsInParallel, testing::ValuesIn(kStepsCases),
    [](const testing::TestParamInfo<StepsCase>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST(StepsInParallel, OutcomesOfTheCasesAreTheExpectedOnes)
{
    QTemporaryDir dir;
    StepsOutcome full = runSteps(kStepsCases[0], dir.filePath("a"), 4);
    EXPECT_EQ(full.listed,
        QStringList({ "s0001.jpg", "s0002.jpg", "s0003.jpg", "s0004.jpg", "s0005.jpg" }));
    EXPECT_EQ(full.failed, 3);
    EXPECT_EQ(full.number, 9);
    EXPECT_TRUE(full.resultChanged);
    EXPECT_EQ(full.questions, QStringList({ "OverWrite? /s0002.jpg", "OverWrite? /s0005.jpg" }));
    ImageBuffer kept;
    ASSERT_TRUE(LoadPicture(kept, dir.filePath("a/s0007.jpg")));
    EXPECT_EQ(kept.width(), 3);
    EXPECT_EQ(PixelAt(kept, 0, 0).g, 2);

    const StepsOutcome no = runSteps(kStepsCases[1], dir.filePath("b"), 4);
    EXPECT_EQ(no.listed, QStringList({ "s0001.jpg", "s0002.jpg" }));
    EXPECT_TRUE(no.stopped);
    EXPECT_EQ(no.number, 3);

    const StepsOutcome wrapped = runSteps(kStepsCases[2], dir.filePath("c"), 4);
    EXPECT_EQ(wrapped.questions, QStringList({ "OverWrite? /s0001.jpg" }));
    EXPECT_EQ(wrapped.listed.size(), 12);
    EXPECT_EQ(wrapped.files.size(), 9u);
}

// Through a whole saved-steps run: the third step's name is taken by a folder, so that step
// alone cannot be written; the others are written and listed in order, and the report says so.
TEST(StepsInParallel, AStepThatCannotBeWrittenInARun)
{
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;
    for (int k = 0; k < 5; ++k)
        state.left.append(WritePng(dir, QStringLiteral("f%1.png").arg(k),
            UniformPicture(4, 3, { 40 * k, 0, 200 - 40 * k })));
    ASSERT_TRUE(QDir(dir.path()).mkdir("t0003.jpg"));
    host.saveNames << dir.filePath("t0001.jpg");
    host.overwriteAnswers = { OverwriteAnswer::YesToAll };
    const std::optional<RunReport> report = SaveStepsRun(state, host, OptionsFor(&MergeMax));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->unwritten, 1);
    QStringList listed;
    for (const ListEntry& e : state.right.entries())
        listed << QFileInfo(e.fileName).fileName();
    EXPECT_EQ(listed, QStringList({ "t0001.jpg", "t0002.jpg", "t0004.jpg", "t0005.jpg" }));
    EXPECT_EQ(WithoutRunTime(host.messages.last()),
        QStringLiteral("Processed pictures|0 file(s) in error\n1 picture(s) could not be written"));
    EXPECT_FALSE(state.resultChanged); // the last step was written
    ImageBuffer last;
    ASSERT_TRUE(LoadPicture(last, dir.filePath("t0005.jpg")));
    EXPECT_EQ(PixelAt(last, 0, 0).b, 200);
}

TEST(WriteReplacing, KeepsTheOldFileOnFailureAndItsPermissions)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("p.bin");
    ASSERT_TRUE(WriteFileBytes(name, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0640), 0);
    ASSERT_TRUE(WriteReplacing(name, "new content"));
    EXPECT_EQ(FileBytes(name), QByteArray("new content"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A name taken by a folder, and a folder that is not there: failures with the system's
    // reason, nothing left behind.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    const IoStatus onFolder = WriteReplacing(dir.filePath("taken"), "x");
    EXPECT_FALSE(onFolder.ok);
    EXPECT_FALSE(onFolder.message.isEmpty());
    EXPECT_FALSE(WriteReplacing(dir.filePath("none/p.bin"), "x").ok);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({ "p.bin" }));
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
}

} // namespace
