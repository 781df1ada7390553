#pragma once

#include <QString>

#include <initializer_list>

// The process-wide table of the translatable message texts: the design's 32, then the texts
// the program builds at run time beyond them (in section "Messages"). Every message the program
// builds at run time takes its text from here at the moment it is built.
enum class StringKey : int {
    kstclearlist,
    kstclearselection,
    kstcaption1,
    kstcaption2,
    kstproc,
    kstnopicture,
    kstemptylist,
    kstunknownformat,
    kstoverwrite,
    kstfileexists,
    kstopendark,
    kstopenflat,
    kstloadcaption,
    kstsavecaption,
    kstleft,
    kstright,
    kstcount,
    kstflatsize,
    lngquit,
    lnginpause,
    lngstopuser,
    lngsaveprocimage,
    lngfilesinerror,
    lngtestpictures,
    lngprocpictures,
    lngimgmax,
    lngfoldercreated,
    lngfoldernotcreated,
    lngnoprinter,
    lngprintstart,
    lngprintpage,
    lngprintend,
    lngpixelreadout,
    lngpixelrgb,
    lngpixelhsv,
    lngwarning,
    lnglistfilter,
    lngfilter,
    lngsavelng,
    lngopenlng,
    lngedit,
    lngsaveedit,
    Count
};

inline constexpr int kStringCount = static_cast<int>(StringKey::Count);

struct StringEntry {
    const char* section;
    const char* key;
    const char* builtIn;
};

// Section, key and built-in text of an entry, in table order.
const StringEntry& StringInfo(StringKey key);

// The current text of an entry.
QString Str(StringKey key);

// Replaces the current text of an entry (loading a language file does this).
void SetStr(StringKey key, const QString& text);

// Looks an entry up by its key name, without regard to case; StringKey::Count when unknown.
StringKey FindStringKey(const QString& key);

// Fills a pattern with "%d" / "%s" arguments in order, as the table's texts expect.
QString FormatText(const QString& pattern, int value);
QString FormatText(const QString& pattern, const QString& value);

// Fills a pattern with numbers as printf's "%d" does, for the formats a language file may
// change: each "%d", "%5d", "%05d" or "%4.4d" (width, zeros, at least that many digits) takes
// the next value, "%%" is a percent. Anything else, and a number directive once the values
// run out, stays as written, so a changed pattern can never read or write past its values.
// Widths and digit counts above 32 are held to 32.
QString FormatNumbers(const QString& pattern, std::initializer_list<int> values);

// The part `index` of a pattern of parts joined by '|' ("r=%d|g=%d|b=%d"); the same part of
// the entry's built-in text when the current one has fewer parts.
QString TextPart(StringKey key, int index);
