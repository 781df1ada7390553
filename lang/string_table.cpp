/*
 * Holds the program's display texts and fills numbers and names into them. A StringKey serves
 * directly as an index into two parallel arrays: kEntries, with the fixed key names and built-in
 * texts, and texts(), with the current texts, which start as copies of the built-in ones and are
 * changed by SetStr. The format functions work on the pattern they are given and read neither
 * array, while TextPart may go to both.
 */
#include "lang/string_table.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// The position of a row is its StringKey value, so rows and enumerators must be added, removed or
// moved together.
constexpr std::array<StringEntry, kStringCount> kEntries { {
    { "Strings", "kstclearlist", "Clear list?" },
    { "Strings", "kstclearselection", "Clear selection" },
    { "Strings", "kstcaption1", "Left list" },
    { "Strings", "kstcaption2", "Right list" },
    { "Strings", "kstproc", "Processed images" },
    { "Strings", "kstnopicture", "No selected picture" },
    { "Strings", "kstemptylist", "Empty list" },
    { "Strings", "kstunknownformat", "Loading error: %s" },
    { "Strings", "kstoverwrite", "OverWrite? %s" },
    { "Strings", "kstfileexists", "File exists" },
    { "Strings", "kstopendark", "Open Dark file" },
    { "Strings", "kstopenflat", "Open Flat field file" },
    { "Strings", "kstloadcaption", "Load %s current list" },
    { "Strings", "kstsavecaption", "Save %s current list" },
    { "Strings", "kstleft", "LEFT" },
    { "Strings", "kstright", "RIGHT" },
    { "Strings", "kstcount", "Count: %d" },
    { "Strings", "kstflatsize", "FlatFile must have same Size as Image" },
    { "Messages", "lngquit", "Quit?" },
    { "Messages", "lnginpause", "Program in pause... Do you want to Stop process" },
    { "Messages", "lngstopuser", "STOP by user" },
    { "Messages", "lngsaveprocimage", "Save processed image?" },
    { "Messages", "lngfilesinerror", "%d file(s) in error" },
    { "Messages", "lngtestpictures", "Test pictures" },
    { "Messages", "lngprocpictures", "Processed pictures" },
    { "Messages", "lngimgmax", "Image with Maximum" },
    { "Messages", "lngfoldercreated", "%sCreated" },
    { "Messages", "lngfoldernotcreated", "Folder not created" },
    { "Messages", "lngnoprinter", "No default printer is set up on this system." },
    { "Messages", "lngprintstart", "The printer could not start the job." },
    { "Messages", "lngprintpage", "The printer refused a new page." },
    { "Messages", "lngprintend", "The print job could not be finished." },
    { "Messages", "lngpixelreadout",
        "X%4.4d/Y%4.4d - r%3.3d/g%3.3d/b%3.3d // h%3.3d/s%3.3d/v%3.3d // lum%3.3d" },
    { "Messages", "lngpixelrgb", "r=%d|g=%d|b=%d" },
    { "Messages", "lngpixelhsv", "h=%d|s=%d|v=%d" },
    { "Messages", "lngwarning", "Warning" },
    { "Lng", "lnglistfilter", "Fichiers liste *.lst|*.lst|Tous les fichiers (*.*)|*.*" },
    { "Lng", "lngfilter", "Fichiers langue (*.lng)|*.lng|Tous les fichiers (*.*)|*.*" },
    { "Lng", "lngsavelng", "Enregistrer un fichier langue" },
    { "Lng", "lngopenlng", "Lire un fichier langue" },
    { "Lng", "lngedit", "Editer" },
    { "Lng", "lngsaveedit", "Voulez-vous enregistrer les  modifications ?" },
} };

std::array<QString, kStringCount>& texts()
{
    // Built on the first call; until SetStr changes an entry, Str returns its built-in text.
    static std::array<QString, kStringCount> current = [] {
        std::array<QString, kStringCount> t;
        for (int i = 0; i < kStringCount; ++i)
            t[std::size_t(i)] = QString::fromUtf8(kEntries[std::size_t(i)].builtIn);
        return t;
    }();
    return current;
}

