/*
 * Checks the key file class from text to document and back: how awkward lines, sections and
 * numbers are read, how writes change the document, and which bytes reach the disk. The parsing
 * tests feed bytes straight into a document, while the saving tests open a path, write values,
 * save and compare the whole file. Expected files are spelled out byte by byte, so line ends,
 * blank lines and byte order marks are part of what is checked. The last tests make a save fail
 * and look at both the old file and the document in memory.
 */
#include "lang/key_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Parses without a path, so these tests touch no file.
KeyFile fromText(const QByteArray& text)
{
    KeyFile doc;
    doc.readFromData(text);
    return doc;
}

// One awkward line inside section [S] and what reading key `key` gives back.
struct LineCase {
    const char* line;
    const char* key;
    const char* expected; // nullptr: the key is absent
};

class KeyFileLine : public testing::TestWithParam<LineCase> { };

TEST_P(KeyFileLine, ReadsAsTheRulesSay)
{
    const LineCase& c = GetParam();
    const KeyFile doc = fromText(QByteArray("[S]\r\n") + c.line + "\r\n");
    // The default cannot be mistaken for a value, so an absent key and a key with an empty value
    // give different results.
    const QString got = doc.readString("S", QString::fromUtf8(c.key), "<missing>");
    EXPECT_EQ(got, c.expected ? QString::fromUtf8(c.expected) : QString("<missing>"))
        << "line: " << c.line;
}

// Trimming comes before the other rules: "  ;k=v" becomes a comment and "  Count = 0x10  " gives
// the key Count. The line is then split at its first '=', so "k==v" keeps "=v" as its value.
// Brackets mark a section only when they open the line, which is why "k = [x]" is an ordinary key.
INSTANTIATE_TEST_SUITE_P(AwkwardLines, KeyFileLine,
    testing::Values(LineCase { "  Count = 0x10  ", "count", "0x10" },
        LineCase { "\tname\t=\t/a b/c.jpg \t", "name", "/a b/c.jpg" },
        LineCase { "k==v", "k", "=v" }, // split at the first '='
        LineCase { "k=a=b", "k", "a=b" }, //
        LineCase { "lonely", "lonely", "" }, // no '=': key without value
        LineCase { "=value", "", "value" }, // empty key name
        LineCase { "k=", "k", "" }, //
        LineCase { "; k=v", "k", nullptr }, // comment
        LineCase { "  ;k=v", "k", nullptr }, // comment after trimming
        LineCase { "k ;x=v", "k ;x", "v" }, // ';' inside is no comment
        LineCase { "\x01\x02k=v\x7f", "k", "v" }, // control characters are trimmed
        LineCase { "K=v", "k", "v" }, // keys ignore case
        LineCase { "k = [x]", "k", "[x]" }));

TEST(KeyFile, SectionsIgnoreCaseAndContinue)
{
    // Three kinds of line end are mixed here: CRLF, LF and a lone CR. The key before the first
    // section belongs nowhere and is dropped. "[ list ]" is trimmed and goes on filling LIST, and
    // "[]" opens a section whose name is empty.
    const KeyFile doc = fromText("top=dropped\r\n"
                                 "[LIST]\r\nCOUNT=2\r\n"
                                 "[Other]\nx=1\n"
                                 "[ list ]\rname=a\r"
                                 "[]\r\nempty=1\r\n");
    // A section keeps its first spelling and its first place, so the later "[ list ]" adds no
    // fourth name.
    EXPECT_EQ(doc.sectionNames(), QStringList({ "LIST", "Other", "" }));
    EXPECT_EQ(doc.readInteger("list", "count", -1), 2);
    EXPECT_EQ(doc.readString("List", "NAME", "-"), "a");
    EXPECT_EQ(doc.readString("", "empty", "-"), "1");
    EXPECT_FALSE(doc.hasKey("LIST", "top"));
}

TEST(KeyFile, DuplicateKeyReadsAndWritesTheFirst)
{
    KeyFile doc = fromText("[s]\nk=1\nK=2\n");
    EXPECT_EQ(doc.readString("s", "k", ""), "1");
    doc.writeString("s", "k", "3");
    // Only the first k changes and the second stays behind it with its own spelling. Output uses
    // CRLF and puts an empty line after a section, even though the input had neither.
    EXPECT_EQ(doc.serialized(), QByteArray("[s]\r\nk=3\r\nK=2\r\n\r\n"));
}

TEST(KeyFile, LargeSectionsFindKeysWithoutRegardToCase)
{
    // Forty keys are enough to exercise lookup in a long section. Writing KEY7 into BIG must find
    // Key7 in Big and replace its value, so the count stays at 40.
    KeyFile doc;
    for (int i = 0; i < 40; ++i)
        doc.writeInteger("Big", QString("Key%1").arg(i), i);
    doc.writeInteger("BIG", "KEY7", 77);
    EXPECT_EQ(doc.keyNames("big").size(), 40);
    EXPECT_EQ(doc.readInteger("big", "key7", -1), 77);
    EXPECT_EQ(doc.readInteger("big", "key39", -1), 39);
}

