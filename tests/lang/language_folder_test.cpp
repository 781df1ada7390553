/*
 * Checks where language files live, how they are listed and copied, and when the current one would
 * be lost if overwritten. The fixture points the per-user data folder at a temporary one, so the
 * path tests have a known root, and the other tests build small folders below it. File contents
 * are short words that show, after a copy, which side each file came from.
 */
#include "lang/language_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The per-user folder under a temporary data folder.
class LanguageFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_old = qgetenv("XDG_DATA_HOME");
        // Qt takes the per-user data folder on Linux from XDG_DATA_HOME, so the expected paths are
        // known and the user's own files are not touched.
        qputenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_old); }
    // Opening for writing empties an existing file, and f closes when it leaves the scope, so the
    // bytes are on disk before the next step. A failed assertion leaves only this helper, not the
    // calling test.
    static void touch(const QString& path, const QByteArray& bytes = "x")
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
    QByteArray m_old;
};

TEST_F(LanguageFolderTest, FolderAndFileNames)
{
    const QString folder = m_dir.path() + QStringLiteral("/vexa/Velunar/2-5-35/");
    EXPECT_EQ(LanguageFolder(), folder);
    EXPECT_EQ(CurrentLanguageFile(), folder + QStringLiteral("current.lng"));
    // Only the last part of the path counts, with either kind of slash. It is cut at its first
    // dot, so "my.fr.lng" gives "my.lng". When nothing is left, as with ".lng", the name falls
    // back to current.lng.
    const struct {
        const char* given;
        const char* file;
    } cases[] = {
        { "D:\\x\\fr.txt", "fr.lng" },
        { "fr", "fr.lng" },
        { "my.fr.lng", "my.lng" },
        { "/a/b:c/de.lng", "de.lng" },
        { "", "current.lng" },
        { ".lng", "current.lng" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageFileFor(QString::fromUtf8(c.given)), folder + QLatin1String(c.file))
            << c.given;
}

TEST_F(LanguageFolderTest, ListsSortedWithoutCaseAndCopiesWithoutTouchingTheSource)
{
    EXPECT_TRUE(ListLanguageFiles(m_dir.filePath(QStringLiteral("none"))).isEmpty());
    const QString from = m_dir.filePath(QStringLiteral("from"));
    const QString to = m_dir.filePath(QStringLiteral("to"));
    // A folder with a fitting name, which the listing must leave out.
    QDir().mkpath(from + QStringLiteral("/sub.lng"));
    QDir().mkpath(to);
    for (const char* name : { "en.lng", "current.lng", "FR.lng", "notes.txt" })
        touch(from + u'/' + QLatin1String(name), "new");
    touch(to + QStringLiteral("/en.lng"), "old");
    // Comparing without case puts FR.lng last; plain character order would put it first.
    EXPECT_EQ(ListLanguageFiles(from), QStringList({ "current.lng", "en.lng", "FR.lng" }));

    CopyLanguageFiles(from, to);
    EXPECT_EQ(ListLanguageFiles(to), QStringList({ "current.lng", "en.lng", "FR.lng" }));
    QFile copied(to + QStringLiteral("/en.lng"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("new"));
    // Copying a folder onto itself leaves it as it is.
    CopyLanguageFiles(from, from + QStringLiteral("/"));
    EXPECT_EQ(ListLanguageFiles(from).size(), 3);
}

TEST_F(LanguageFolderTest, ChangedFilesAreReplacedOnlyWhenTheQuestionSaysSo)
{
    const QString from = m_dir.filePath(QStringLiteral("from"));
    const QString to = m_dir.filePath(QStringLiteral("to"));
    QDir().mkpath(from);
    // Each answer is given to every question of its row. Stop ends the copy at b.lng, so c.lng is
    // never asked about and stays edited, which is why that row counts one question instead of
    // two.
    const struct {
        ChangedLanguageFile answer;
        const char* after; // content of b.lng, then c.lng, in the target
        int asked;
    } rows[] = {
        { ChangedLanguageFile::Replace, "new b|new c", 2 },
        { ChangedLanguageFile::Keep, "edited b|edited c", 2 },
        { ChangedLanguageFile::Stop, "edited b|edited c", 1 },
    };
    for (const auto& r : rows) {
        // The target is rebuilt for each row, or files replaced under one answer would no longer
        // differ under the next.
        QDir(to).removeRecursively();
        QDir().mkpath(to);
        for (const char* name : { "a", "b", "c" })
            touch(from + u'/' + QLatin1String(name) + QStringLiteral(".lng"),
                QByteArray("new ") + name);
        touch(to + QStringLiteral("/a.lng"), "new a"); // the same: no question
        touch(to + QStringLiteral("/b.lng"), "edited b");
        touch(to + QStringLiteral("/c.lng"), "edited c");
        QStringList asked;
        CopyLanguageFiles(from, to, [&](const QString& path) {
            asked << QFileInfo(path).fileName();
            return r.answer;
        });
        // The questions come in name order, so the expected list is a prefix: one question means
        // b.lng alone.
        EXPECT_EQ(asked, QStringList({ "b.lng", "c.lng" }).mid(0, r.asked));
        const auto content = [&](const char* name) {
            QFile f(to + u'/' + QLatin1String(name));
            return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
        };
        EXPECT_EQ(content("a.lng"), QStringLiteral("new a"));
        EXPECT_EQ(content("b.lng") + u'|' + content("c.lng"), QLatin1String(r.after));
    }
    // Without a question (the export of "Get translation files..."), every file is replaced.
    CopyLanguageFiles(from, to);
    QFile b(to + QStringLiteral("/b.lng"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("new b"));
}

TEST_F(LanguageFolderTest, OnlyCopyMeansNoOtherLanguageFileHoldsTheSameBytes)
{
    const QString folder = m_dir.filePath(QStringLiteral("lng"));
    QDir().mkpath(folder);
    touch(folder + QStringLiteral("/en.lng"), "english");
    touch(folder + QStringLiteral("/fr.lng"), "french");
    touch(folder + QStringLiteral("/notes.txt"), "mine");
    const QString current = folder + QStringLiteral("/current.lng");
    // The comparison is by whole content: "frenchx" begins like fr.lng but is still the only copy.
    // An empty file counts as one too, while a missing file has nothing to lose and gives false.
    const struct {
        const char* content; // nullptr: no file
        bool onlyCopy;
    } rows[] = {
        { nullptr, false },
        { "french", false },
        { "english", false },
        { "mine", true }, // a file of another kind does not count
        { "frenchx", true },
        { "", true },
    };
    for (const auto& r : rows) {
        // Removed first, so that the row without content really has no file.
        QFile::remove(current);
        if (r.content) touch(current, r.content);
        EXPECT_EQ(IsOnlyCopy(current), r.onlyCopy) << (r.content ? r.content : "(none)");
    }
}

} // namespace
