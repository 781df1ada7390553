/*
 * Turns the bytes of a key file into an editable document and back. DecodeKeyFileText gives the
 * text, readFromData splits it into sections and keys, and serialized joins and encodes them again
 * for save. The vectors hold the order, while hashes map case-folded names to positions in them,
 * so additions go through sectionFor and appendKey, which keep both in step. The encoding found on
 * reading steers the next write. Lines skipped while reading are not stored, so they are absent
 * from what save writes.
 */
#include "lang/key_file.h"

#include "core/file_write.h"

#include <QFile>

#include <array>
#include <limits>

namespace {

// Unicode of the bytes 0x80..0x9F; the undefined ones map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh1252 { {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
} };

// The Windows-1252 byte of a character, or -1.
int byte1252(char16_t c)
{
    // Below 0x80 and from 0xA0 to 0xFF, byte and character have the same number; the rest needs
    // the table. U+2122 stands at index 25 and gives 0x99, while U+0080 is not in the table and
    // gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (std::size_t i = 0; i < kHigh1252.size(); ++i)
        if (kHigh1252[i] == c) return int(0x80 + i);
    return -1;
}

// Blanks and control characters, trimmed from every line.
bool isBlank(QChar c)
{
    // The no-break space U+00A0 lies just past the upper range, so trimming leaves it in place.
    const char16_t u = c.unicode();
    return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
}

QStringView trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QStringView trimmedRight(QStringView s)
{
    qsizetype e = s.size();
    while (e > 0 && isBlank(s[e - 1]))
        --e;
    return s.left(e);
}

QStringView trimmedLeft(QStringView s)
{
    qsizetype b = 0;
    while (b < s.size() && isBlank(s[b]))
        ++b;
    return s.mid(b);
}

// Joins two bytes into each UTF-16 unit: AC 20 gives U+20AC when little-endian. The halved size
// drops an odd last byte, so 5 bytes give 2 units. The caller has already cut off the mark.
QString decodeUtf16(QByteArrayView bytes, bool littleEndian)
{
    QString out;
    out.resize(bytes.size() / 2);
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < out.size(); ++i) {
        const unsigned a = src[2 * i];
        const unsigned b = src[2 * i + 1];
        dst[i] = char16_t(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    }
    return out;
}

QByteArray encodeUtf16(QStringView text, bool littleEndian)
{
    QByteArray out;
    out.resize(2 + 2 * text.size());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto put = [&](qsizetype at, char16_t c) {
        dst[at] = (unsigned char)(littleEndian ? (c & 0xFF) : (c >> 8));
        dst[at + 1] = (unsigned char)(littleEndian ? (c >> 8) : (c & 0xFF));
    };
    // The mark takes the same byte order as the text, so it comes out as FF FE or FE FF, the
    // prefixes DecodeKeyFileText tests for.
    put(0, 0xFEFF);
    for (qsizetype i = 0; i < text.size(); ++i)
        put(2 + 2 * i, text[i].unicode());
    return out;
}

// Sections with more keys than this keep a hash index; small ones are searched in place.
constexpr std::size_t kIndexedKeys = 8;

} // namespace

QString DecodeKeyFileText(const QByteArray& data, TextEncoding* found)
{
    TextEncoding encoding = TextEncoding::Ansi;
    QString text;
    if (data.startsWith("\xEF\xBB\xBF")) {
        encoding = TextEncoding::Utf8;
        text = QString::fromUtf8(QByteArrayView(data).sliced(3));
    } else if (data.startsWith("\xFF\xFE")) {
        encoding = TextEncoding::Utf16LE;
        text = decodeUtf16(QByteArrayView(data).sliced(2), true);
    } else if (data.startsWith("\xFE\xFF")) {
        encoding = TextEncoding::Utf16BE;
        text = decodeUtf16(QByteArrayView(data).sliced(2), false);
    } else {
        text = DecodeWindows1252(data);
    }
    if (found) *found = encoding;
    return text;
}

TextEncoding EncodingFor(QStringView text, TextEncoding previous)
{
    // A file read as UTF-8 or UTF-16 keeps its encoding even when the text would fit Windows-1252;
    // only None and Ansi are decided by the text.
    if (previous != TextEncoding::None && previous != TextEncoding::Ansi) return previous;
    return FitsWindows1252(text) ? TextEncoding::Ansi : TextEncoding::Utf8;
}

QByteArray EncodeKeyFileText(QStringView text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf16LE:
        return encodeUtf16(text, true);
    case TextEncoding::Utf16BE:
        return encodeUtf16(text, false);
    default:
        return EncodeWindows1252(text);
    }
}