// The default is a number that no row has as its proper value, so a refused text cannot pass for a
// parsed one.
struct IntCase {
    const char* text;
    int expected; // -999 is the default
};

class KeyFileInteger : public testing::TestWithParam<IntCase> { };

TEST_P(KeyFileInteger, Parses)
{
    const KeyFile doc = fromText(QByteArray("[s]\nk=") + GetParam().text + "\n");
    EXPECT_EQ(doc.readInteger("s", "k", -999), GetParam().expected) << GetParam().text;
}

// Hexadecimal takes either 0x or $ and may fill all 32 bits, so 0xFFFFFFFF wraps to -1 while
// 0x100000000 is refused. Decimal must fit a signed int: 2147483648 gives the default, one step
// below zero's side still fits. The smallest int is written as a subtraction because 2147483648 is
// no int literal. Text left over after the digits refuses the whole value.
INSTANTIATE_TEST_SUITE_P(Texts, KeyFileInteger,
    testing::Values(IntCase { "0x10", 16 }, IntCase { "0X1f", 31 }, IntCase { "$1F", 31 },
        IntCase { "$", -999 }, IntCase { "0x", -999 }, IntCase { "0xG", -999 },
        IntCase { "0xFFFFFFFF", -1 }, IntCase { "0x100000000", -999 }, IntCase { "42", 42 },
        IntCase { "-7", -7 }, IntCase { "+7", 7 }, IntCase { "007", 7 }, IntCase { "", -999 },
        IntCase { "12abc", -999 }, IntCase { "2147483648", -999 },
        IntCase { "-2147483648", -2147483647 - 1 }, IntCase { "1.5", -999 }));

TEST(KeyFile, WritingKeepsPlacesAndAppendsNewOnes)
{
    // Writing to A/X finds x in [a] and changes it in place. The new key w goes to the end of its
    // own section, not of the file, and the new section [c] goes after the last one.
    KeyFile doc = fromText("[a]\nx=1\ny=2\n[b]\nz=3\n");
    doc.writeString("A", "X", "9");
    doc.writeInteger("a", "w", -4);
    doc.writeString("c", "k", "v");
    EXPECT_EQ(doc.serialized(),
        QByteArray("[a]\r\nx=9\r\ny=2\r\nw=-4\r\n\r\n[b]\r\nz=3\r\n\r\n[c]\r\nk=v\r\n\r\n"));
}

TEST(KeyFile, MissingFileOpensEmptyAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("none.txt");
    KeyFile doc(path);
    // None stands for "nothing was read", which leaves the choice of encoding to the first save.
    EXPECT_EQ(doc.encoding(), TextEncoding::None);
    EXPECT_TRUE(doc.sections().empty());
    EXPECT_EQ(doc.readString("s", "k", "def"), "def");
    EXPECT_FALSE(QFile::exists(path));
}

TEST(KeyFile, SavingKeepsSectionsThatWereNotWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("three.txt");
    ASSERT_TRUE(WriteFileBytes(
        path, "; comment\r\n[one]\r\na=1\r\n\r\n[two]\r\nb=2\r\n[three]\r\nc=3\r\n"));
    KeyFile doc(path);
    doc.writeString("two", "b", "22");
    doc.writeString("two", "bb", "x");
    ASSERT_TRUE(doc.save());
    // Saving writes the document anew rather than patching the file: untouched sections keep their
    // keys and order, but the comment is gone and each section now ends with one empty line.
    EXPECT_EQ(FileBytes(path),
        QByteArray("[one]\r\na=1\r\n\r\n[two]\r\nb=22\r\nbb=x\r\n\r\n[three]\r\nc=3\r\n\r\n"));
}

// Which encoding a saved file gets, by what was read and what is written.
struct EncodingCase {
    const char* name;
    QByteArray original; // empty: no file before
    QString value;
    QByteArray expected;
};

class KeyFileEncoding : public testing::TestWithParam<EncodingCase> { };

TEST_P(KeyFileEncoding, KeepsEveryCharacter)
{
    const EncodingCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    // With no original the path stays absent, which is the case of a new file.
    if (!c.original.isEmpty()) {
        ASSERT_TRUE(WriteFileBytes(path, c.original));
    }
    KeyFile doc(path);
    doc.writeString("s", "k", c.value);
    ASSERT_TRUE(doc.save());
    // The bytes are compared first, since a wrong encoding could still read back as the right
    // text.
    EXPECT_EQ(FileBytes(path), c.expected) << c.name;
    // Whatever was written reads back as the same text.
    EXPECT_EQ(KeyFile(path).readString("s", "k", ""), c.value) << c.name;
}

// The euro sign and œ lie outside Latin-1 but inside Windows-1252, at 0x80 and 0x9C, so this text
// tells the two encodings apart. The Cyrillic path below fits neither.
const QString kFrench = QString::fromUtf8("été€œ");
const QString kCyrillic = QString::fromUtf8("/ночь/кадр_0001.jpg");

