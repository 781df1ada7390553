/*
 * Moves the string table's current texts to and from a key document, one loop over the whole table
 * each way, with the length limit applied on reading.
 */
#include "lang/string_table_io.h"

#include "lang/key_file.h"
#include "lang/string_table.h"

QString CutLanguageText(QString text)
{
    if (text.size() <= kMaxLanguageText) return text;
    qsizetype end = kMaxLanguageText;
    // A high surrogate at position 4095 has its partner at 4096, which is cut, so 4095 characters
    // are kept.
    if (text.at(end - 1).isHighSurrogate()) --end;
    text.truncate(end);
    return text;
}

void WriteStrings(KeyFile& document)
{
    for (int i = 0; i < kStringCount; ++i) {
        const StringEntry& e = StringInfo(StringKey(i));
        document.writeString(
            QString::fromUtf8(e.section), QString::fromUtf8(e.key), Str(StringKey(i)));
    }
}

void ReadStrings(const KeyFile& document)
{
    for (int i = 0; i < kStringCount; ++i) {
        const StringEntry& e = StringInfo(StringKey(i));
        const QString text = document.readString(
            QString::fromUtf8(e.section), QString::fromUtf8(e.key), QString());
        if (!text.isEmpty()) SetStr(StringKey(i), CutLanguageText(text));
    }
}
