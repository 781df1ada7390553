/*
 * Turns the entries of a pane into a key-file document and back. Saving checks the names of all
 * entries first, then fills a KeyFile made for the target path and writes it out. Loading works in
 * two steps: the entries are read into a vector, and after that the pane is cleared and the vector
 * added, so pending input that runs during reading still finds the old list. The highlight takes a
 * detour, because ListPane::addEntries drops it.
 */
#include "lists/list_file.h"

#include "lang/key_file.h"
#include "lists/list_commands.h"
#include "lists/list_host.h"
#include "lists/twin_lists.h"

namespace {

const QString kApplication = QStringLiteral("Application");
const QString kList = QStringLiteral("List");
const QString kName = QStringLiteral("name");
const QString kSlct = QStringLiteral("slct");
const QString kChck = QStringLiteral("chck");

// A version of 1.2.3 is written as 1-2-3.
QString versionText()
{
    return QStringLiteral(VELUNAR_VERSION).replace(u'.', u'-');
}

} // namespace

QString ListNameProblem(const QString& name)
{
    if (name.contains(u'\n') || name.contains(u'\r'))
        return QStringLiteral("a line break in the name");
    // Counts the space and everything below it, plus U+007F to U+009F, as blank. A no-break space
    // (U+00A0) lies just outside and is accepted.
    const auto blank = [](QChar c) {
        return c.unicode() <= 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
    };
    // front() and back() need a character to return, so the empty name is ruled out first; it
    // passes as storable.
    if (!name.isEmpty() && (blank(name.front()) || blank(name.back())))
        return QStringLiteral("blanks at the start or end of the name");
    if (!QStringView(name).isValidUtf16()) return QStringLiteral("a lone surrogate in the name");
    if (name.contains(QChar::ReplacementCharacter))
        return QStringLiteral("the name is not valid text (bytes that are not UTF-8)");
    return {};
}

QString ListEntrySection(int index)
{
    return QStringLiteral("L%1").arg(index, 4, 10, QLatin1Char('0'));
}

void WriteListDocument(const ListPane& pane, KeyFile& document, ListHost* host)
{
    document.writeString(kApplication, kName, QStringLiteral("Velunar"));
    document.writeString(kApplication, QStringLiteral("Version"), versionText());
    document.writeInteger(kList, QStringLiteral("count"), pane.count());
    const QString one = QStringLiteral("1");
    const QString zero = QStringLiteral("0");
    for (int i = 0; i < pane.count(); ++i) {
        const ListEntry& e = pane.entry(i);
        const QString section = ListEntrySection(i);
        document.writeString(section, kName, e.fileName);
        // The flags go out as the texts 1 and 0; ReadListDocument takes them back as integers and
        // treats any non-zero value as set.
        document.writeString(section, kSlct, e.highlighted ? one : zero);
        document.writeString(section, kChck, e.checked ? one : zero);
        // The entry reference e is not used after this call, since handlers that run here might
        // change the pane.
        if (host) host->processPendingInput();
    }
}

std::vector<ListEntry> ReadListDocument(const KeyFile& document, ListHost* host, int* declared)
{
    // Read for form's sake: a file of any origin is accepted.
    (void)document.readString(kApplication, kName, QString());
    (void)document.readString(kApplication, QStringLiteral("Version"), QString());
    const int count = document.readInteger(kList, QStringLiteral("count"), 0);
    // Reported before the cap, so that the caller can tell a shortened load from a full one.
    if (declared) *declared = count;
    const int n = std::min(count, kMaxListFileEntries);
    std::vector<ListEntry> entries;
    // A zero or negative count ends here; a negative n turned into std::size_t for reserve would
    // ask for an enormous block.
    if (n <= 0) return entries;
    // Past the last entry section of the file every entry is the default one: no look-ups.
    int lastStored = -1;
    // Finds the highest entry index that has a section of its own. With a count of 1000000 and
    // L0002 as the last section, indexes 0 to 2 are looked up and the others get default entries.
    for (const KeyFile::Section& section : document.sections()) {
        // Five characters is the shortest entry section: the letter and four digits.
        if (section.name.size() < 5 || section.name[0].toUpper() != u'L') continue;
        bool ok = false;
        const int index = QStringView(section.name).sliced(1).toInt(&ok, 10);
        // Building the name again from the parsed number rejects other spellings: L00042 parses as
        // 42, but the section for 42 is L0042. Letter case does not matter, so l0042 counts.
        if (ok && index > lastStored && index < n
            && section.name.compare(ListEntrySection(index), Qt::CaseInsensitive) == 0)
            lastStored = index;
    }
    entries.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        ListEntry e; // enabled
        if (i <= lastStored) {
            const QString section = ListEntrySection(i);
            e.fileName = document.readString(section, kName, QString());
            e.highlighted = document.readInteger(section, kSlct, 0) != 0;
            e.checked = document.readInteger(section, kChck, 1) != 0;
            // This comes after chck is read, so the untick wins over a stored tick. The entry
            // stays in the list to keep its place and show the reason.
            if (e.fileName.contains(QChar::ReplacementCharacter)) {
                e.checked = false;
                e.enabled = false;
                e.failure = QStringLiteral("the name in the list file is not valid text");
            }
        }
        entries.push_back(std::move(e));
        if (host) host->processPendingInput();
    }
    return entries;
}

