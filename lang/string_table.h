#pragma once

#include <QString>

// The process-wide table of the 32 translatable message texts. Every message the program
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
