#pragma once

#include <QString>

#include <vector>

// One line of a list pane: a picture file name with its tick, enabled flag and highlight.
struct ListEntry {
    QString fileName;
    bool checked = true;
    bool enabled = true;
    bool highlighted = false;
    friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// An ordered list of entries with a current entry (the caret). The model behind each of the
// two panes of the main window; it knows nothing of widgets.
class ListPane {
public:
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    bool isValidIndex(int index) const { return index >= 0 && index < count(); }

    const ListEntry& entry(int index) const { return m_entries[std::size_t(index)]; }
    ListEntry& entry(int index) { return m_entries[std::size_t(index)]; }
    const std::vector<ListEntry>& entries() const { return m_entries; }

    // Adds at the end; returns the index of the new entry.
    int append(const QString& fileName, bool checked = true, bool enabled = true);
    void clear();

    // The entry that holds the caret: -1 only when the pane is empty.
    int current() const { return m_current; }
    void setCurrent(int index);

    // Unticks and disables / ticks and enables one entry.
    void markFailed(int index);
    void markValid(int index);

    // Whether an entry takes part in a run.
    bool isActive(int index) const
    {
        return isValidIndex(index) && m_entries[std::size_t(index)].checked
            && m_entries[std::size_t(index)].enabled;
    }

private:
    std::vector<ListEntry> m_entries;
    int m_current = -1;
};

// The file-name part of a path: everything after the last '/'.
QString FileNamePart(const QString& path);
