#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// How a key-file's text is stored on disk. None: the document was not read from a file.
enum class TextEncoding { None, Ansi, Utf8, Utf16LE, Utf16BE };

// The in-memory document of a key file: ordered sections of ordered key=value lines, through
// which list files and language files are read and written. Section and key names compare
// without regard to letter case. Nothing reaches the disk until save(); the document keeps
// everything it read, so saving over a file keeps the sections and keys that were not written.
//
// Reading rules: a UTF-8 or UTF-16 byte-order mark selects that encoding, anything else is
// Windows-1252; lines split at CR, LF or both and are trimmed of blanks and control characters;
// empty lines and lines beginning with ';' are skipped; "[name]" opens (or continues) a section;
// other lines before the first section are dropped; "key = value" splits at the first '=', and a
// line without '=' is a key with an empty value. Of two keys of the same name in one section,
// reads see the first and writes change the first.
class KeyFile {
public:
    struct Key {
        QString name;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Key> keys;
        // Folded key name -> index of its first key; kept only for sections with many keys.
        QHash<QString, int> index;
    };

    KeyFile() = default;
    // Same as open(path).
    explicit KeyFile(const QString& path);

    // Forgets the document and reads the file at path. A missing or unreadable file gives an
    // empty document with no encoding; returns whether a file was read. Nothing is written.
    bool open(const QString& path);

    // Forgets the document and starts an empty one on path, as for a file that does not exist:
    // no encoding, so save() writes Windows-1252 (UTF-8 with its mark when that cannot hold the
    // text). Nothing is read or written.
    void reset(const QString& path);

    // Replaces the document by the sections and keys of data, read by the rules above; the
    // encoding becomes the one the data shows. The path is kept.
    void readFromData(const QByteArray& data);

    const QString& path() const { return m_path; }
    // The encoding of the file that was read (or last saved); None for a new document.
    TextEncoding encoding() const { return m_encoding; }

    // The stored value, or def when the section or the key is missing.
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // The stored value read as an integer (ParseKeyFileInteger), or def when it is missing,
    // empty or malformed.
    int readInteger(const QString& section, const QString& key, int def) const;

    // Gives an existing key its new value in place; appends a new key to its section and a new
    // section to the document.
    void writeString(const QString& section, const QString& key, const QString& value);
    // As writeString, with the value in decimal.
    void writeInteger(const QString& section, const QString& key, int value);

    bool hasSection(const QString& section) const { return findSection(section) >= 0; }
    bool hasKey(const QString& section, const QString& key) const;
    QStringList sectionNames() const;
    // Key names of a section in order (duplicates included); empty when the section is missing.
    QStringList keyNames(const QString& section) const;
    const std::vector<Section>& sections() const { return m_sections; }

    // Removes every section; the path and the encoding stay.
    void clear();

    // The bytes save() writes: every section in order as "[name]", its "key=value" lines and an
    // empty line, each line ending in CR LF. The encoding is the document's own when it can hold
    // every character (Windows-1252 without a mark for a new document); otherwise UTF-8 with its
    // mark, so no character is lost. used receives the encoding chosen.
    QByteArray serialized(TextEncoding* used = nullptr) const;

    // Writes serialized() to path(). The old file is replaced only once the new one is complete,
    // so a failure leaves it whole; on failure returns false, errorString() says why and the
    // document is unchanged. On success the document's encoding becomes the one written.
    [[nodiscard]] bool save();
    const QString& errorString() const { return m_error; }

private:
    int findSection(const QString& name) const;
    static int findKey(const Section& section, const QString& key);
    Section& sectionFor(const QString& name);
    static void appendKey(Section& section, QString key, QString value);

    QString m_path;
    TextEncoding m_encoding = TextEncoding::None;
    std::vector<Section> m_sections;
    QHash<QString, int> m_sectionIndex; // folded section name -> index
    QString m_error;
};

// Reads a key-file integer: more than two characters beginning with "0x" or "0X", or a text
// beginning with '$', is hexadecimal after the prefix (up to 32 bits, 0xFFFFFFFF being -1);
// anything else a signed decimal integer. Surrounding blanks are ignored. Empty, malformed or
// out-of-range texts give nothing.
std::optional<int> ParseKeyFileInteger(QStringView text);

// The text of a key file's bytes: a UTF-8 or UTF-16 byte-order mark selects that encoding,
// anything else is Windows-1252. found receives the encoding.
QString DecodeKeyFileText(const QByteArray& data, TextEncoding* found = nullptr);
// The encoding to write text in: a Unicode encoding that was read stays; otherwise Windows-1252
// when it holds every character, else UTF-8 (with its mark), so nothing is lost.
TextEncoding EncodingFor(QStringView text, TextEncoding previous);
// The bytes of text in that encoding, with its byte-order mark (none for Windows-1252).
QByteArray EncodeKeyFileText(QStringView text, TextEncoding encoding);

// Windows-1252, the 8-bit code page of key files. Every byte decodes (the five bytes the code
// page leaves undefined become the control characters of the same value and encode back).
QString DecodeWindows1252(QByteArrayView bytes);
// Whether every character of text has a Windows-1252 byte.
bool FitsWindows1252(QStringView text);
// Characters without a byte become '?'.
QByteArray EncodeWindows1252(QStringView text);
