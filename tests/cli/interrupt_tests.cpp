#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Whether the process of that id has not ended yet (a zombie has ended).
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

struct InterruptCase {
    const char* name;
    int frames;
    bool steps;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class Interrupt : public testing::TestWithParam<InterruptCase> { };

// Ctrl+C wherever it lands (before the first frame, while a frame is read, while the result is
// saved): the run says it was stopped and fails, or the signal's default action ends the program
// (before the handler is set, after the outcome is decided). It never ends with 0 and silence
// unless the whole run was done.
TEST_P(Interrupt, AStoppedRunSaysSoAndFails)
{
    const InterruptCase c = GetParam();
    QTemporaryDir dir;
    ImageBuffer frame;
    ASSERT_TRUE(frame.resize(4000, 3000)); // large enough to take a while to read and to save
    for (int y = 0; y < frame.height(); ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width(); ++x)
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = std::uint8_t((x ^ y) * 7);
    }
    QString first = dir.filePath("f0.jpg");
    ASSERT_TRUE(SavePicture(frame, first));
    QStringList frames { first };
    for (int k = 1; k < c.frames; ++k) {
        frames << dir.filePath(QStringLiteral("f%1.jpg").arg(k));
        ASSERT_TRUE(QFile::copy(first, frames.last()));
    }
    QStringList args { "stack", "--mode", "max", "--overwrite", "yes-to-all", "-o",
        dir.filePath("out.jpg") };
    if (c.steps) args << "--steps" << dir.filePath("s01.jpg");
    args << frames;

    const QString out = dir.filePath("out.jpg");
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runCli(args).exitCode, 0);
    const qint64 whole = clock.elapsed();
    const QByteArray complete = FileBytes(out);
    ASSERT_FALSE(complete.isEmpty());

    for (int k = 0; k < 8; ++k) {
        const qint64 delay = whole * (1 + 2 * k) / 20; // from 5 % to 75 % of a whole run
        QFile::remove(out);
        QProcess process;
        process.start(QStringLiteral(VELUNAR_CLI), args);
        ASSERT_TRUE(process.waitForStarted());
        QThread::msleep(std::uint64_t(delay));
        if (!isRunning(process.processId())) { // this machine was quicker this time
            process.waitForFinished();
            continue;
        }
        ::kill(pid_t(process.processId()), SIGINT);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        if (process.exitStatus() == QProcess::CrashExit) {
            EXPECT_EQ(process.exitCode(), SIGINT) << "after " << delay << " ms";
            continue;
        }
        // A loaded machine may let the run end between the look at it and the signal, which
        // then reaches a process that has ended: only a whole run may end with 0.
        if (process.exitCode() == 0) {
            EXPECT_EQ(FileBytes(out), complete) << "exit 0 after " << delay << " ms";
            EXPECT_FALSE(err.contains(QLatin1String("stopped"))) << err.toStdString();
            continue;
        }
        EXPECT_EQ(process.exitCode(), 1) << "after " << delay << " ms of " << whole;
        EXPECT_TRUE(err.contains(QLatin1String("velunar-cli: the run was stopped")))
            << "after " << delay << " ms: " << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Interrupt,
    testing::Values(InterruptCase { "OneFrame", 1, false }, InterruptCase { "TwoFrames", 2, false },
        InterruptCase { "SavedSteps", 2, true }),
    [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

} // namespace
