/*
 * Checks the text rules behind the save dialogs: splitting a "name|pattern" filter, turning it
 * into Qt's form, finding the extension of a chosen entry and proposing a file name. These are
 * pure string functions run over tables, with no files involved.
 */
#include "core/picture_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SaveFilter, TheJpegIndexNamesJpegFiles)
{
    const QString filter = QLatin1String(PictureSaveFilter);
    EXPECT_EQ(ExtensionForFilter(filter, kJpegFilterIndex), QStringLiteral(".JPG"));
    // Filter indexes count from 1 and the Qt list from 0, hence the - 1.
    EXPECT_TRUE(QtNameFilters(filter)
                    .value(kJpegFilterIndex - 1)
                    .startsWith(QLatin1String("JPEG Files (")));
    EXPECT_EQ(SaveKindForExtension(ExtensionOf(QLatin1String(kDefaultOutputName))), SaveKind::Jpeg);
}

// A lower-case twin is added only where it differs, so "*.A" becomes "*.A *.a" while "*.c" and
// "*.*" appear once. A name without a pattern part, like "Dangling", is dropped, but "Empty|" has
// an empty pattern and stays.
TEST(SaveFilter, QtNameFiltersMatchEitherCase)
{
    const struct {
        const char* filter;
        QStringList want;
    } cases[] = {
        { "Name|*.A;*.B|Other|*.c", { "Name (*.A *.a *.B *.b)", "Other (*.c)" } },
        { "*.lng|*.lng|*.*|*.*", { "*.lng (*.lng)", "*.* (*.*)" } },
        { "Odd|*.TXT|Dangling", { "Odd (*.TXT *.txt)" } },
        { "Empty|", { "Empty ()" } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtNameFilters(QString::fromUtf8(c.filter)), c.want) << c.filter;
}

// Gives an empty text where ExtensionForFilter would fall back: for index 0, for the wildcard
// entry 7 and for indexes out of range.
TEST(SaveFilter, ChoiceExtensionIsTheFirstPatternsExtension)
{
    const QString filter = QLatin1String(PictureSaveFilter);
    const struct {
        int index;
        const char* want;
    } cases[] = { { 0, "" }, { 1, ".BMP" }, { 2, ".BMP" }, { 3, ".JPG" }, { 4, ".PNG" },
        { 5, ".TIF" }, { 6, ".GIF" }, { 7, "" }, { 8, "" }, { -1, "" } };
    for (const auto& c : cases)
        EXPECT_EQ(ChoiceExtension(filter, c.index), QString::fromUtf8(c.want)) << c.index;
    // Wildcards and patterns that are not "*.EXT" name no extension.
    EXPECT_EQ(ChoiceExtension(QStringLiteral("A|*.t?t|B|name.txt|C| *.txt ;*.x"), 1), QString());
    EXPECT_EQ(ChoiceExtension(QStringLiteral("A|*.t?t|B|name.txt|C| *.txt ;*.x"), 2), QString());
    // The third entry is " *.txt ;*.x": the spaces are trimmed and only the first pattern counts.
    EXPECT_EQ(ChoiceExtension(QStringLiteral("A|*.t?t|B|name.txt|C| *.txt ;*.x"), 3),
        QStringLiteral(".txt"));
}

TEST(DialogNames, EachKindProposesItsOwnName)
{
    // The held path supplies the folder and, if its kind fits, the name too. From the last name
    // only the file part is used: "/night/frames.txt" with "/other/last.jpg" gives
    // "/night/last.jpg". A held name without a folder gives a bare name.
    const struct {
        const char* held;
        bool lists;
        const char* last;
        const char* want;
    } cases[] = {
        // A held name of the dialog's kind is proposed as it is.
        { "/night/result.png", false, "/other/last.jpg", "/night/result.png" },
        { "/night/frames.TXT", true, "", "/night/frames.TXT" },
        // Otherwise the held folder with the last name of the kind, or the fallback.
        { "/night/frames.txt", false, "/other/last.jpg", "/night/last.jpg" },
        { "/night/frames.txt", false, "", "/night/process.jpg" },
        { "/night/result.png", true, "", "/night/processlist.txt" },
        { "/night/result.png", true, "/a/b/kept.txt", "/night/kept.txt" },
        { "result.png", true, "", "processlist.txt" },
        { "", false, "", "process.jpg" },
        { "/night/", false, "", "/night/process.jpg" },
    };
    for (const auto& c : cases) {
        const QString fallback
            = c.lists ? QStringLiteral("processlist.txt") : QString::fromLatin1(kDefaultOutputName);
        // The kind is passed in as a predicate, so one function serves both list and picture
        // dialogs.
        EXPECT_EQ(
            ProposedDialogName(QString::fromUtf8(c.held),
                c.lists ? &IsListFileName : &IsPictureName, QString::fromUtf8(c.last), fallback),
            QString::fromUtf8(c.want))
            << c.held << " " << c.lists;
    }
    for (const char* yes : { "a.txt", "/p/B.TXT", "x.Txt" })
        EXPECT_TRUE(IsListFileName(QString::fromUtf8(yes))) << yes;
    // "txt" has no dot, and in "/p.txt/b" the extension belongs to the folder.
    for (const char* no : { "a.txt.jpg", "txt", "/p.txt/b", "a.text", "" })
        EXPECT_FALSE(IsListFileName(QString::fromUtf8(no))) << no;
}

} // namespace
