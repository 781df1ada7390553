/*
 * Checks how the table of interface texts is filled from a key file, written back to one, and kept
 * within a length limit. Reading lays values over the current table, so entries the file lacks or
 * leaves empty keep their text; writing puts the current table into the document and leaves
 * foreign keys alone. Because the table outlives each test, whoever changes it also restores it.
 */
#include "lang/key_file.h"
#include "lang/string_table.h"
#include "lang/string_table_io.h"

#include <gtest/gtest.h>

namespace {

// The table is process-wide: every test starts and ends with the built-in texts.
class StringTableIo : public testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }
    static void restore()
    {
        // Relies on the keys being numbered from 0 without gaps up to kStringCount.
        for (int i = 0; i < kStringCount; ++i)
            SetStr(StringKey(i), QString::fromUtf8(StringInfo(StringKey(i)).builtIn));
    }
    static KeyFile doc(const char* text)
    {
        KeyFile d;
        d.readFromData(text);
        return d;
    }
};

TEST_F(StringTableIo, WritesEveryEntryInTableOrder)
{
    KeyFile d;
    WriteStrings(d);
    EXPECT_EQ(d.sectionNames(), QStringList({ "Strings", "Messages", "Lng" }));
    int n = 0;
    for (const auto& s : d.sections())
        n += int(s.keys.size());
    // The sum over all sections equals the size of the table, so no entry is missing from the
    // file; the first and last names then pin the order.
    EXPECT_EQ(n, int(kStringCount));
    EXPECT_EQ(d.keyNames("Strings").first(), "kstclearlist");
    EXPECT_EQ(d.keyNames("Lng").last(), "lngsaveedit");
    EXPECT_EQ(
        d.readString("Lng", "lngsaveedit", ""), "Voulez-vous enregistrer les  modifications ?");
    EXPECT_EQ(d.readString("Lng", "lnglistfilter", ""),
        "Fichiers liste *.lst|*.lst|Tous les fichiers (*.*)|*.*");
}

TEST_F(StringTableIo, ReadChangesOnlyNonEmptyValuesFoundWithoutRegardToCase)
{
    // Section and key names differ in case from those the table writes. The empty lngquit must not
    // blank the text on screen, and kstclearlist, not mentioned at all, keeps its built-in text.
    ReadStrings(doc("[STRINGS]\nKstCount=Nombre : %d\nkstnopicture=Aucune\n"
                    "[messages]\nlngquit=\n"));
    EXPECT_EQ(Str(StringKey::kstcount), QString::fromUtf8("Nombre : %d"));
    EXPECT_EQ(Str(StringKey::kstnopicture), "Aucune");
    EXPECT_EQ(Str(StringKey::lngquit), "Quit?");
    EXPECT_EQ(Str(StringKey::kstclearlist), "Clear list?");
    EXPECT_EQ(FormatText(Str(StringKey::kstcount), 5), "Nombre : 5");
}

TEST_F(StringTableIo, LaterLoadKeepsTextsItLacks)
{
    ReadStrings(doc("[Messages]\nlngquit=Quitter ?\nlngstopuser=Arret\n"));
    // The second document holds only one of the two texts, and reading it must not reset the other
    // to the built-in one.
    ReadStrings(doc("[Messages]\nlngstopuser=ARRET\n"));
    EXPECT_EQ(Str(StringKey::lngquit), "Quitter ?");
    EXPECT_EQ(Str(StringKey::lngstopuser), "ARRET");

    KeyFile out;
    WriteStrings(out);
    EXPECT_EQ(out.readString("Messages", "lngquit", ""), "Quitter ?");
}

TEST_F(StringTableIo, WriteReplacesExistingValuesInPlace)
{
    // The document starts with a value that differs from the table and a key the table does not
    // know. The first is overwritten where it stands, the second keeps its place, and entries not
    // yet there follow.
    KeyFile d = doc("[Strings]\nkstleft=GAUCHE\nother=1\n");
    WriteStrings(d);
    EXPECT_EQ(d.keyNames("Strings").mid(0, 2), QStringList({ "kstleft", "other" }));
    EXPECT_EQ(d.readString("Strings", "kstleft", ""), "LEFT");
}

} // namespace

namespace {

TEST(LanguageTextCap, ValuesPastTheCapAreCutWholeCharactersOnly)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8C\x99"); // two UTF-16 units
    // Lengths count UTF-16 units, and the limit is 4096. With 4095 letters the emoji takes units
    // 4096 and 4097, so it is dropped whole and 4095 remain. With 4094 it ends exactly at 4096 and
    // stays, and only the b is cut.
    const struct {
        QString text;
        qsizetype kept;
    } rows[] = {
        { QString(4095, u'a'), 4095 },
        { QString(4096, u'a'), 4096 },
        { QString(10'000'000, u'a'), 4096 },
        // A pair across the cut goes whole.
        { QString(4095, u'a') + emoji, 4095 },
        { QString(4094, u'a') + emoji + u'b', 4096 },
    };
    for (const auto& r : rows) {
        const QString cut = CutLanguageText(r.text);
        EXPECT_EQ(cut.size(), r.kept) << r.text.size();
        // Cutting may only shorten the text, never change what is kept.
        EXPECT_TRUE(r.text.startsWith(cut));
    }
}

TEST(LanguageTextCap, ReadStringsCutsAHugeMessage)
{
    KeyFile d;
    // The document itself takes the long text, over a million characters; the cut happens when
    // ReadStrings moves it into the table.
    d.writeString(QStringLiteral("Strings"), QStringLiteral("kstclearlist"),
        QString(1 << 20, u'x') + QStringLiteral("end"));
    ReadStrings(d);
    EXPECT_EQ(Str(StringKey::kstclearlist), QString(kMaxLanguageText, u'x'));
    // This test has no fixture to restore the table, so it puts back the one entry it changed.
    SetStr(StringKey::kstclearlist, QString::fromUtf8(StringInfo(StringKey::kstclearlist).builtIn));
}

} // namespace
