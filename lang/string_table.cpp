#include "lang/string_table.h"

#include <array>

namespace {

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
    { "Lng", "lnglistfilter", "Fichiers liste *.lst|*.lst|Tous les fichiers (*.*)|*.*" },
    { "Lng", "lngfilter", "Fichiers langue (*.lng)|*.lng|Tous les fichiers (*.*)|*.*" },
    { "Lng", "lngsavelng", "Enregistrer un fichier langue" },
    { "Lng", "lngopenlng", "Lire un fichier langue" },
    { "Lng", "lngedit", "Editer" },
    { "Lng", "lngsaveedit", "Voulez-vous enregistrer les  modifications ?" },
} };

std::array<QString, kStringCount>& texts()
{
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
