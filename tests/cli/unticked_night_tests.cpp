#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A list file whose entries are all unticked (as the list command writes them): the command
// says that no entry is ticked and how to tick one, merges nothing and fails; on a terminal it
// shows no rate, since no frame was worked on.
TEST(UntickedNight, SaysHowToTickAndShowsNoRate)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames");
    ASSERT_TRUE(QDir().mkpath(frames));
    for (int k = 0; k < 3; ++k) {
        QString name = frames + QStringLiteral("/f%1.png").arg(k);
        ASSERT_TRUE(SavePicture(UniformPicture(6, 4, { 10 * k, 0, 0 }), name));
    }
    const QString list = dir.filePath("night.txt");
    ASSERT_EQ(runCli({ "list", frames, "-o", list }).exitCode, 0);
    const QString out = dir.filePath("r.png");
    const QStringList args { "stack", "--mode", "max", "--list", list, "-o", out };

    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("no entry of the list is ticked. Tick the frames"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("no entry of " + list + " is ticked")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("chck=1")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    // The progress bar is drawn on a terminal only: script(1) gives the tool one.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty()) GTEST_SKIP() << "no script(1) to give the tool a terminal";
    QProcess probe; // a chroot without /dev/pts has no terminal to give
    probe.start(script, { "-qec", "true", "/dev/null" });
    if (const CliResult p = finishedRun(probe); p.exitCode != 0)
        GTEST_SKIP() << "script(1) cannot make a terminal here: " << p.err.toStdString()
                     << p.out.toStdString();
    QString command = QStringLiteral(VELUNAR_CLI);
    for (const QString& a : args)
        command += " '" + a + "'";
    QProcess terminal;
    terminal.start(script, { "-qec", command, "/dev/null" });
    const CliResult t = finishedRun(terminal);
    EXPECT_EQ(t.exitCode, 1) << t.out.toStdString();
    EXPECT_TRUE(t.out.contains("no entry of the list is ticked")) << t.out.toStdString();
    EXPECT_FALSE(t.out.contains("frames/s")) << t.out.toStdString();
}

} // namespace
