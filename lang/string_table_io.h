#pragma once

#include <QString>

class KeyFile;

// The longest text a language file gives a caption, hint, item, line or message: past it a
// value is cut when applied, so that a file with a caption of megabytes cannot hold the
// windows up laying it out.
inline constexpr qsizetype kMaxLanguageText = 4096;
// text, cut to kMaxLanguageText characters (never inside a surrogate pair).
QString CutLanguageText(QString text);

// Sets, for every entry of the string table in table order, key `key` of section `section` of
// the document to the entry's current text. The document is neither opened nor saved here.
void WriteStrings(KeyFile& document);

// Reads, for every entry in table order, key `key` of section `section` (names match without
// regard to case); a value that is not empty becomes the entry's text, a missing or empty one
// leaves the entry as it is, so a language file can never blank a text. Values are cut to
// kMaxLanguageText characters.
void ReadStrings(const KeyFile& document);