bool SaveListFile(const ListPane& pane, const QString& path, ListHost* host, QString* error)
{
    // All names are checked before the document is made, so one bad name stops the save before
    // anything is written.
    for (int i = 0; i < pane.count(); ++i) {
        const QString& name = pane.entry(i).fileName;
        const QString problem = ListNameProblem(name);
        if (problem.isEmpty()) continue;
        // Line breaks are shown as \r and \n to keep the message on one line. Name and problem are
        // filled in by a single arg call, so a %3 inside the name stays as it is. Entries are
        // numbered from 1 here.
        if (error) {
            QString shown = name;
            shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
            *error = QStringLiteral("entry %1 (\"%2\"): %3").arg(i + 1).arg(shown, problem);
        }
        return false;
    }
    KeyFile document(path);
    WriteListDocument(pane, document, host);
    if (!document.save()) {
        if (error) *error = document.errorString();
        return false;
    }
    return true;
}

namespace {

// Adds the entries of a list file; the highlight read from the file is given after placing,
// since adding places entries without highlight.
void addLoaded(ListPane& pane, std::vector<ListEntry> entries)
{
    // The flags are copied out first because the vector is moved into addEntries, which also
    // clears them.
    std::vector<bool> highlighted;
    highlighted.reserve(entries.size());
    for (const ListEntry& e : entries)
        highlighted.push_back(e.highlighted);
    // Position k of the result tells where the k-th given entry ended up, even when a kept-sorted
    // pane scattered them, so highlighted[k] belongs to at[k].
    const std::vector<int> at = pane.addEntries(std::move(entries));
    for (std::size_t k = 0; k < at.size(); ++k)
        pane.entry(at[k]).highlighted = highlighted[k];
}

// The file's entries; a count the loader caps is said under caption.
std::vector<ListEntry> readEntries(
    const QString& path, ListHost& host, const QString& caption, bool& read)
{
    KeyFile document;
    // The result is only handed on to the caller; a document without a count simply yields no
    // entries.
    read = document.open(path);
    int declared = 0;
    std::vector<ListEntry> entries = ReadListDocument(document, &host, &declared);
    if (declared > kMaxListFileEntries)
        host.showMessage(caption,
            QStringLiteral("%1 lists %2 entries: only the first %3 were loaded")
                .arg(path)
                .arg(declared)
                .arg(kMaxListFileEntries));
    return entries;
}

} // namespace

// The return value speaks for the file alone: clearing, adding and repainting run whether or not
// it could be read.
bool LoadListFile(ListPane& pane, const QString& path, ListHost& host, const QString& caption)
{
    bool read = false;
    std::vector<ListEntry> entries = readEntries(path, host, caption, read);
    ClearList(pane, caption, host);
    addLoaded(pane, std::move(entries));
    host.paneChanged(pane);
    return read;
}

bool SaveCurrentList(TwinLists& lists, const QString& path, ListHost& host, QString* error)
{
    return SaveListFile(lists.currentList(), path, &host, error);
}

bool LoadCurrentList(TwinLists& lists, const QString& path, ListHost& host)
{
    // The busy state spans reading, the clear question and adding, and is ended before the picture
    // is shown.
    host.setBusy(true);
    bool read = false;
    std::vector<ListEntry> entries = readEntries(path, host, lists.currentCaption, read);
    ClearAll(lists, host);
    ListPane& pane = lists.currentList();
    addLoaded(pane, std::move(entries));
    host.paneChanged(pane);
    host.setBusy(false);
    host.showPicture(pane, pane.current());
    return read;
}
