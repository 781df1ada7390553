#include "core/file_write.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

enum class Before { Nothing, File, DanglingLink };

struct KeepCase {
    const char* name;
    Before before;
    ExistingFile existing;
    int nameBytes; // of the written file's own name
    bool written;
};

void PrintTo(const KeepCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriteExisting : public testing::TestWithParam<KeepCase> { };

// Replace takes the name whatever has it; Keep takes it only when nothing has it at the moment
// the complete file is renamed (a link to nothing included), fails with "File exists" and
// changes nothing otherwise. Whatever the outcome and the name's length, no temporary file
// stays in the folder.
TEST_P(WriteExisting, TakesTheNameOnlyAsAsked)
{
    const KeepCase& c = GetParam();
    QTemporaryDir dir;
    const QString name = dir.filePath(QString(c.nameBytes, u'x'));
    switch (c.before) {
    case Before::Nothing:
        break;
    case Before::File:
        ASSERT_TRUE(WriteFileBytes(name, "old"));
        break;
    case Before::DanglingLink:
        ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), name));
        break;
    }
    const IoStatus status = WriteReplacing(name, "new", SyncToDisk::No, c.existing);
    EXPECT_EQ(status.ok, c.written) << status.message.toStdString();
    EXPECT_EQ(IsExistingFileFailure(status), !c.written);
    if (c.written) {
        EXPECT_EQ(FileBytes(name), "new");
    } else {
        EXPECT_EQ(status.message.toStdString(), "File exists");
        if (c.before == Before::File) {
            EXPECT_EQ(FileBytes(name), "old");
        } else {
            EXPECT_EQ(QFile::symLinkTarget(name), dir.filePath("nowhere"));
        }
    }
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QString(c.nameBytes, u'x') });
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteExisting,
    testing::Values(KeepCase { "ReplaceFile", Before::File, ExistingFile::Replace, 8, true },
        KeepCase { "ReplaceLink", Before::DanglingLink, ExistingFile::Replace, 8, true },
        KeepCase { "KeepFree", Before::Nothing, ExistingFile::Keep, 8, true },
        KeepCase { "KeepFile", Before::File, ExistingFile::Keep, 8, false },
        KeepCase { "KeepLink", Before::DanglingLink, ExistingFile::Keep, 8, false },
        KeepCase { "LongReplace", Before::File, ExistingFile::Replace, 255, true },
        KeepCase { "LongKeepFree", Before::Nothing, ExistingFile::Keep, 255, true },
        KeepCase { "LongKeepFile", Before::File, ExistingFile::Keep, 255, false }),
    [](const testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// Many writers of one name with Keep: exactly one of them takes it, the others are told the
// file exists, and the file is one writer's whole content.
TEST(WriteKeeping, OneOfManyWritersTakesAFreeName)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("step.png");
    constexpr int kWriters = 8;
    std::vector<IoStatus> statuses(kWriters);
    std::vector<std::thread> writers;
    for (int k = 0; k < kWriters; ++k)
        writers.emplace_back([&, k] {
            statuses[std::size_t(k)] = WriteReplacing(
                name, QByteArray(4096, char('a' + k)), SyncToDisk::No, ExistingFile::Keep);
        });
    for (std::thread& t : writers)
        t.join();
    int taken = 0;
    for (const IoStatus& s : statuses) {
        taken += s.ok ? 1 : 0;
        EXPECT_TRUE(s.ok || IsExistingFileFailure(s)) << s.message.toStdString();
    }
    EXPECT_EQ(taken, 1);
    const QByteArray content = FileBytes(name);
    ASSERT_EQ(content.size(), 4096);
    EXPECT_EQ(content, QByteArray(4096, content[0]));
}

} // namespace