QString DecodeWindows1252(QByteArrayView bytes)
{
    QString out;
    out.resize(bytes.size());
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b < 0xA0) ? kHigh1252[b - 0x80] : char16_t(b);
    }
    return out;
}

bool FitsWindows1252(QStringView text)
{
    // Works on UTF-16 units: a character beyond U+FFFF is two surrogates, neither of which has a
    // byte. It makes the text unfit here and would become two question marks in EncodeWindows1252.
    for (const QChar c : text)
        if (c.unicode() >= 0x80 && byte1252(c.unicode()) < 0) return false;
    return true;
}

QByteArray EncodeWindows1252(QStringView text)
{
    QByteArray out;
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = byte1252(text[i].unicode());
        out[i] = char(b < 0 ? '?' : b);
    }
    return out;
}

std::optional<int> ParseKeyFileInteger(QStringView text)
{
    text = trimmed(text);
    qsizetype start = -1;
    // A bare "0x" is too short for the prefix and fails below as a decimal number; a bare "$" is
    // caught by the test for an empty rest.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        start = 2;
    else if (text.startsWith(u'$'))
        start = 1;
    if (start >= 0) {
        if (start == text.size()) return std::nullopt;
        quint64 value = 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const int digit = (c >= u'0' && c <= u'9') ? c - u'0'
                : (c >= u'a' && c <= u'f')             ? c - u'a' + 10
                : (c >= u'A' && c <= u'F')             ? c - u'A' + 10
                                                       : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + quint64(digit);
            // Tested after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and cannot wrap 64 bits, however long the text is. "$1F" goes 1, then
            // 1 * 16 + 15 = 31.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        return int(quint32(value));
    }
    bool ok = false;
    // QStringView::toInt accepts an optional sign and decimal digits, nothing else in base 10.
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

KeyFile::KeyFile(const QString& path)
{
    open(path);
}

void KeyFile::reset(const QString& path)
{
    m_path = path;
    m_error.clear();
    clear();
    // clear() leaves the encoding alone, so it is forgotten here; otherwise save() would follow
    // that of the previous document.
    m_encoding = TextEncoding::None;
}

bool KeyFile::open(const QString& path)
{
    // Taken over before the file is tried, so after a failed open the document can still be filled
    // and saved under this path.
    m_path = path;
    m_error.clear();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        m_sections.clear();
        m_sectionIndex.clear();
        m_encoding = TextEncoding::None;
        return false;
    }
    readFromData(file.readAll());
    return true;
}

void KeyFile::readFromData(const QByteArray& data)
{
    m_sections.clear();
    m_sectionIndex.clear();

    const QString text = DecodeKeyFileText(data, &m_encoding);

    // Files repeat a few key names thousands of times (one "name" per list entry): share one
    // copy of each recent name instead of allocating it again.
    std::array<QString, 8> recent;
    // Makes recent a ring: the ninth name made overwrites the first. The comparison is exact, so
    // names that differ in case keep their own spelling.
    std::size_t nextRecent = 0;
    const auto intern = [&](QStringView name) {
        for (const QString& r : recent)
            if (r.size() == name.size() && QStringView(r) == name) return r;
        QString made = name.toString();
        recent[nextRecent++ % recent.size()] = made;
        return made;
    };

    const QStringView all(text);
    Section* open = nullptr;
    qsizetype pos = 0;
    while (pos < all.size()) {
        // CR and LF each end a line, so a CR LF pair yields an extra empty line, which is skipped
        // below like the others.
        qsizetype end = pos;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = trimmed(all.mid(pos, end - pos));
        pos = end + 1;
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            // sectionFor may grow m_sections and move its elements, so an older pointer would
            // dangle. open is replaced in the same statement, and no section is added before the
            // next heading.
            open = &sectionFor(trimmed(line.mid(1, line.size() - 2)).toString());
            continue;
        }
        if (!open) continue;
        // The line is already trimmed at its ends, so just the sides facing the '=' need it: "a =
        // b=c" gives the name "a" and the value "b=c".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            appendKey(*open, intern(line), QString());
        else
            appendKey(*open, intern(trimmedRight(line.left(eq))),
                trimmedLeft(line.mid(eq + 1)).toString());
    }
}

int KeyFile::findSection(const QString& name) const
{
    return m_sectionIndex.value(name.toCaseFolded(), -1);
}

