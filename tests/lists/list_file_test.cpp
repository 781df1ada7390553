/*
 * Checks that lists saved to a sectioned text file come back with their names, order, ticks and
 * highlights, and how loading deals with odd files and filled panes. Most tests save or write a
 * file in a temporary folder, load it into a pane and compare the entries; where the stored form
 * matters they read the raw bytes or open the file as a KeyFile. The scripted host answers the
 * clear question and records messages and input calls.
 */
#include "lists/list_file.h"

#include "lang/key_file.h"
#include "list_fixtures.h"
#include "lists/twin_lists.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ListFileTest : public testing::Test {
protected:
    // Must stay declared before path, whose initializer uses it. The folder is removed when the
    // fixture is destroyed.
    QTemporaryDir dir;
    ScriptedHost host = ListTestHost();
    QString path = dir.filePath("processlist.txt");

    // Gives an empty array when the file cannot be opened, so a comparison with expected text
    // fails instead of reading nothing unnoticed.
    QByteArray bytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the old content, as WriteOnly truncates. ASSERT_TRUE leaves only this function, so
    // after a failed open the calling test runs on, already marked as failed.
    void write(const QByteArray& b)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    // Uses a new empty pane and drops the load's result, so callers judge by the entries alone.
    ListPane load()
    {
        ListPane pane;
        LoadListFile(pane, path, host, "Left list");
        return pane;
    }
};

TEST_F(ListFileTest, NewFileHasTheExactLayout)
{
    const ListPane pane = MakePane({ "/n/IMG_1.JPG:ch", "/n/été.jpg" });
    ASSERT_TRUE(SaveListFile(pane, path));
    // These names fit one byte per character, so é is the byte E9 and no byte order mark is
    // written. In the literal the escape ends after two digits because "t" is not a hex digit.
    EXPECT_EQ(bytes(),
        QByteArray("[Application]\r\nname=Velunar\r\nVersion=2-5-35\r\n\r\n"
                   "[List]\r\ncount=2\r\n\r\n"
                   "[L0000]\r\nname=/n/IMG_1.JPG\r\nslct=1\r\nchck=1\r\n\r\n"
                   "[L0001]\r\nname=/n/\xE9t\xE9.jpg\r\nslct=0\r\nchck=0\r\n\r\n"));
}

TEST_F(ListFileTest, NonLatinNamesSurviveARoundTrip)
{
    const ListPane pane = MakePane(
        { "/ночь/кадр_0001.jpg:c", "/νύχτα/α.png:h", "/夜/星_0002.tif:cd", "/plain/b.bmp" });
    ASSERT_TRUE(SaveListFile(pane, path));
    // Names in several scripts do not fit one byte per character, so the whole file becomes UTF-8
    // with a byte order mark.
    EXPECT_TRUE(bytes().startsWith("\xEF\xBB\xBF"));
    // The disabled flag is not stored: everything comes back enabled.
    EXPECT_EQ(Describe(load()),
        Names({ "/ночь/кадр_0001.jpg:c", "/νύχτα/α.png:h", "/夜/星_0002.tif:c", "/plain/b.bmp" }));
}

TEST_F(ListFileTest, TenThousandAndOneEntriesReachL10000)
{
    ListPane pane;
    // Two entries out of three are ticked, so an entry read from the wrong section would show in
    // the final comparison.
    for (int i = 0; i < 10001; ++i)
        pane.append(QString("/n/IMG_%1.JPG").arg(i), i % 3 != 0);
    // With a host given, saving lets input run once per entry. The last index is 10000, so its
    // section number grows to five digits instead of being cut to four.
    ASSERT_TRUE(SaveListFile(pane, path, &host));
    EXPECT_EQ(host.inputs, 10001);
    const KeyFile doc(path);
    EXPECT_TRUE(doc.hasSection("L9999"));
    EXPECT_EQ(doc.readString("L10000", "name", ""), "/n/IMG_10000.JPG");
    EXPECT_EQ(load().entries(), pane.entries());
}

TEST_F(ListFileTest, ShorterListOverALongerFileKeepsStaleSectionsButLoadsItsOwn)
{
    ListPane ten;
    for (int i = 0; i < 10; ++i)
        ten.append(QString("old%1").arg(i));
    ASSERT_TRUE(SaveListFile(ten, path));
    // Saving over an existing file updates its own sections and leaves the others, so L0003 to
    // L0009 still hold old names. Loading has to go by count, here 3, and not by the sections it
    // finds.
    ASSERT_TRUE(SaveListFile(MakePane({ "a:c", "b", "c:c" }), path));
    const KeyFile doc(path);
    EXPECT_EQ(doc.readString("L0009", "name", ""), "old9");
    EXPECT_EQ(doc.readInteger("List", "count", -1), 3);
    EXPECT_EQ(Describe(load()), Names({ "a:c", "b", "c:c" }));
}

