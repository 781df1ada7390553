#pragma once

#include <QString>

#include <vector>

// One line of a list pane: a picture file name with its tick, enabled flag and highlight.
struct ListEntry {
    QString fileName;
    bool checked = true;
    bool enabled = true;
    bool highlighted = false;
    QString failure {}; // why the last run could not use the entry; empty when it could
    friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// The six tick commands; each walks the entries from first to last.
enum class TickCommand {
    CheckAll, // ticked := enabled
    UncheckAll, // ticked := false, disabled entries too
    InvertCheckAll, // enabled entries: ticked := !ticked
    CheckSelection, // enabled and highlighted: ticked := true
    UncheckSelection, // highlighted: ticked := false, disabled entries too
    InvertCheckSelection, // enabled and highlighted: ticked := !ticked
};

// The six selection commands; the enabled flag plays no part in them.
enum class SelectCommand {
    SelectAll, // highlighted := true
    UnselectAll, // highlighted := false
    InvertSelectAll, // highlighted := !highlighted
    AddCheckedToSelection, // ticked: highlighted := true
    SelectOnlyChecked, // highlighted := ticked
    UnselectOnlyChecked, // ticked: highlighted := false
};

// The kept-sorted order: whole file-name texts, ascending, without regard to case (each UTF-16
// unit case-folded, then compared by value). Negative, 0 or positive.
int CompareNames(QStringView a, QStringView b);
bool NameLess(const QString& a, const QString& b);

// An ordered list of entries with a current entry (the caret) and a kept-sorted mode. The
// model behind each of the two panes of the main window; it knows nothing of widgets. Every
// operation is linear or n log n in the number of entries. Entries that are moved, exchanged or
// copied come out without highlight; tick and enabled state travel with them.
class ListPane {
public:
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    bool isValidIndex(int index) const { return index >= 0 && index < count(); }

    const ListEntry& entry(int index) const { return m_entries[std::size_t(index)]; }
    ListEntry& entry(int index) { return m_entries[std::size_t(index)]; }
    const std::vector<ListEntry>& entries() const { return m_entries; }

    // Adds at the end, whatever the kept-sorted mode; returns the index of the new entry.
    int append(const QString& fileName, bool checked = true, bool enabled = true);
    // Adds the way the pane's list control does: at the end, or at its sorted place (after
    // entries of an equal name) when the pane is kept sorted. Returns the new entry's index.
    int add(const QString& fileName, bool checked = true, bool enabled = true);
    // add() for many entries at once, in one linear merge. Returns the index of each added
    // entry, in the order given. The caret stays on its entry.
    std::vector<int> addEntries(std::vector<ListEntry> added);
    // Removes every entry; the kept-sorted mode stays.
    void clear();

    // The entry that holds the caret: -1 only when the pane is empty.
    int current() const { return m_current; }
    // Clamped into the pane.
    void setCurrent(int index);

    // Unticks and disables / ticks and enables one entry; nothing for an invalid index.
    void markFailed(int index, const QString& reason = {});
    void markValid(int index);

    // Whether an entry takes part in a run.
    bool isActive(int index) const
    {
        return isValidIndex(index) && m_entries[std::size_t(index)].checked
            && m_entries[std::size_t(index)].enabled;
    }

    // Kept-sorted mode. Switching it on sorts the entries (equal names keep their order) and the
    // caret stays on its entry.
    bool isSorted() const { return m_sorted; }
    void setSorted(bool on);

    void apply(TickCommand command);
    void apply(SelectCommand command);
    void checkAll() { apply(TickCommand::CheckAll); }
    int highlightedCount() const;

    // Up: switches kept-sorted off; exchanges the current entry with the one above and the caret
    // follows; on the first entry, moves it to the bottom and makes the last entry current.
    // Nothing more with fewer than 2 entries. Down is the mirror.
    void moveUp();
    void moveDown();
    // Moves the current entry to the last / first place and the caret with it; fewer than 2
    // entries: nothing. The kept-sorted mode is left as it is.
    void sendToEnd();
    void sendToHead();

    // Deletes every highlighted entry. The caret stays on its entry when it survives, else moves
    // to the next surviving one (or the last).
    void removeHighlighted();

    // Every file name becomes folder + '/' + its file-name part; places, ticks and enabled flags
    // stay, highlights are cleared. Files are not touched.
    void redirect(const QString& folder);

private:
    std::vector<ListEntry> m_entries;
    int m_current = -1;
    bool m_sorted = false;
};

// The file-name part of a path: everything after the last '/'.
QString FileNamePart(const QString& path);
