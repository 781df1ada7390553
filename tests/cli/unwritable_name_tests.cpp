/*
 * Runs each picture-writing command with one output name ending in webp and checks the exit code,
 * the option named in the message and that the folder gained no file.
 */
#include "tests/cli/cli_support.h"
#include "tests/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A name whose extension no encoder writes is refused before anything is read or written, by
// every command that writes pictures, with the formats that are written.
TEST(UnwritableNames, AreRefusedBeforeTheRunWithTheFormatsThatAreWritten)
{
    QTemporaryDir dir;
    const QString frame = dir.filePath(QStringLiteral("f1.png"));
    // The input holds plain text under a picture's name, so it could not be decoded if a command
    // did try to read it first.
    ASSERT_TRUE(WriteFileBytes(frame, QByteArray("not read")));
    struct Case {
        QStringList args;
        const char* option;
    };
    const QString out = dir.filePath(QStringLiteral("out.webp"));
    // An output given as -o is expected under its long name. The --steps row has a valid result
    // name, so only the step name can be at fault, and its mixed-case extension must be refused
    // too.
    const Case cases[] = {
        { { "stack", "--mode", "max", "-o", out }, "--output" },
        { { "stack", "--mode", "max", "--steps", dir.filePath("s0001.WebP"), "-o",
              dir.filePath("r.jpg") },
            "--steps" },
        { { "movingmax", "--window", "2", "-o", out }, "--output" },
        { { "batch", "--op", "square", "-o", out }, "--output" },
        { { "align", "--red", "1,0", "--blue", "0,1", "-o", out }, "--output" },
        { { "mask", "--size", "4x4", "--color", "gray:0", "-o", out }, "--output" },
        { { "search", "--save", out }, "--save" },
    };
    for (const Case& c : cases) {
        const CliResult run = runCli(c.args + QStringList { frame });
        EXPECT_EQ(run.exitCode, 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("%1: no picture is written as").arg(c.option)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral(".BMP, .PNG, .GIF, .TIF, .TIFF, .JPG")));
        // The one file is the input itself. The folder is shared by all cases, so a stray output
        // also fails the cases after it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << run.err.toStdString();
    }
}
