// The formats that language files may change (FormatNumbers, TextPart) and the language code
// behind Qt's own translation.
#include "lang/qt_translation.h"
#include "lang/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One pattern with the numbers to fill in; there may be fewer numbers than directives, or more.
struct NumbersCase {
    const char* label;
    const char* pattern;
    std::vector<int> values;
    const char* expected;
};

// Names the tests of both case types by their label, which therefore must be unique within a suite
// and hold only letters, digits and underscores.
template <typename Case> std::string Label(const testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

// GoogleTest finds this by argument type and shows the label in its messages instead of the raw
// bytes of the struct.
void PrintTo(const NumbersCase& c, std::ostream* os)
{
    *os << c.label;
}

class FormatNumbersTest : public ::testing::TestWithParam<NumbersCase> { };

TEST_P(FormatNumbersTest, FillsAsPrintfAndNeverPastItsValues)
{
    const NumbersCase& c = GetParam();
    QString got;
    // The length of a braced list is fixed when compiling, so each number of values needs its own
    // call.
    switch (c.values.size()) {
    case 0:
        got = FormatNumbers(QString::fromUtf8(c.pattern), {});
        break;
    case 1:
        got = FormatNumbers(QString::fromUtf8(c.pattern), { c.values[0] });
        break;
    case 2:
        got = FormatNumbers(QString::fromUtf8(c.pattern), { c.values[0], c.values[1] });
        break;
    default:
        FAIL() << "a case has at most two values";
    }
    EXPECT_EQ(got.toStdString(), c.expected);
}

// Precision counts digits without the sign, so -1 under %4.4d gives -0001, while the width in %05d
// includes it and -42 gives -0042. A directive left as written uses up no value: in "%s %n %x %d
// %d" the single 1 goes to the first %d. The held width gives 31 spaces and one digit.
INSTANTIATE_TEST_SUITE_P(Patterns, FormatNumbersTest,
    ::testing::Values(NumbersCase { "readout_pair", "X%4.4d/Y%4.4d", { 12, 7 }, "X0012/Y0007" },
        NumbersCase { "negative_and_wide", "%4.4d|%3.3d", { -1, 1234 }, "-0001|1234" },
        NumbersCase { "width_and_unknown_flag", "[%5d][%-d]", { 42, 3 }, "[   42][%-d]" },
        NumbersCase { "zeros_flag", "%05d %d", { -42, 0 }, "-0042 0" },
        NumbersCase { "percent_signs", "100%% %d%%", { 7 }, "100% 7%" },
        // Directives that are not numbers, and numbers once the values run out, stay as written.
        NumbersCase { "other_directives_stay", "%s %n %x %d %d", { 1 }, "%s %n %x 1 %d" },
        NumbersCase { "no_values", "%d", {}, "%d" },
        NumbersCase { "lone_percent", "end %", { 1 }, "end %" },
        NumbersCase { "empty_width_and_digits", "%.d|%0d", { 5, 6 }, "5|6" },
        // A huge width is held to 32 characters.
        NumbersCase {
            "huge_width_held", "%999999999999d", { 1 }, "                               1" }),
    Label<NumbersCase>);

TEST(FormatNumbers, TheReadoutPatternGivesWhatPrintfGives)
{
    const char* pattern
        = "X%4.4d/Y%4.4d - r%3.3d/g%3.3d/b%3.3d // h%3.3d/s%3.3d/v%3.3d // lum%3.3d";
    // A negative number, zero, a short one and one wider than its field: the four ways %4.4d can
    // turn out.
    for (const int x : { -12, 0, 7, 12345 }) {
        char expected[128];
        std::snprintf(expected, sizeof expected, pattern, x, 3, 200, 100, 5, 20, 191, 200, 116);
        EXPECT_EQ(
            FormatNumbers(QString::fromUtf8(pattern), { x, 3, 200, 100, 5, 20, 191, 200, 116 })
                .toStdString(),
            expected);
    }
    // Ties the pattern tested above to the built-in text, so the two cannot drift apart unnoticed.
    EXPECT_EQ(Str(StringKey::lngpixelreadout), QString::fromUtf8(pattern));
}

TEST(TextPart, MissingPartsComeFromTheBuiltInText)
{
    // The table is shared by the whole process, so the old text is kept and put back at the end.
    // The checks between do not stop the test, so the last line is reached even when one fails.
    const QString before = Str(StringKey::lngpixelrgb);
    SetStr(StringKey::lngpixelrgb, QStringLiteral("R=%d|V=%d"));
    EXPECT_EQ(TextPart(StringKey::lngpixelrgb, 0), QStringLiteral("R=%d"));
    EXPECT_EQ(TextPart(StringKey::lngpixelrgb, 1), QStringLiteral("V=%d"));
    // The replaced text has two parts, so part 2 comes from the built-in one. Part 3 exists in
    // neither and is empty.
    EXPECT_EQ(TextPart(StringKey::lngpixelrgb, 2), QStringLiteral("b=%d"));
    EXPECT_EQ(TextPart(StringKey::lngpixelrgb, 3), QString());
    SetStr(StringKey::lngpixelrgb, before);
}

// A language name and a file name as given, and the code expected from the pair; an empty code
// means no match.
struct CodeCase {
    const char* label;
    const char* language;
    const char* fileName;
    const char* code;
};

void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.label;
}

class LanguageCodeTest : public ::testing::TestWithParam<CodeCase> { };

TEST_P(LanguageCodeTest, ByTheLanguageNameThenTheFileName)
{
    const CodeCase& c = GetParam();
    EXPECT_EQ(
        LanguageCodeFor(QString::fromUtf8(c.language), QString::fromUtf8(c.fileName)).toStdString(),
        c.code);
}

INSTANTIATE_TEST_SUITE_P(Names, LanguageCodeTest,
    ::testing::Values(CodeCase { "native_name", "Français", "", "fr" },
        CodeCase { "native_name_in_capitals", "FRANÇAIS", "", "fr" },
        CodeCase { "english_name_first", "French", "\\lng\\en.lng", "fr" },
        CodeCase { "english", "English", "", "en" }, CodeCase { "german", "Deutsch", "", "de" },
        CodeCase { "file_name_when_unnamed", "??", "\\lng\\fr.lng", "fr" },
        CodeCase { "unknown_language", "Klingon", "\\lng\\current.lng", "" },
        CodeCase { "nothing", "", "", "" },
        CodeCase { "windows_path", "??", "D:\\x\\de.lng", "de" }),
    Label<CodeCase>);

TEST(QtTranslation, NothingWithoutAnApplication)
{
    // The code cases above show that this name is recognised, so the empty result is not due to an
    // unknown language.
    EXPECT_TRUE(ApplyQtTranslation(QStringLiteral("Français"), {}).isEmpty());
}

} // namespace