// Replaces the first "%d" or "%s" (whichever comes first) by the argument; "%%" is a percent.
QString fillFirst(const QString& pattern, const QString& value)
{
    QString out;
    out.reserve(pattern.size() + value.size());
    // Once the value is in, later placeholders are copied as they stand: "%d of %d" with 3 gives
    // "3 of %d". The value itself is not scanned, so a percent sign in a file name stays intact.
    bool done = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar next = pattern[i + 1];
            if (next == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (!done && (next == u'd' || next == u's')) {
                out += value;
                done = true;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

const StringEntry& StringInfo(StringKey key)
{
    return kEntries[std::size_t(key)];
}

QString Str(StringKey key)
{
    return texts()[std::size_t(key)];
}

void SetStr(StringKey key, const QString& text)
{
    texts()[std::size_t(key)] = text;
}

StringKey FindStringKey(const QString& key)
{
    // Count is the answer for an unknown name and must be tested for before the result is used as
    // an index.
    for (int i = 0; i < kStringCount; ++i)
        if (key.compare(QLatin1String(kEntries[std::size_t(i)].key), Qt::CaseInsensitive) == 0)
            return StringKey(i);
    return StringKey::Count;
}

QString FormatText(const QString& pattern, int value)
{
    return fillFirst(pattern, QString::number(value));
}

QString FormatText(const QString& pattern, const QString& value)
{
    return fillFirst(pattern, value);
}

QString FormatNumbers(const QString& pattern, std::initializer_list<int> values)
{
    // Caps width and digit count. Clamping after each digit also keeps the sum from overflowing:
    // "%99d" goes 9, then min(32, 99) = 32, and no step exceeds 329.
    constexpr int kMost = 32;
    const int* next = values.begin();
    QString out;
    out.reserve(pattern.size() + 16);
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (i + 1 < n && pattern[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // %[0][width][.digits]d
        qsizetype j = i + 1;
        const bool zeros = j < n && pattern[j] == u'0';
        if (zeros) ++j;
        // isDigit is true for digits of other scripts as well, so the test for ASCII is needed
        // before '0' is subtracted. No digits give 0.
        const auto number = [&](qsizetype& k) {
            int value = 0;
            while (k < n && pattern[k].isDigit() && pattern[k].unicode() < 128) {
                value = std::min(kMost, value * 10 + (pattern[k].unicode() - '0'));
                ++k;
            }
            return value;
        };
        const int width = number(j);
        int digits = -1;
        if (j < n && pattern[j] == u'.') {
            ++j;
            digits = number(j);
        }
        // A form not handled here, or one with no value left, is not consumed: the percent sign is
        // copied and the loop goes on with the next character, so the placeholder stays visible.
        // Surplus values are ignored.
        if (j >= n || pattern[j] != u'd' || next == values.end()) {
            out += c;
            continue;
        }
        // Widened so that the lowest int can be negated.
        const long long value = *next++;
        QString text = QString::number(value < 0 ? -value : value);
        // The digit count leaves out the sign: "%4.4d" turns 7 into "0007" and -5 into "-0005".
        if (digits >= 0 && text.size() < digits) text = QString(digits - text.size(), u'0') + text;
        // Zero filling counts the sign within the width, so "%03d" turns -5 into "-05". An
        // explicit digit count switches it off.
        if (digits < 0 && zeros) {
            const qsizetype room = width - (value < 0 ? 1 : 0);
            if (text.size() < room) text = QString(room - text.size(), u'0') + text;
        }
        if (value < 0) text.prepend(u'-');
        if (text.size() < width) text = QString(width - text.size(), u' ') + text;
        out += text;
        i = j;
    }
    return out;
}

QString TextPart(StringKey key, int index)
{
    // The current text may have fewer parts than the built-in one, which then supplies the part:
    // with two parts left in lnglistfilter, index 3 gives "*.*". Beyond both, the result is empty.
    // index counts from 0 and must not be negative.
    const QStringList parts = Str(key).split(u'|');
    if (index < parts.size()) return parts.at(index);
    return QString::fromUtf8(StringInfo(key).builtIn).split(u'|').value(index);
}
