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

// How the output folder refuses the writes: a file size limit (always available), a tmpfs that
// is full, or a tmpfs mounted read-only; the mounts are made in a private mount namespace.
enum class Fault { FileSizeLimit, FullDisk, ReadOnlyFolder };

struct WriteCase {
    const char* name;
    QStringList oldFiles; // in the output folder before the run
    // The command line, given the output folder and the folder of two frames.
    std::function<QStringList(const QString& out, const QString& frames)> args;
};

void PrintTo(Fault fault, std::ostream* os)
{
    *os << int(fault);
}

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

QStringList twoFrames(const QString& frames)
{
    return { frames + "/f0.png", frames + "/f1.png" };
}

const WriteCase kCases[] = {
    { "Result", { "out.png" },
        [](const QString& out, const QString& frames) {
            return QStringList { "stack", "--mode", "max", "-o", out + "/out.png" }
            + twoFrames(frames);
        } },
    { "SavedSteps", { "s1.png", "s2.png" },
        [](const QString& out, const QString& frames) {
            return QStringList { "stack", "--mode", "max", "--overwrite", "yes-to-all", "--steps",
                out + "/s1.png" }
            + twoFrames(frames);
        } },
    // JPEG steps are encoded in the band merge and only written afterwards.
    { "SavedJpegSteps", { "s1.jpg", "s2.jpg" },
        [](const QString& out, const QString& frames) {
            return QStringList { "stack", "--mode", "max", "--overwrite", "yes-to-all", "--steps",
                out + "/s1.jpg" }
            + twoFrames(frames);
        } },
    { "Mask", { "mask.bmp" },
        [](const QString& out, const QString&) {
            return QStringList { "mask", "--size", "64x48", "--color", "gray:40", "-o",
                out + "/mask.bmp" };
        } },
    { "ListFile", { "night.txt" },
        [](const QString& out, const QString& frames) {
            return QStringList { "list", frames, "-o", out + "/night.txt" };
        } },
};

QByteArray oldContent(const QString& name)
{
    return "old " + name.toUtf8() + '\n';
}

class FailedWrite : public testing::TestWithParam<std::tuple<Fault, WriteCase>> {
protected:
    QTemporaryDir dir;
    QString frames;
    QString out;
    QString before; // the old files, copied into the output folder inside the namespace
    QString after; // what the output folder holds after the run, copied out of the namespace

    void SetUp() override
    {
        frames = dir.filePath("frames");
        out = dir.filePath("out");
        before = dir.filePath("before");
        after = dir.filePath("after");
        for (const QString& d : { frames, out, before, after })
            ASSERT_TRUE(QDir().mkpath(d));
        // Noise, so that every output is several KiB.
        for (int k = 0; k < 2; ++k) {
            ImageBuffer p;
            ASSERT_TRUE(p.resize(64, 48));
            std::uint32_t s = 2463534242u + std::uint32_t(k) * 977u;
            for (std::size_t i = 0; i < p.byteCount(); ++i) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                p.bits()[i] = std::uint8_t(s >> 24);
            }
            QString name = frames + QStringLiteral("/f%1.png").arg(k);
            ASSERT_TRUE(SavePicture(p, name));
        }
    }

    // Runs the case's command; false (with skipReason) when the fault cannot be made here.
    bool run(Fault fault, const WriteCase& c, CliResult& result, QString& skipReason)
    {
        const QStringList args = c.args(out, frames);
        if (fault == Fault::FileSizeLimit) {
            for (const QString& f : c.oldFiles)
                if (!WriteFileBytes(out + '/' + f, oldContent(f))) return false;
            result = runCli(args, [] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit { 64, 64 };
                setrlimit(RLIMIT_FSIZE, &limit);
            });
            QDir().rmdir(after);
            return QFile::rename(out, after);
        }
        for (const QString& f : c.oldFiles)
            if (!WriteFileBytes(before + '/' + f, oldContent(f))) return false;
        // The tool's own exit status goes into a file: the exit status of unshare says only
        // whether the namespace and the mounts could be made (97: no tmpfs could be mounted,
        // 98: the old files could not be copied in), since unshare fails with status 1 of its
        // own where it cannot make the namespace (in a chroot: "cannot change root filesystem
        // propagation"), the same status the tool gives for a failed write.
        const QString status = dir.filePath("status");
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=256k tmpfs \"$OUT\" 2>/dev/null || exit 97\n"
            "cp -a \"$BEFORE/.\" \"$OUT/\" || exit 98\n"
            "if [ \"$FAULT\" = full ]; then cat /dev/zero > \"$OUT/fill\" 2>/dev/null; "
            "else mount -o remount,ro \"$OUT\" || exit 97; fi\n"
            "\"$@\"; rc=$?\n"
            "echo \"$rc\" > \"$STATUS\"\n"
            "rm -f \"$OUT/fill\"\n"
            "cp -a \"$OUT/.\" \"$AFTER/\" || exit 98\n"
            "exit $rc\n");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OUT", out);
        env.insert("BEFORE", before);
        env.insert("AFTER", after);
        env.insert("STATUS", status);
        env.insert("FAULT", fault == Fault::FullDisk ? "full" : "readonly");
        process.setProcessEnvironment(env);
        // As root a mount namespace is enough; a user maps itself to root in a user namespace.
        const QString namespaces = geteuid() == 0 ? "-m" : "-rm";
        process.start("unshare",
            QStringList { namespaces, "sh", "-c", script, "sh", QStringLiteral(VELUNAR_CLI) }
                + args);
        result = finishedRun(process);
        if (process.error() == QProcess::FailedToStart) {
            skipReason = QStringLiteral("no unshare program here");
            return false;
        }
        const QByteArray toolStatus = FileBytes(status).trimmed();
        if (toolStatus.isEmpty()) {
            // A run that hung or crashed, or old files that could not be copied, fail the test.
            if (result.exitCode == -1 || result.exitCode == 98) return false;
            skipReason = result.exitCode == 97
                ? QStringLiteral("no tmpfs could be mounted in a private mount namespace")
                : QStringLiteral("no private mount namespace here (unshare exit %1: %2)")
                      .arg(result.exitCode)
                      .arg(result.err.trimmed());
            return false;
        }
        bool isNumber = false;
        result.exitCode = toolStatus.toInt(&isNumber);
        return isNumber;
    }
};

