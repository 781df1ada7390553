/*
 * Checks the ways a list gets its entries and what is then done with them: listing folders, adding
 * start paths, dropped or chosen files, sorting by number, testing pictures and changing the
 * folder of names. Tests that touch the disk build real files in temporary folders; the others use
 * made-up names. Most commands run on a pair of lists with a scripted host, so the checks cover
 * which side ends up current, whether clearing was asked, the entries' flags and what was shown.
 */
#include "lists/list_filling.h"

#include "core/picture_file.h"
#include "list_fixtures.h"
#include "lists/twin_lists.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Creates a file without content, or empties an existing one. That is enough for the listing
// tests, because folders are listed by file name and not by content.
bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

TEST(IsListableName, IsASubstringTestOnTheExtension)
{
    struct Case {
        const char* name;
        bool listed;
    };
    // The extension passes when it is part of a known one, in any case, so JP and P pass, and "a."
    // passes because every text contains the empty one. A name without a dot fails, and a dot in
    // the folder part does not count. CR is refused although CR2 is listed, so for that type a
    // part is not enough.
    for (const Case c : { Case { "IMG_0001.JPG", true }, Case { "a.jpeg", true },
             Case { "x.Tif", true }, Case { "a.JP", true }, Case { "a.P", true },
             Case { "a.JFIF", false }, Case { "a.ico", false }, Case { "notes.txt", false },
             Case { "noext", false }, Case { "dir.jpg/noext", false }, Case { "a.", true },
             Case { "a.JPG.txt", false }, Case { "IMG_0002.CR2", true }, Case { "dsc_3.nef", true },
             Case { "a.Dng", true }, Case { "a.CR", false } })
        EXPECT_EQ(IsListableName(c.name), c.listed) << c.name;
}

TEST(ListFolder, ListsOnlyPictureFilesUnticked)
{
    QTemporaryDir dir;
    for (const char* n : { "IMG_0001.JPG", "notes.txt", "noext", ".hidden.png", "b.JFIF" })
        ASSERT_TRUE(touch(dir.filePath(n)));
    // A folder with a picture's name must neither be listed nor entered, so inner.jpg must not
    // appear.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.jpg"));
    ASSERT_TRUE(touch(dir.filePath("sub.jpg/inner.jpg")));

    TwinLists lists;
    ScriptedHost host = ListTestHost();
    lists.left = MakePane({ "old" });
    // Makes the right side current first, so that the switch to the left one can be seen.
    lists.makeCurrent(ListSide::Right, host);
    host.yesNoAnswers = { true };
    NewDirectoryList(lists, dir.path(), host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
    std::vector<std::string> names = Describe(lists.left);
    std::sort(names.begin(), names.end()); // the file system's order is its own
    const std::string base = dir.path().toStdString() + "/";
    // One entry is highlighted by the caret fix-up: compare without flags first.
    for (std::string& n : names)
        n = n.substr(0, n.find(':'));
    EXPECT_EQ(names, Names({ base + ".hidden.png", base + "IMG_0001.JPG" }));
    for (const ListEntry& e : lists.left.entries())
        EXPECT_TRUE(!e.checked && e.enabled);
    EXPECT_TRUE(lists.left.entry(0).highlighted);
    EXPECT_EQ(host.questions.at(0).section(u'|', 1), "Clear list?");
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.left, 0));

    ListPane none;
    // A folder that does not exist counts as zero entries.
    EXPECT_EQ(ListFolder(none, dir.filePath("missing")), 0);
}