TEST_F(ListFileTest, HandWrittenFileLoadsWithDefaults)
{
    // Sections and keys match in any case, and blanks around values are dropped. 0x10 reads as 16,
    // so sixteen entries come back although three have sections; $0 reads as 0 and leaves the
    // fourth unticked.
    write("; written by hand\n"
          "[APPLICATION]\nNAME = Something else\n"
          "[LIST]\n  COUNT = 0x10  \n"
          "[l0000]\n NAME = /a b/first.jpg \nSLCT=1\nCHCK=0\n"
          "[L0001]\nname=/x/second.jpg\nslct=yes\nchck=maybe\n"
          "[L0003]\nname=/x/fourth.jpg\nchck=$0\n");
    const ListPane pane = load();
    ASSERT_EQ(pane.count(), 16);
    EXPECT_EQ(Describe(pane)[0], "/a b/first.jpg:h");
    EXPECT_EQ(Describe(pane)[1], "/x/second.jpg:c"); // malformed values give the defaults
    EXPECT_EQ(Describe(pane)[2], ":c"); // missing section: empty name, ticked
    EXPECT_EQ(Describe(pane)[3], "/x/fourth.jpg");
    EXPECT_EQ(Describe(pane)[15], ":c");
}

TEST_F(ListFileTest, FilesWithoutAUsableCountLoadNothing)
{
    // A negative count, a word and a file with no List section each load nothing; with -3 even the
    // L0000 section present is ignored.
    for (const char* text :
        { "[List]\ncount=-3\n[L0000]\nname=a\n", "[List]\ncount=ten\n", "[Other]\nx=1\n", "" }) {
        write(text);
        EXPECT_TRUE(load().isEmpty()) << text;
    }
}

TEST_F(ListFileTest, AHugeCountIsCapped)
{
    // The count reads as 2147483647. The cap keeps a short file from demanding that many entries,
    // and the real first entry is still read.
    write("[List]\ncount=0x7FFFFFFF\n[L0000]\nname=a\n");
    const std::vector<ListEntry> entries = ReadListDocument(KeyFile(path));
    EXPECT_EQ(int(entries.size()), kMaxListFileEntries);
    EXPECT_EQ(entries[0].fileName, "a");
}

TEST_F(ListFileTest, LoadingIntoAFilledPaneAsksFirst)
{
    ASSERT_TRUE(SaveListFile(MakePane({ "new:c" }), path));
    ListPane pane = MakePane({ "old" });
    // No means keep, not cancel: the load goes on, returns true and puts the new entry after the
    // old one.
    host.yesNoAnswers = { false };
    EXPECT_TRUE(LoadListFile(pane, path, host, "Left list"));
    EXPECT_EQ(Describe(pane), Names({ "old", "new:c" }));
    host.yesNoAnswers = { true };
    LoadListFile(pane, path, host, "Left list");
    EXPECT_EQ(Describe(pane), Names({ "new:c" }));
    EXPECT_EQ(host.questions.at(1), QString("Left list|Clear list?"));

    // An empty saved list: the question is still asked and Yes leaves the pane empty.
    ASSERT_TRUE(SaveListFile(ListPane(), path));
    EXPECT_EQ(KeyFile(path).readInteger("List", "count", -1), 0);
    host.yesNoAnswers = { true };
    LoadListFile(pane, path, host, "Left list");
    EXPECT_TRUE(pane.isEmpty());
    EXPECT_EQ(host.questions.size(), 3u);

    // A file that does not exist is reported, and the pane is still offered for clearing.
    pane = MakePane({ "kept" });
    host.yesNoAnswers = { false };
    EXPECT_FALSE(LoadListFile(pane, dir.filePath("none.txt"), host, "Left list"));
    EXPECT_EQ(pane.count(), 1);
}

TEST_F(ListFileTest, LoadingIntoASortedPanePlacesEntriesByName)
{
    // The file keeps the order c, a, b. The sorted pane places each entry as it arrives, and the
    // flags stay with their names.
    ASSERT_TRUE(SaveListFile(MakePane({ "c:c", "a:h", "b" }), path));
    ListPane pane;
    pane.setSorted(true);
    LoadListFile(pane, path, host, "Left list");
    EXPECT_EQ(Describe(pane), Names({ "a:h", "b", "c:c" }));
}

