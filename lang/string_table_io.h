#pragma once

class KeyFile;

// Sets, for every entry of the string table in table order, key `key` of section `section` of
// the document to the entry's current text. The document is neither opened nor saved here.
void WriteStrings(KeyFile& document);

// Reads, for every entry in table order, key `key` of section `section` (names match without
// regard to case); a value that is not empty becomes the entry's text, a missing or empty one
// leaves the entry as it is, so a language file can never blank a text.
void ReadStrings(const KeyFile& document);