TEST(ListFolder, ListsInCaseInsensitiveNameOrder)
{
    // Enough names that a directory's own (hash) order would show.
    QTemporaryDir dir;
    Names expected;
    for (int i = 0; i < 40; ++i) {
        // Even numbers get B and odd ones b, so an order that minds case would put all the B names
        // first instead of alternating. The number is padded to two digits, which keeps text order
        // and number order the same.
        const QString name = QStringLiteral("%1frame_%2.jpg")
                                 .arg(QLatin1Char(i % 2 ? 'b' : 'B'))
                                 .arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(touch(dir.filePath(name)));
    }
    for (const char* n : { "a.png", "C.png", "A_1.png" })
        ASSERT_TRUE(touch(dir.filePath(n)));
    ListPane pane;
    // 40 numbered names and the three below them in the loop make 43.
    ASSERT_EQ(ListFolder(pane, dir.path()), 43);
    std::vector<std::string> names;
    for (const ListEntry& e : pane.entries())
        names.push_back(FileNamePart(e.fileName).toStdString());
    // With case ignored the first letters are equal, so the second character decides: "." comes
    // before "_".
    EXPECT_EQ(names.at(0), "a.png");
    EXPECT_EQ(names.at(1), "A_1.png");
    EXPECT_EQ(names.at(2), "Bframe_00.jpg");
    EXPECT_EQ(names.at(3), "bframe_01.jpg");
    EXPECT_EQ(names.back(), "C.png");
    // Each name must be strictly less than the next, so the check covers the whole order and also
    // shows that no name is listed twice.
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(QString::fromStdString(names[i - 1])
                      .compare(QString::fromStdString(names[i]), Qt::CaseInsensitive),
            0)
            << names[i];
}

TEST(AddStartPaths, FoldersAndFilesGoIntoTheLeftListTicked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("night"));
    for (const char* n : { "night/b_0002.png", "night/A_0001.png", "night/notes.txt", "loose.txt" })
        ASSERT_TRUE(touch(dir.filePath(n)));
    TwinLists lists;
    ScriptedHost host = ListTestHost();
    lists.left = MakePane({ "/kept.jpg:c" });
    lists.makeCurrent(ListSide::Right, host);
    // A file is taken as given, whatever its type; a folder gives its pictures.
    AddStartPaths(lists, { dir.filePath("night"), dir.filePath("loose.txt") }, host);
    const std::string base = dir.path().toStdString() + "/";
    // Added paths follow the kept entry without a question. The folder's pictures come in name
    // order and its notes.txt is skipped, while loose.txt, given by itself, is taken. The kept
    // entry gains a highlight because the caret is on it.
    EXPECT_EQ(Describe(lists.left),
        Names({ "/kept.jpg:ch", base + "night/A_0001.png:c", base + "night/b_0002.png:c",
            base + "loose.txt:c" }));
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.left, 0));
    EXPECT_TRUE(host.questions.empty());

    // Nothing to add: nothing changes, nothing is shown.
    lists.makeCurrent(ListSide::Right, host);
    // Emptied so that only the two calls below could add to it. A list holding just an empty path
    // counts as nothing to add.
    host.shown.clear();
    AddStartPaths(lists, { QString() }, host);
    AddStartPaths(lists, {}, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Right));
    EXPECT_TRUE(host.shown.empty());
}

// Names sort by the number that ends them; start is the forced starting number or 0.
struct SortCase {
    // Printed when a case fails, to tell which one it was.
    const char* what;
    std::vector<const char*> names;
    int start;
    // Without it start has no effect: the first case passes 9990 and still sorts 2, 10, 100.
    bool force;
    Names expected;
};

class SortByNumberCase : public testing::TestWithParam<SortCase> { };

TEST_P(SortByNumberCase, Orders)
{
    const SortCase& c = GetParam();
    ListPane pane;
    for (const char* n : c.names)
        pane.append(n);
    SortByNumber(pane, c.start, c.force);
    EXPECT_EQ(Describe(pane), c.expected) << c.what;
}