int KeyFile::findKey(const Section& section, const QString& key)
{
    // This limit must match the one in appendKey, since a section of 8 keys or fewer has an empty
    // index. Both searches give the first of several equal names.
    if (section.keys.size() > kIndexedKeys) return section.index.value(key.toCaseFolded(), -1);
    for (std::size_t i = 0; i < section.keys.size(); ++i)
        if (section.keys[i].name.compare(key, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Finds a section or appends it, keeping the spelling seen first. The reference holds until
// another section is added, as the vector may then move its elements.
KeyFile::Section& KeyFile::sectionFor(const QString& name)
{
    const QString folded = name.toCaseFolded();
    const auto found = m_sectionIndex.constFind(folded);
    if (found != m_sectionIndex.constEnd()) return m_sections[std::size_t(*found)];
    m_sectionIndex.insert(folded, int(m_sections.size()));
    m_sections.push_back(Section { name, {}, {} });
    return m_sections.back();
}

void KeyFile::appendKey(Section& section, QString key, QString value)
{
    section.keys.push_back(Key { std::move(key), std::move(value) });
    const std::size_t n = section.keys.size();
    // The ninth key triggers the indexing of all nine; from the tenth on, just the new key is
    // added. A folded name already present is not overwritten, so the index keeps pointing at the
    // first key of that name.
    if (n == kIndexedKeys + 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const QString folded = section.keys[i].name.toCaseFolded();
            if (!section.index.contains(folded)) section.index.insert(folded, int(i));
        }
    } else if (n > kIndexedKeys + 1) {
        const QString folded = section.keys.back().name.toCaseFolded();
        if (!section.index.contains(folded)) section.index.insert(folded, int(n - 1));
    }
}

QString KeyFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const int s = findSection(section);
    if (s < 0) return def;
    const Section& sec = m_sections[std::size_t(s)];
    const int k = findKey(sec, key);
    return k < 0 ? def : sec.keys[std::size_t(k)].value;
}

int KeyFile::readInteger(const QString& section, const QString& key, int def) const
{
    const int s = findSection(section);
    if (s < 0) return def;
    const Section& sec = m_sections[std::size_t(s)];
    const int k = findKey(sec, key);
    if (k < 0) return def;
    return ParseKeyFileInteger(sec.keys[std::size_t(k)].value).value_or(def);
}

void KeyFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // Unlike the reads, this creates a missing section. sec stays valid through appendKey, which
    // grows the keys of this section but not m_sections.
    Section& sec = sectionFor(section);
    const int k = findKey(sec, key);
    if (k >= 0)
        sec.keys[std::size_t(k)].value = value;
    else
        appendKey(sec, key, value);
}

void KeyFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

bool KeyFile::hasKey(const QString& section, const QString& key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(m_sections[std::size_t(s)], key) >= 0;
}

QStringList KeyFile::sectionNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_sections.size()));
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

QStringList KeyFile::keyNames(const QString& section) const
{
    QStringList names;
    const int s = findSection(section);
    if (s >= 0)
        for (const Key& k : m_sections[std::size_t(s)].keys)
            names.push_back(k.name);
    return names;
}

void KeyFile::clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
}

QByteArray KeyFile::serialized(TextEncoding* used) const
{
    // Adds up the length so that the text is allocated once: 6 is for the brackets and two CR LF,
    // 3 for '=' and CR LF. A section "A" holding x=1 takes 1 + 6 + 1 + 1 + 3 = 12 characters.
    qsizetype size = 0;
    for (const Section& s : m_sections) {
        size += s.name.size() + 6;
        for (const Key& k : s.keys)
            size += k.name.size() + k.value.size() + 3;
    }
    QString text;
    text.reserve(size);
    for (const Section& s : m_sections) {
        text += u'[';
        text += s.name;
        text += u"]\r\n";
        for (const Key& k : s.keys) {
            text += k.name;
            text += u'=';
            text += k.value;
            text += u"\r\n";
        }
        text += u"\r\n";
    }

    const TextEncoding encoding = EncodingFor(text, m_encoding);
    if (used) *used = encoding;
    return EncodeKeyFileText(text, encoding);
}

bool KeyFile::save()
{
    TextEncoding used = TextEncoding::None;
    const QByteArray bytes = serialized(&used);
    const IoStatus written = WriteReplacing(m_path, bytes, SyncToDisk::Yes);
    if (!written) {
        m_error = written.message;
        return false;
    }
    m_error.clear();
    // Changed only after a successful write. A document that had to move from Windows-1252 to
    // UTF-8 then stays UTF-8, even if the characters that forced it are removed later.
    m_encoding = used;
    return true;
}
