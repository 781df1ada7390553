/*
 * Fills panes from folders, dialogs, drops and start paths, and runs the picture test, the folder
 * redirect and the sort by trailing number. The commands that bring in files collect the entries
 * in a vector and pass it to the pane in one addEntries call, then ask the host to repaint and to
 * show the current entry. ListFolder and NumberSortValue do the groundwork the commands share. The
 * picture test can be stopped midway: handlers run by processPendingInput set the caller's
 * pauseRequested flag, which the loop looks at before each entry.
 */
#include "lists/list_filling.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "lists/list_host.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <limits>

bool IsListableName(const QString& name)
{
    const QString ext = ExtensionOf(name).toUpper();
    // The empty test is needed because every string contains the empty string: without it a name
    // with no extension would pass.
    return !ext.isEmpty() && (QLatin1String(ListableExtensions).contains(ext) || IsRawName(name));
}

int ListFolder(ListPane& pane, const QString& folder)
{
    // Adds the slash only when it is not there, so the root folder gives / and not //.
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    std::vector<ListEntry> found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // The three flags are ticked, enabled and highlighted, in that order.
        if (IsListableName(name)) found.push_back(ListEntry { base + name, false, true, false });
    }
    // Names that differ only in letter case compare as equal, and their order among themselves is
    // not fixed by this sort.
    std::sort(found.begin(), found.end(),
        [](const ListEntry& a, const ListEntry& b) { return NameLess(a.fileName, b.fileName); });
    // Taken before the move, after which the size of found can no longer be relied on.
    const int added = int(found.size());
    pane.addEntries(std::move(found));
    return added;
}

void NewDirectoryList(TwinLists& lists, const QString& folder, ListHost& host)
{
    lists.makeCurrent(ListSide::Left, host);
    ClearAll(lists, host);
    ListPane& pane = lists.currentList();
    ListFolder(pane, folder);
    CaretFixUp(pane);
    host.paneChanged(pane);
    host.showPicture(pane, pane.current());
}

void AddStartPaths(TwinLists& lists, const QStringList& paths, ListHost& host)
{
    // A scratch pane lets ListFolder do the listing without touching the left list. Its entries
    // arrive unticked, so they are ticked while being copied over.
    ListPane folder;
    std::vector<ListEntry> added;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        // A path that does not exist is not a folder either, so it is added here like a file.
        if (!info.isDir()) {
            added.push_back(ListEntry { info.absoluteFilePath(), true, true, false });
            continue;
        }
        // Without this the entries of an earlier folder would be added a second time.
        folder.clear();
        ListFolder(folder, info.absoluteFilePath());
        for (ListEntry e : folder.entries()) {
            e.checked = true;
            added.push_back(std::move(e));
        }
    }
    // Leaves before the left list is made current, so paths that yield nothing change nothing.
    if (added.empty()) return;
    ListPane& left = lists.left;
    left.addEntries(std::move(added));
    CaretFixUp(left);
    host.paneChanged(left);
    lists.makeCurrent(ListSide::Left, host);
    host.showPicture(left, left.current());
}

int TestPictures(TwinLists& lists, ListHost& host, bool& pauseRequested)
{
    if (!host.isMainWindowActive()) return -1;
    int errors = 0;
    // A stop left over from an earlier run would otherwise end this one at the first entry.
    pauseRequested = false;
    ListPane& pane = lists.currentList();
    for (int i = 0; i < pane.count(); ++i) {
        if (pauseRequested) break;
        // An entry a run marked failed is ticked again only when the whole picture now loads.
        const ListEntry& entry = pane.entry(i);
        // A stored failure reason asks for the thorough check. It must be read before markValid,
        // which clears it.
        const IoStatus status = CheckPictureFile(entry.fileName, !entry.failure.isEmpty());
        if (status) {
            pane.markValid(i);
        } else {
            ++errors;
            pane.markFailed(i, status.message);
        }
        host.processPendingInput();
        host.runProgress(i + 1, pane.count());
    }
    host.paneChanged(pane);
    host.showMessage(
        Str(StringKey::lngtestpictures), FormatText(Str(StringKey::lngfilesinerror), errors));
    return errors;
}

void Redirect(TwinLists& lists, const QString& folder, ListHost& host)
{
    ListPane& pane = lists.currentList();
    host.setBusy(true);
    pane.redirect(folder);
    host.paneChanged(pane);
    host.setBusy(false);
    host.showPicture(pane, pane.current());
}