// The expected orders agree with a key that is the number, or -1 for a name without one, plus
// 1000000 when it is below start. With start 9990, 9991 and 9998 stay and 3 becomes 1000003, so it
// comes last. With start 0 an unnumbered name gets 999999, between a999998 and c1000000. With
// start -10 it stays at -1 and comes before 5. Names with equal keys keep their former order, as
// in /n2/b.jpg, /n0.d/c, /n/d.mp4.
INSTANTIATE_TEST_SUITE_P(Cases, SortByNumberCase,
    testing::Values(SortCase { "no forced start",
                        { "IMG_0010.JPG", "IMG_0002.JPG", "night.jpg", "IMG_0100.JPG" }, 9990,
                        false, { "IMG_0002.JPG", "IMG_0010.JPG", "IMG_0100.JPG", "night.jpg" } },
        SortCase { "camera counter wrapped", { "IMG_9998.JPG", "IMG_0003.JPG", "IMG_9991.JPG" },
            9990, true, { "IMG_9991.JPG", "IMG_9998.JPG", "IMG_0003.JPG" } },
        SortCase { "eleven digits sort as no number",
            { "b12345678901.jpg", "a999998.jpg", "c1000000.jpg", "n.jpg" }, 0, false,
            { "a999998.jpg", "b12345678901.jpg", "n.jpg", "c1000000.jpg" } },
        SortCase { "largest 32-bit number, leading zeros",
            { "x2147483647.jpg", "y00000000005.jpg" }, 0, false,
            { "y00000000005.jpg", "x2147483647.jpg" } },
        SortCase { "digits of folders and extensions do not count",
            { "/n2/b.jpg", "/n1/a7.jpg", "/n0.d/c", "/n/d.mp4" }, 0, false,
            { "/n1/a7.jpg", "/n2/b.jpg", "/n0.d/c", "/n/d.mp4" } },
        SortCase { "negative start leaves unnumbered names first", { "a5.jpg", "b.jpg" }, -10, true,
            { "b.jpg", "a5.jpg" } }));

TEST(SortByNumber, ResetsStatesAndChecksTheCurrentList)
{
    TwinLists lists;
    ScriptedHost host = ListTestHost();
    lists.left = MakePane({ "b2.jpg:dh", "a1.jpg:c" });
    lists.right = MakePane({ "r:cd", "s" });
    lists.makeCurrent(ListSide::Right, host);
    // Sorting works on the left list although the right one is current, and clears the flags
    // there. Ticking then works on the current list: "s" gains a tick, while the disabled "r" ends
    // up without one.
    SortByNumber(lists, 0, false, host);
    EXPECT_EQ(Describe(lists.left), Names({ "a1.jpg", "b2.jpg" }));
    EXPECT_EQ(Describe(lists.right), Names({ "r:d", "s:c" })); // Check All on the current list
    lists.makeCurrent(ListSide::Left, host);
    // Now the left list is current as well, so one list takes both steps: its flags are cleared
    // first and both entries end up ticked.
    SortByNumber(lists, 0, false, host);
    EXPECT_EQ(Describe(lists.left), Names({ "a1.jpg:c", "b2.jpg:c" }));
}

// Fixture files of each kind the test meets, in a folder of their own.
struct PictureFiles {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // Returns false at the first step that fails, so the calling test can stop with one assertion.
    bool make()
    {
        QString png = path("good.png");
        QString jpg = path("good.jpg");
        const ImageBuffer picture = UniformPicture(40, 30, { 200, 100, 50 });
        if (!SavePicture(picture, png) || !SavePicture(picture, jpg)) return false;
        const QByteArray jpeg = FileBytes(jpg);
        // The JPEG with a frame header that declares 65535 x 65535 pixels.
        QByteArray huge = jpeg;
        // FF C0 marks the baseline frame header. Two length bytes and one precision byte follow,
        // so height and width, two bytes each, begin at offset 5. Four FF bytes there declare
        // 65535 for both.
        const qsizetype frame = huge.indexOf("\xFF\xC0");
        // A failed search gives -1, and replacing at offset 4 would then damage some other part of
        // the file.
        if (frame < 0) return false;
        huge.replace(frame + 5, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));
        // Half the file still holds the whole header but not all the picture data. cut.jpg and
        // failed.jpg get the same bytes, so only the mark left by a run can make their results
        // differ.
        return WriteFileBytes(path("cut.jpg"), jpeg.left(jpeg.size() / 2))
            && WriteFileBytes(path("failed.jpg"), jpeg.left(jpeg.size() / 2))
            && WriteFileBytes(path("empty.png"), {})
            && WriteFileBytes(path("text.jpg"), "not a picture at all, only words\n")
            && WriteFileBytes(path("huge.jpg"), huge) && WriteFileBytes(path("notes.txt"), "x")
            && QDir().mkpath(path("folder.png"));
    }
};

