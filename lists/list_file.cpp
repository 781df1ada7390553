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

QString versionText()
{
    return QStringLiteral(VELUNAR_VERSION).replace(u'.', u'-');
}

} // namespace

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
        document.writeString(section, kSlct, e.highlighted ? one : zero);
        document.writeString(section, kChck, e.checked ? one : zero);
        if (host) host->processPendingInput();
    }
}

std::vector<ListEntry> ReadListDocument(const KeyFile& document, ListHost* host)
{
    // Read for form's sake: a file of any origin is accepted.
    (void)document.readString(kApplication, kName, QString());
    (void)document.readString(kApplication, QStringLiteral("Version"), QString());
    const int n
        = std::min(document.readInteger(kList, QStringLiteral("count"), 0), kMaxListFileEntries);
    std::vector<ListEntry> entries;
    if (n <= 0) return entries;
    // Past the last entry section of the file every entry is the default one: no look-ups.
    int lastStored = -1;
    for (const KeyFile::Section& section : document.sections()) {
        if (section.name.size() < 5 || section.name[0].toUpper() != u'L') continue;
        bool ok = false;
        const int index = QStringView(section.name).sliced(1).toInt(&ok, 10);
        if (ok && index > lastStored && index < n
            && section.name.compare(ListEntrySection(index), Qt::CaseInsensitive) == 0)
            lastStored = index;
    }
    entries.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        ListEntry e;
        if (i <= lastStored) {
            const QString section = ListEntrySection(i);
            e.fileName = document.readString(section, kName, QString());
            e.highlighted = document.readInteger(section, kSlct, 0) != 0;
            e.checked = document.readInteger(section, kChck, 1) != 0;
        }
        e.enabled = true;
        entries.push_back(std::move(e));
        if (host) host->processPendingInput();
    }
    return entries;
}

bool SaveListFile(const ListPane& pane, const QString& path, ListHost* host, QString* error)
{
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
    std::vector<bool> highlighted;
    highlighted.reserve(entries.size());
    for (const ListEntry& e : entries)
        highlighted.push_back(e.highlighted);
    const std::vector<int> at = pane.addEntries(std::move(entries));
    for (std::size_t k = 0; k < at.size(); ++k)
        pane.entry(at[k]).highlighted = highlighted[k];
}

} // namespace

bool LoadListFile(ListPane& pane, const QString& path, ListHost& host, const QString& caption)
{
    KeyFile document;
    const bool read = document.open(path);
    std::vector<ListEntry> entries = ReadListDocument(document, &host);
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
    host.setBusy(true);
    KeyFile document;
    const bool read = document.open(path);
    std::vector<ListEntry> entries = ReadListDocument(document, &host);
    ClearAll(lists, host);
    ListPane& pane = lists.currentList();
    addLoaded(pane, std::move(entries));
    host.paneChanged(pane);
    host.setBusy(false);
    host.showPicture(pane, pane.current());
    return read;
}