// With start 200, img_0123.jpg gives 123, which is below start and becomes 1000123, after
// img_0200.jpg at 200. A name without a number holds -1, so with start 0 it becomes 999999 and
// comes before numbers of a million and more.
qint64 NumberSortValue(const QString& name, int start)
{
    const QString stem = WithoutExtension(name);
    qsizetype first = stem.size();
    while (first > 0 && stem[first - 1] >= u'0' && stem[first - 1] <= u'9')
        --first;
    qint64 value = -1;
    if (first < stem.size()) {
        qint64 v = 0;
        for (qsizetype i = first; i < stem.size(); ++i) {
            v = v * 10 + (stem[i].unicode() - u'0');
            // Tested after each digit, so v is at most 2147483647 before the next multiplication
            // and cannot overflow 64 bits, however long the run. 2147483648 is the first value
            // refused.
            if (v > std::numeric_limits<qint32>::max()) {
                v = -1;
                break;
            }
        }
        value = v;
    }
    if (value < start) value += 1'000'000;
    return value;
}

// The values span from a negative one to over two thousand million, so their difference needs the
// 64-bit result.
qint64 CompareByNumber(const QString& a, const QString& b, int start)
{
    return NumberSortValue(a, start) - NumberSortValue(b, start);
}

void SortByNumber(ListPane& pane, int startNumber, bool forcesStartNumber)
{
    // Without a forced start number, just the names that hold -1 fall below start and are raised.
    const int start = forcesStartNumber ? startNumber : 0;
    // The value is worked out once per name and not in every comparison.
    struct Keyed {
        qint64 value;
        QString name;
    };
    std::vector<Keyed> scratch;
    scratch.reserve(pane.entries().size());
    for (const ListEntry& e : pane.entries())
        scratch.push_back(Keyed { NumberSortValue(e.fileName, start), e.fileName });
    // Equal values may come out in any order; a stable sort keeps them as they were.
    std::stable_sort(scratch.begin(), scratch.end(),
        [](const Keyed& a, const Keyed& b) { return a.value < b.value; });
    std::vector<ListEntry> refill;
    refill.reserve(scratch.size());
    for (Keyed& k : scratch)
        refill.push_back(ListEntry { std::move(k.name), false, true, false });
    // Only names survive the refill: ticks, highlights and failure reasons are gone, and the first
    // entry becomes current, because clear sets the current index to -1 and addEntries then picks
    // 0.
    pane.clear();
    pane.addEntries(std::move(refill));
}

void SortByNumber(TwinLists& lists, int startNumber, bool forcesStartNumber, ListHost& host)
{
    SortByNumber(lists.left, startNumber, forcesStartNumber);
    host.paneChanged(lists.left);
    RunTickCommand(lists, TickCommand::CheckAll, host);
}

namespace {

std::vector<ListEntry> entriesOf(const QStringList& names, bool checked)
{
    std::vector<ListEntry> out;
    out.reserve(std::size_t(names.size()));
    for (const QString& n : names)
        out.push_back(ListEntry { n, checked, true, false });
    return out;
}

} // namespace

void AddFiles(TwinLists& lists, const QStringList& names, ListHost& host)
{
    ListPane& pane = lists.currentList();
    // Happens before the test for names, so a cancelled dialog also ends kept-sorted; it lets the
    // names stay in the order given.
    pane.setSorted(false);
    if (!names.isEmpty()) {
        ClearAll(lists, host);
        pane.addEntries(entriesOf(names, true));
        host.paneChanged(pane);
    }
    host.showPicture(pane, pane.current());
}

void NewListFromFiles(TwinLists& lists, const QStringList& names, ListHost& host)
{
    lists.makeCurrent(ListSide::Left, host);
    AddFiles(lists, names, host);
    CaretFixUp(lists.left);
    host.paneChanged(lists.left);
}

void DropFiles(TwinLists& lists, const QStringList& names, ListHost& host)
{
    ListPane& pane = lists.currentList();
    pane.addEntries(entriesOf(names, true));
    CaretFixUp(pane);
    host.paneChanged(pane);
    host.showPicture(pane, pane.current());
}

void TakeShellSelection(
    TwinLists& lists, const QStringList& names, ListHost& host, bool& pauseRequested)
{
    // Must precede ClearList, or an empty selection would still raise the question.
    if (names.isEmpty()) return;
    // The main window takes the focus first, so "Clear all..." runs whichever window the
    // window system still reports active (the browser, until it catches up).
    ClearList(lists.currentList(), lists.currentCaption, host);
    pauseRequested = false;
    ListPane& pane = lists.currentList();
    pane.addEntries(entriesOf(names, false));
    const int k = int(names.size());
    // Written after the whole batch is in, so both numbers are equal: 12 paths give 00012/00012.
    host.setStatusText(
        0, QStringLiteral("%1/%2").arg(k, 5, 10, QLatin1Char('0')).arg(k, 5, 10, QLatin1Char('0')));
    host.processPendingInput();
    CaretFixUp(pane);
    host.paneChanged(pane);
    host.showPicture(pane, pane.current());
}
