#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A good seed and four files a run cannot use: a cut JPEG, a text file named .png, a JPEG whose
// header declares 65000 x 65000, and a frame of another size. Standard error names each one with
// its reason, after the report's count on standard output.
TEST(CliFailureReasons, EveryFailedFileIsNamedWithItsReason)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    QString good = path("good.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(64, 48, { 90, 40, 10 }), good));
    QString other = path("other.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(32, 24, { 10, 40, 90 }), other));
    const QByteArray jpeg = FileBytes(good);
    ASSERT_GT(jpeg.size(), 200);
    ASSERT_TRUE(WriteFileBytes(path("cut.jpg"), jpeg.left(jpeg.size() / 2)));
    ASSERT_TRUE(WriteFileBytes(path("fake.png"), "this is plain text, not a picture\n"));
    QByteArray huge = jpeg;
    const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int at : { 5, 7 }) { // height, then width, big-endian
        huge[sof + at] = char(0xFD);
        huge[sof + at + 1] = char(0xE8);
    }
    ASSERT_TRUE(WriteFileBytes(path("huge.jpg"), huge));

    // The unreadable files come first: in the seed phase they are skipped, so the result still
    // has the good frame's size when the other size comes.
    const CliResult r = runCli({ "stack", "--mode", "max", "-o", path("out.png"), path("cut.jpg"),
        path("fake.png"), path("huge.jpg"), good, other });
    ASSERT_EQ(r.exitCode, 1) << r.err.toStdString(); // frames in error, the good one written
    EXPECT_TRUE(QFile::exists(path("out.png")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("4 file(s) in error"))) << r.out.toStdString();
    QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.err.toStdString();
    const char* expected[] = {
        "velunar-cli: cut.jpg: truncated",
        "velunar-cli: fake.png: unsupported format",
        "velunar-cli: huge.jpg: declared size too large",
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], QLatin1String(expected[i]));
    EXPECT_EQ(lines[3], QStringLiteral("velunar-cli: other.jpg: 32 x 24, the result is 64 x 48"));
}

} // namespace