// Each entry is ticked when its file is a readable picture (its header read), or failed with
// the load's reason; an entry a run marked failed is loaded whole, so a cut picture stays
// failed.
TEST(TestPictures, ReadsEachHeaderAndMarksTheUnreadableWithTheirReason)
{
    PictureFiles files;
    ASSERT_TRUE(files.make());
    struct Case {
        const char* name;
        const char* runFailure; // the reason a run left on the entry, or null
        const char* reason; // expected; null: ticked and enabled, "": failed for any reason
    };
    const Case cases[] = {
        { "good.png", nullptr, nullptr },
        { "good.jpg", "truncated", nullptr }, // mended since the run: ticked again
        { "cut.jpg", nullptr, nullptr }, // its header is whole
        { "failed.jpg", "truncated", "truncated" },
        { "empty.png", nullptr, "empty file" },
        { "text.jpg", nullptr, "" },
        { "huge.jpg", nullptr, "declared size too large" },
        { "notes.txt", nullptr, "not a picture name" },
        { "missing.jpg", nullptr, "no such file" },
        { "folder.png", nullptr, "not a regular file" },
    };
    TwinLists lists;
    for (const Case& c : cases) {
        // Every entry starts ticked and highlighted, so a failing one has to lose its tick during
        // the test. Those with a run failure are then marked, which makes the test load them
        // whole.
        const int i = lists.left.append(files.path(c.name), true, true);
        if (c.runFailure) lists.left.markFailed(i, QLatin1String(c.runFailure));
    }
    ScriptedHost host = ListTestHost();
    bool stop = true; // cleared by the test itself
    // Three of the ten pass: good.png, good.jpg and cut.jpg. The other seven are counted as
    // errors.
    EXPECT_EQ(TestPictures(lists, host, stop), 7);
    for (int i = 0; i < lists.left.count(); ++i) {
        // The pane is not sorted, so the entries keep the order in which they were added and index
        // i finds the matching case.
        const Case& c = cases[i];
        const ListEntry& e = lists.left.entry(i);
        const bool passes = c.reason == nullptr;
        EXPECT_EQ(e.checked, passes) << c.name;
        EXPECT_EQ(e.enabled, passes) << c.name;
        if (passes)
            EXPECT_TRUE(e.failure.isEmpty()) << c.name << ": " << e.failure.toStdString();
        else if (*c.reason)
            EXPECT_EQ(e.failure.toStdString(), c.reason) << c.name;
        else
            EXPECT_FALSE(e.failure.isEmpty()) << c.name;
    }
    EXPECT_EQ(host.messages.at(0), QString("Test pictures|7 file(s) in error"));
    // Input runs once for each entry, failed ones included, so a long test can be stopped at any
    // of them.
    EXPECT_EQ(host.inputs, int(std::size(cases)));
}

