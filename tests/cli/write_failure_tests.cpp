#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Three 64 x 48 noise frames f0.png, f1.png, f2.png in folder.
bool writeFrames(const QString& folder, int count = 3, int width = 64, int height = 48,
    const QString& extension = QStringLiteral(".png"))
{
    if (!QDir().mkpath(folder)) return false;
    for (int k = 0; k < count; ++k) {
        ImageBuffer p;
        if (!p.resize(width, height)) return false;
        std::uint32_t s = 2463534242u + std::uint32_t(k) * 977u;
        for (std::size_t i = 0; i < p.byteCount(); ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            p.bits()[i] = std::uint8_t(s >> 24);
        }
        QString name = folder + QStringLiteral("/f%1").arg(k) + extension;
        if (!SavePicture(p, name)) return false;
    }
    return true;
}

QStringList frameNames(
    const QString& frames, int count = 3, const QString& extension = QStringLiteral(".png"))
{
    QStringList names;
    for (int k = 0; k < count; ++k)
        names << frames + QStringLiteral("/f%1").arg(k) + extension;
    return names;
}

// The output folder's names, hidden ones too.
QStringList folderNames(const QString& folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// ---- Writes the system refuses: each command names the file and the reason -------------------

enum class Fault { FileSizeLimit, FullDisk, ReadOnlyFolder };

struct CommandCase {
    const char* name;
    std::function<QStringList(const QString& out, const QString& frames)> args;
    const char* firstOutput; // the first file the command writes, in the output folder
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

const CommandCase kCommands[] = {
    { "Batch",
        [](const QString& out, const QString& frames) {
            return QStringList { "batch", "--op", "square", "-o", out + "/b1.png" }
            + frameNames(frames);
        },
        "b0001.png" },
    { "MovingMax",
        [](const QString& out, const QString& frames) {
            return QStringList { "movingmax", "--window", "2", "-o", out + "/m.png" }
            + frameNames(frames);
        },
        "m0001.png" },
    { "SearchSave",
        [](const QString& out, const QString& frames) {
            return QStringList { "search", "--min-level", "0", "--min-pixels", "0", "--save",
                out + "/found.png" }
            + frameNames(frames);
        },
        "f0.png" },
    { "DemoNight",
        [](const QString& out, const QString&) {
            return QStringList { "demo-night", out, "--frames", "2", "--size", "64x48" };
        },
        "night_0001.jpg" },
    { "Stack",
        [](const QString& out, const QString& frames) {
            return QStringList { "stack", "--mode", "max", "-o", out + "/r.png" }
            + frameNames(frames);
        },
        "r.png" },
};

class RefusedWrite : public testing::TestWithParam<std::tuple<Fault, CommandCase>> {
protected:
    QTemporaryDir dir;
    QString frames;
    QString out;
    QStringList left; // what the output folder holds after the run
    QString reason; // the reason the system gives for the fault

    void SetUp() override
    {
        frames = dir.filePath("frames");
        out = dir.filePath("out");
        ASSERT_TRUE(writeFrames(frames));
        ASSERT_TRUE(QDir().mkpath(out));
    }

    // Runs args against the fault; false with skipReason when the fault cannot be made here.
    bool run(Fault fault, const QStringList& args, CliResult& result, QString& skipReason)
    {
        if (fault == Fault::FileSizeLimit) {
            reason = QStringLiteral("File too large");
            // The signal's default action, as a shell gives it: the tool itself must ignore it.
            result = runCli(args, [] {
                std::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit { 64, 64 };
                setrlimit(RLIMIT_FSIZE, &limit);
            });
            left = folderNames(out);
            return true;
        }
        if (fault == Fault::ReadOnlyFolder && geteuid() != 0) {
            // Without mount rights a folder without write permission refuses as well.
            reason = QStringLiteral("Permission denied");
            if (!QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner)) return false;
            result = runCli(args);
            QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            left = folderNames(out);
            return true;
        }
        reason = fault == Fault::FullDisk ? QStringLiteral("No space left on device")
                                          : QStringLiteral("Read-only file system");
        const QString listing = dir.filePath("listing");
        // Exit 97: the fault could not be made; otherwise the tool's own exit status.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=256k tmpfs \"$OUT\" 2>/dev/null || exit 97\n"
            "if [ \"$FAULT\" = full ]; then cat /dev/zero > \"$OUT/fill\" 2>/dev/null; "
            "else mount -o remount,ro \"$OUT\" 2>/dev/null || exit 97; fi\n"
            "\"$@\"; rc=$?\n"
            "rm -f \"$OUT/fill\"\n"
            "ls -A \"$OUT\" > \"$LISTING\" || exit 98\n"
            "exit $rc\n");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OUT", out);
        env.insert("LISTING", listing);
        env.insert("FAULT", fault == Fault::FullDisk ? "full" : "readonly");
        process.setProcessEnvironment(env);
        const QString namespaces = geteuid() == 0 ? "-m" : "-rm";
        process.start("unshare",
            QStringList { namespaces, "sh", "-c", script, "sh", QStringLiteral(VELUNAR_CLI) }
                + args);
        result = finishedRun(process);
        if (!QFile::exists(listing)) {
            skipReason = QStringLiteral("no private tmpfs mount here (exit %1: %2)")
                             .arg(result.exitCode)
                             .arg(result.err.trimmed());
            return false;
        }
        left = QString::fromUtf8(FileBytes(listing)).split(u'\n', Qt::SkipEmptyParts);
        left.sort();
        return true;
    }
};