// A new or ANSI file stays in Windows-1252 while the text fits, and turns into UTF-8 with a byte
// order mark when it does not. Files that came with a mark keep their encoding. The UTF-16
// literals need explicit sizes because they hold zero bytes: 26 is the 2-byte mark plus 12 units
// for "[s]", CRLF, "k=" with one character, and two more CRLF.
INSTANTIATE_TEST_SUITE_P(Cases, KeyFileEncoding,
    testing::Values(EncodingCase { "new, fits 1252", {}, kFrench,
                        QByteArray("[s]\r\nk=\xE9t\xE9\x80\x9C\r\n\r\n") },
        EncodingCase { "new, Cyrillic", {}, kCyrillic,
            "\xEF\xBB\xBF[s]\r\nk=" + kCyrillic.toUtf8() + "\r\n\r\n" },
        EncodingCase { "ansi file, Cyrillic", "[s]\r\nk=x\r\n", kCyrillic,
            "\xEF\xBB\xBF[s]\r\nk=" + kCyrillic.toUtf8() + "\r\n\r\n" },
        EncodingCase { "utf-8 file, plain", "\xEF\xBB\xBF[s]\nk=x\n", "abc",
            "\xEF\xBB\xBF[s]\r\nk=abc\r\n\r\n" },
        EncodingCase { "utf-16le file", QByteArray("\xFF\xFE[\0s\0]\0", 8), "\xCE\xB1",
            QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\xB1\x03\r\0\n\0\r\0\n\0", 26) },
        EncodingCase { "utf-16be file", QByteArray("\xFE\xFF\0[\0s\0]", 8), "a",
            QByteArray("\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0a\0\r\0\n\0\r\0\n", 26) }),
    [](const auto& info) {
        QString n = QString::fromUtf8(info.param.name);
        // Test names may hold only letters, digits and underscores: "new, fits 1252" becomes
        // "new__fits_1252".
        n.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        return n.toStdString();
    });

TEST(KeyFile, Windows1252RoundTripsEveryByte)
{
    // Bytes that Windows-1252 leaves undefined, such as 0x81, are included: they too must come
    // back unchanged, or reading and saving a file would alter it.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = DecodeWindows1252(all);
    EXPECT_TRUE(FitsWindows1252(text));
    EXPECT_EQ(EncodeWindows1252(text), all);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_FALSE(FitsWindows1252(u"\u0416"));
}

// As root, folder permissions do not stop a write: a forked child mounts a read-only tmpfs on
// folder in a mount namespace of its own, with a file name holding old, and saves new over it.
// 0: the save failed and the old content is whole; 77: no such mount here; else a failure.
int saveOverReadOnlyMount(const QString& folder, const QString& name)
{
    const QByteArray where = QFile::encodeName(folder);
    const pid_t child = fork();
    if (child < 0) return 77;
    if (child == 0) {
        // The order matters. The child first leaves the shared mount namespace, then makes its
        // mounts private so that nothing spreads back to the parent, and only then mounts over the
        // folder.
        if (unshare(CLONE_NEWNS) != 0
            || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        const QString old = folder + '/' + name;
        // The old file must be written while the mount still accepts writes; the remount then
        // makes it read-only.
        if (!WriteFileBytes(old, "[s]\r\nk=old\r\n")
            || mount("tmpfs", where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(77);
        KeyFile doc(old);
        doc.writeString("s", "k", "new");
        const bool failed = !doc.save() && doc.errorString().contains("Read-only file system");
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(failed && FileBytes(old) == "[s]\r\nk=old\r\n" ? 0 : 1);
    }
    int status = 0;
    // A child that crashed has no exit status of its own and counts as a failure, not as a skip.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

TEST(KeyFile, FailedSaveLeavesOldFileAndDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/list.txt"); // the folder does not exist
    KeyFile doc(path);
    doc.writeString("s", "k", "v");
    EXPECT_FALSE(doc.save());
    EXPECT_FALSE(doc.errorString().isEmpty());
    // A failed save must not cost the user the text: the value is still in the document, and the
    // encoding is not set as if the file had been written.
    EXPECT_EQ(doc.readString("s", "k", ""), "v");
    EXPECT_EQ(doc.encoding(), TextEncoding::None);

    // A file in a folder that cannot be written to: the old content stays whole.
    const QString ro = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(ro));
    // Root takes the mount route and returns, so the permission route below is for ordinary users.
    if (geteuid() == 0) {
        const int outcome = saveOverReadOnlyMount(ro, "list.txt");
        if (outcome == 77) GTEST_SKIP() << "as root, and no read-only mount can be made here";
        EXPECT_EQ(outcome, 0) << "the save over a read-only folder did not fail cleanly";
        return;
    }
    const QString old = ro + "/list.txt";
    ASSERT_TRUE(WriteFileBytes(old, "[s]\r\nk=old\r\n"));
    // Without the write right, entries in the folder can be neither created nor renamed, though
    // the file can still be read.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
    KeyFile other(old);
    other.writeString("s", "k", "new");
    const bool saved = other.save();
    // Rights are restored before any check can leave the test, since the temporary folder could
    // not be removed otherwise.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (saved) GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_EQ(FileBytes(old), QByteArray("[s]\r\nk=old\r\n"));
}

} // namespace