TEST(TestPictures, EscStopsBeforeTheNextEntryAndTheCountStillShows)
{
    TwinLists lists;
    ScriptedHost host = ListTestHost();
    bool stop = false;
    // Raises stop during the second input call. By then two entries are marked, and "c.txt" keeps
    // its state because stop is looked at before the next entry.
    host.onInput = [&](int) { stop = host.inputs == 2; };
    lists.left = MakePane({ "a.txt", "b.txt", "c.txt" });
    EXPECT_EQ(TestPictures(lists, host, stop), 2);
    EXPECT_EQ(Describe(lists.left), Names({ "a.txt:d", "b.txt:d", "c.txt" }));
    EXPECT_EQ(host.messages.at(0).section(u'|', 1), "2 file(s) in error");

    host.active = false;
    // An inactive host gives -1, which differs from zero errors, and no second message appears.
    EXPECT_EQ(TestPictures(lists, host, stop), -1);
    EXPECT_EQ(host.messages.size(), 1u);
}

TEST(Filling, EachWayOfAddingGivesItsStates)
{
    TwinLists lists;
    ScriptedHost host = ListTestHost();
    bool stop = true;

    lists.makeCurrent(ListSide::Right, host);
    lists.right = MakePane({ "m" });
    lists.right.setSorted(true);
    // The folder goes in as a plain entry and its content is not listed. "/" sorts before the
    // letters, so it comes first, and "m" keeps its unticked state.
    DropFiles(lists, { "z", "a", "/some/folder" }, host); // no question, sorted places, ticked
    EXPECT_EQ(Describe(lists.right), Names({ "/some/folder:c", "a:c", "m", "z:c" }));
    EXPECT_EQ(host.shown.back().first, &lists.right);

    host.yesNoAnswers = { false }; // No keeps the entries; the new ones follow them
    AddFiles(lists, { "y", "b" }, host);
    // AddFiles switches sorting off, so "y" and "b" go to the end in the given order; four entries
    // and two new ones make six.
    EXPECT_FALSE(lists.right.isSorted());
    EXPECT_EQ(Describe(lists.right).back(), "b:c");
    EXPECT_EQ(lists.right.count(), 6);

    TakeShellSelection(lists, {}, host, stop); // nothing selected: nothing asked
    EXPECT_EQ(host.questions.size(), 1u);
    host.yesNoAnswers = { true };
    TakeShellSelection(lists, { "s1", "s2" }, host, stop);
    // stop began as true, so the call itself has cleared it.
    EXPECT_FALSE(stop);
    // Files from the shell selection arrive unticked, unlike dropped or added ones, and the first
    // is highlighted. The status text gives position and total, both padded to five digits.
    EXPECT_EQ(Describe(lists.right), Names({ "s1:h", "s2" }));
    EXPECT_EQ(host.statusTexts.back(), std::make_pair(0, QString("00002/00002")));
    // The browser may still be the active window when its OK arrives: the list is cleared
    // after the question all the same, never appended to unasked.
    host.active = false;
    host.yesNoAnswers = { true };
    TakeShellSelection(lists, { "s3" }, host, stop);
    EXPECT_EQ(host.questions.back().section(u'|', 1), "Clear list?");
    EXPECT_EQ(Describe(lists.right), Names({ "s3:h" }));
    host.active = true;

    host.yesNoAnswers = { true };
    // The right list is current up to here, so the call itself has to switch sides. Its entries
    // arrive ticked, with the first highlighted.
    NewListFromFiles(lists, { "f1", "f2" }, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
    EXPECT_EQ(Describe(lists.left), Names({ "f1:ch", "f2:c" }));
}

TEST(Redirect, RenamesTheCurrentListAndShowsItsEntry)
{
    TwinLists lists;
    ScriptedHost host = ListTestHost();
    lists.left = MakePane({ "/c/a/b/IMG_1.JPG:ch" });
    // The whole old folder /c/a/b gives way to the new one and only the file name is kept. The
    // tick stays, the highlight goes.
    Redirect(lists, "/d/night", host);
    EXPECT_EQ(Describe(lists.left), Names({ "/d/night/IMG_1.JPG:c" }));
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.left, 0));
}

} // namespace