const char* reasonFor(Fault fault)
{
    switch (fault) {
    case Fault::FileSizeLimit:
        return "File too large";
    case Fault::FullDisk:
        return "No space left on device";
    case Fault::ReadOnlyFolder:
        break;
    }
    return "Read-only file system";
}

// Every output that cannot be written leaves the old file of its name whole, no temporary file
// behind, and the command fails with the system's reason on standard error.
TEST_P(FailedWrite, KeepsTheOldFileAndReportsTheReason)
{
    const auto& [fault, c] = GetParam();
    CliResult r;
    QString skipReason;
    if (!run(fault, c, r, skipReason)) {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        FAIL() << "could not set the case up";
    }
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(reasonFor(fault)))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("Unknown error"))) << r.err.toStdString();
    for (const QString& f : c.oldFiles)
        EXPECT_EQ(FileBytes(after + '/' + f), oldContent(f)) << f.toStdString();
    QStringList left = QDir(after).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected = c.oldFiles;
    expected.sort();
    EXPECT_EQ(left, expected);
}

std::string caseName(const testing::TestParamInfo<FailedWrite::ParamType>& info)
{
    static const char* faults[] = { "FileSizeLimit", "FullDisk", "ReadOnlyFolder" };
    return std::string(faults[int(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailedWrite,
    testing::Combine(testing::Values(Fault::FileSizeLimit, Fault::FullDisk, Fault::ReadOnlyFolder),
        testing::ValuesIn(kCases)),
    caseName);

// A file name whose bytes are not valid UTF-8 cannot be stored in a list file: the list command
// names the entry, fails, and leaves the old list as it was.
TEST(ListCommand, RefusesANameThatCannotBeStored)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames");
    ASSERT_TRUE(QDir().mkpath(frames));
    QString good = frames + "/a.png";
    ASSERT_TRUE(SavePicture(UniformPicture(4, 3, { 1, 2, 3 }), good));
    ASSERT_TRUE(QFile::copy(good, QFile::decodeName(QFile::encodeName(frames) + "/b\xFF.png")));
    const QString list = dir.filePath("night.txt");
    ASSERT_TRUE(WriteFileBytes(list, "old list"));
    const CliResult r = runCli({ "list", frames, "-o", list });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not be written: entry 2 (")) << r.err.toStdString();
    EXPECT_EQ(FileBytes(list), "old list");
}

} // namespace