TEST_F(ListFileTest, CurrentListCommandsUseTheCurrentPane)
{
    TwinLists lists;
    lists.right = MakePane({ "r1:c", "r2" });
    lists.makeCurrent(ListSide::Right, host);
    ASSERT_TRUE(SaveCurrentList(lists, path, host));
    // Emptied so that the entries checked below can only come from the file; the left pane staying
    // empty shows that loading went to the current one.
    lists.right.clear();
    EXPECT_TRUE(LoadCurrentList(lists, path, host));
    EXPECT_EQ(Describe(lists.right), Names({ "r1:c", "r2" }));
    EXPECT_TRUE(lists.left.isEmpty());
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.right, 0));
}

TEST_F(ListFileTest, FailedSaveReportsAndWritesNothing)
{
    QString error;
    // Saving does not create the parent folders; the reason comes back through error, and no host
    // is needed.
    EXPECT_FALSE(
        SaveListFile(MakePane({ "a" }), dir.filePath("no/such/dir/l.txt"), nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
}

// A name that would not read back as it was is refused before anything is written: the message
// names the entry, and the old file stays as it was.
TEST_F(ListFileTest, NamesThatCannotReadBackAreRefused)
{
    // Each reason is a piece of text expected in the error message. Line breaks would split the
    // stored line, and blanks at either end would be dropped on reading.
    const struct {
        QString name;
        const char* reason;
    } cases[] = {
        { "/n/a\nb.jpg", "line break" }, { "/n/a\rb.jpg", "line break" },
        { " /n/lead.jpg", "blanks" }, { "/n/trail.jpg\t", "blanks" },
        { QString("/n/") + QChar(0xD800) + ".jpg", "surrogate" },
        { QString::fromUtf8("/n/\xFF.jpg"), "not valid text" }, // how Qt decodes such bytes
    };
    for (const auto& c : cases) {
        write("old");
        // The good name comes first, so the refused one is entry 2: the message counts from one.
        // All names have to pass before the file is opened for writing, or "old" would be gone.
        ListPane pane = MakePane({ "/n/fine name.jpg" });
        pane.append(c.name, true, true);
        QString error;
        EXPECT_FALSE(SaveListFile(pane, path, nullptr, &error)) << c.reason;
        EXPECT_TRUE(error.startsWith("entry 2 (")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_FALSE(error.contains(u'\n')) << c.reason; // a line break is shown as \n
        EXPECT_EQ(bytes(), "old") << c.reason;
    }
    // A tab or blank inside a name is accepted; only those at the ends are lost.
    EXPECT_TRUE(ListNameProblem(QString::fromUtf8("/ö/a\tb c.jpg")).isEmpty());
}

// A name the file's encoding cannot hold (invalid UTF-8 in a UTF-8 list) stays in the list,
// unticked, disabled and marked with the reason; the entries after it load as usual.
TEST_F(ListFileTest, AnUndecodableNameIsKeptAndMarked)
{
    write("\xEF\xBB\xBF[List]\r\ncount=2\r\n[L0000]\r\nname=/n/\xFF\xFE.jpg\r\n"
          "[L0001]\r\nname=/n/b.jpg\r\n");
    const ListPane pane = load();
    ASSERT_EQ(pane.count(), 2);
    // No chck key is given, and the default is ticked, as the second entry shows. Only the failure
    // mark leaves this one unticked.
    EXPECT_FALSE(pane.entry(0).checked);
    EXPECT_FALSE(pane.entry(0).enabled);
    EXPECT_TRUE(pane.entry(0).failure.contains("not valid text"));
    EXPECT_EQ(Describe(pane)[1], "/n/b.jpg:c");
}

TEST_F(ListFileTest, ACappedCountIsSaid)
{
    write("[List]\ncount=0x7FFFFFFF\n[L0000]\nname=a\n");
    const ListPane pane = load();
    EXPECT_EQ(pane.count(), kMaxListFileEntries);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].section(u'|', 0, 0), "Left list");
    // The message gives the declared count in decimal, not the number of entries loaded. section
    // with only a start takes everything after the first bar.
    EXPECT_TRUE(host.messages[0].section(u'|', 1).contains("2147483647 entries"))
        << host.messages[0].section(u'|', 1).toStdString();
}

} // namespace