// The command fails (exit 1) with "velunar-cli: OUT could not be written: REASON" on standard
// error for its first output, and leaves no file behind: no temporary file, no partial output.
TEST_P(RefusedWrite, NamesTheFileAndTheReason)
{
    const auto& [fault, c] = GetParam();
    CliResult r;
    QString skipReason;
    if (!run(fault, c.args(out, frames), r, skipReason)) {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        FAIL() << "could not set the case up";
    }
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    const QString line = QStringLiteral("velunar-cli: %1/%2 could not be written: %3\n")
                             .arg(out, QLatin1String(c.firstOutput), reason);
    EXPECT_TRUE(r.err.contains(line)) << r.err.toStdString();
    EXPECT_EQ(left, QStringList()) << left.join(' ').toStdString();
}

std::string refusedName(const testing::TestParamInfo<RefusedWrite::ParamType>& info)
{
    static const char* faults[] = { "FileSizeLimit", "FullDisk", "ReadOnlyFolder" };
    return std::string(faults[int(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedWrite,
    testing::Combine(testing::Values(Fault::FileSizeLimit, Fault::FullDisk, Fault::ReadOnlyFolder),
        testing::ValuesIn(kCommands)),
    refusedName);

// ---- Names of any legal length ---------------------------------------------------------------

struct LongNameCase {
    const char* name;
    int bytes; // of the output's own name, extension included
    bool steps;
};

void PrintTo(const LongNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongName : public testing::TestWithParam<LongNameCase> { };

// A name up to the file system's 255 bytes is written like any other, as the result or as the
// steps (whose numbers keep the name's length).
TEST_P(LongName, IsWritten)
{
    const LongNameCase& c = GetParam();
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames");
    ASSERT_TRUE(writeFrames(frames, 2, 8, 6));
    const QString suffix = c.steps ? QStringLiteral("0001.png") : QStringLiteral(".png");
    const QString own = QString(c.bytes - suffix.size(), u'n') + suffix;
    ASSERT_EQ(QFile::encodeName(own).size(), c.bytes);
    const QString name = dir.filePath(own);
    const QStringList args = c.steps ? QStringList { "stack", "--mode", "max", "--steps", name }
                                     : QStringList { "stack", "--mode", "max", "-o", name };
    const CliResult r = runCli(args + frameNames(frames, 2));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ImageBuffer written;
    EXPECT_TRUE(LoadPicture(written, name).ok);
    EXPECT_EQ(folderNames(dir.path()).size(), c.steps ? 3 : 2); // frames/ and the outputs
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongName,
    testing::Values(LongNameCase { "Result245", 245, false },
        LongNameCase { "Result255", 255, false }, LongNameCase { "Steps245", 245, true },
        LongNameCase { "Steps255", 255, true }),
    [](const testing::TestParamInfo<LongNameCase>& info) { return std::string(info.param.name); });

// ---- "--overwrite no" against another process -------------------------------------------------

class KeptStep : public testing::TestWithParam<const char*> { };

// A step name that looks free when the run reaches it but is taken when its file is complete
// (here a link to nothing, which a look at the name does not see) is kept: the step is not
// written and the command fails naming it, as with a file that existed.
TEST_P(KeptStep, IsNotReplacedWhenTakenMeanwhile)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames");
    ASSERT_TRUE(writeFrames(frames, 2, 8, 6));
    const QString extension = QLatin1String(GetParam());
    const QString first = dir.filePath("s0001" + extension);
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), first));
    const CliResult r
        = runCli(QStringList { "stack", "--mode", "max", "--overwrite", "no", "--steps", first }
            + frameNames(frames, 2));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(first + QStringLiteral(" could not be written: File exists")))
        << r.err.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(first), dir.filePath("elsewhere"));
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

// PNG steps are encoded by the writer, JPEG steps in the merge.
INSTANTIATE_TEST_SUITE_P(Kinds, KeptStep, testing::Values(".png", ".jpg"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

// Two runs writing the same step names with "--overwrite no" at the same time: every name is
// written by one of them only, so at most one succeeds, and every step is one whole picture.
TEST(KeptStep, TwoRunsNeverBothWriteTheSameNames)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames");
    constexpr int kFrames = 24;
    ASSERT_TRUE(writeFrames(frames, kFrames, 16, 12, ".jpg"));
    const QString first = dir.filePath("steps/s1.png");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("steps")));
    const QStringList args
        = QStringList { "stack", "--mode", "max", "--overwrite", "no", "--steps", first }
        + frameNames(frames, kFrames, ".jpg");
    for (int round = 0; round < 10; ++round) {
        for (const QString& f : folderNames(dir.filePath("steps")))
            ASSERT_TRUE(QFile::remove(dir.filePath("steps/" + f)));
        // Started together from one shell, so that their steps meet.
        QProcess both;
        both.start("sh",
            QStringList { "-c",
                "\"$0\" \"$@\" >/dev/null 2>&1 & \"$0\" \"$@\" >/dev/null 2>&1; b=$?; "
                "wait $!; a=$?; echo $a $b",
                QStringLiteral(VELUNAR_CLI) }
                + args);
        const CliResult r = finishedRun(both);
        const QStringList codes = r.out.split(u' ', Qt::SkipEmptyParts);
        ASSERT_EQ(codes.size(), 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(codes[0].trimmed() == "0" && codes[1].trimmed() == "0")
            << "round " << round << ": both runs reported success";
        for (const QString& f : folderNames(dir.filePath("steps"))) {
            ImageBuffer step;
            EXPECT_TRUE(LoadPicture(step, dir.filePath("steps/" + f)).ok) << f.toStdString();
        }
    }
}

} // namespace
