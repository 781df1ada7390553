#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

namespace {

// The names in a folder as bytes, sorted (QDir leaves out names that are not UTF-8).
QByteArrayList folderBytes(const QString& folder)
{
    QByteArrayList names;
    if (DIR* d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct NameCase {
    const char* name;
    // The tool's arguments after velunar-cli, as shell words; $D is the folder, $B a byte 0xFF.
    const char* words;
    int exitCode;
    QByteArrayList folderAfter; // the folder's names after the run
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArgumentName : public testing::TestWithParam<NameCase> { };

// A name whose bytes are not UTF-8 is refused with a message saying so (Qt would read it as
// another name): the file named is not reported missing, and nothing is written under another
// name. A name in UTF-8 with letters beyond ASCII is kept byte for byte.
TEST_P(ArgumentName, IsKeptOrRefusedNeverChanged)
{
    const NameCase& c = GetParam();
    QTemporaryDir dir;
    // QTemporaryDir cannot see the names that are not UTF-8: they are removed by their bytes.
    struct RemovesUndecodable {
        QString folder;
        ~RemovesUndecodable()
        {
            for (const QByteArray& name : folderBytes(folder))
                if (QFile::encodeName(QFile::decodeName(name)) != name)
                    ::unlink((QFile::encodeName(folder) + '/' + name).constData());
        }
    } cleanUp { dir.path() };
    QString good = dir.filePath("good.png");
    ASSERT_TRUE(SavePicture(UniformPicture(4, 3, { 10, 20, 30 }), good));
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(
        std::rename((folder + "/good.png").constData(), (folder + "/in\xFF.png").constData()), 0);
    ASSERT_TRUE(SavePicture(UniformPicture(4, 3, { 10, 20, 30 }), good));
    ASSERT_TRUE(QFile::copy(good, dir.filePath(QString::fromUtf8("entrée.png"))));

    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("D", dir.path());
    shell.setProcessEnvironment(env);
    const QString script
        = QStringLiteral("B=$(printf '\\377'); exec \"$0\" %1").arg(QString::fromUtf8(c.words));
    shell.start("sh", { "-c", script, QStringLiteral(VELUNAR_CLI) });
    const CliResult r = finishedRun(shell);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (c.exitCode == 2) {
        EXPECT_TRUE(r.err.contains(QLatin1String("\\xFF")) && r.err.contains("is not valid UTF-8"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("no such file"))) << r.err.toStdString();
    }
    QByteArrayList expected = c.folderAfter;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderBytes(dir.path()), expected);
}

const QByteArrayList kBefore { "entrée.png", "good.png", "in\xFF.png" };

INSTANTIATE_TEST_SUITE_P(Names, ArgumentName,
    testing::Values(NameCase { "InputNotUtf8", "stack --mode max -o \"$D/out.png\" \"$D/in$B.png\"",
                        2, kBefore },
        NameCase {
            "OutputNotUtf8", "stack --mode max -o \"$D/out$B.png\" \"$D/good.png\"", 2, kBefore },
        NameCase {
            "StepsNotUtf8", "stack --mode max --steps \"$D/s$B.png\" \"$D/good.png\"", 2, kBefore },
        NameCase { "ListNotUtf8", "list \"$D\" -o \"$D/night$B.txt\"", 2, kBefore },
        NameCase { "Utf8Kept", "stack --mode max -o \"$D/sortie é.png\" \"$D/entrée.png\"", 0,
            kBefore + QByteArrayList { "sortie é.png" } }),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

} // namespace
