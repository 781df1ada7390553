/*
 * Keeps the ordered entries of one list together with its current entry, and defines the name
 * order used for sorting. The methods share m_entries, m_current and m_sorted: m_current is -1 for
 * an empty pane and a valid index otherwise, so whatever inserts, removes or reorders entries must
 * move it along in the same step. While m_sorted is set, add and addEntries place entries by
 * CompareNames; otherwise they append. Indexes held by a caller lose their meaning after such a
 * change, which is why the adding methods return the new places.
 */
#include "lists/list_pane.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// ASCII letters take the short way. Folding looks at one 16-bit unit at a time, so a surrogate
// half stays as it is and letters outside the basic plane compare by their exact units.
char32_t folded(char16_t c)
{
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char32_t(c + 32) : char32_t(c);
    return QChar::toCaseFolded(char32_t(c));
}

} // namespace

int CompareNames(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    qsizetype i = 0;
    // Names of one night share long prefixes: skip equal runs four units at a time.
    for (; i + 4 <= n; i += 4) {
        quint64 x;
        quint64 y;
        // memcpy reads the units whatever their alignment. The two numbers are tested for equality
        // alone, so byte order plays no part.
        std::memcpy(&x, pa + i, sizeof x);
        std::memcpy(&y, pb + i, sizeof y);
        // Leaves i at the start of the differing block; the loop below goes through its units
        // again, since they may differ in case only.
        if (x != y) break;
    }
    for (; i < n; ++i) {
        if (pa[i] == pb[i]) continue;
        const char32_t fa = folded(pa[i]);
        const char32_t fb = folded(pb[i]);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool NameLess(const QString& a, const QString& b)
{
    return CompareNames(a, b) < 0;
}

// Puts the entry last without looking at m_sorted; add is the method that respects the sorting.
// The first entry of an empty pane becomes current.
int ListPane::append(const QString& fileName, bool checked, bool enabled)
{
    m_entries.push_back(ListEntry { fileName, checked, enabled, false });
    if (m_current < 0) m_current = 0;
    return count() - 1;
}

int ListPane::add(const QString& fileName, bool checked, bool enabled)
{
    if (!m_sorted) return append(fileName, checked, enabled);
    // upper_bound gives the place after all equal names, so equal names keep the order in which
    // they were added.
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), fileName,
        [](const QString& name, const ListEntry& e) { return NameLess(name, e.fileName); });
    // Must be worked out before insert, which invalidates the iterator.
    const int index = int(at - m_entries.begin());
    m_entries.insert(at, ListEntry { fileName, checked, enabled, false });
    // Keeps the same entry current: with index 2 current, an insertion at 0, 1 or 2 moves it to 3.
    if (m_current < 0)
        m_current = 0;
    else if (m_current >= index)
        ++m_current;
    return index;
}

// The result holds the final index of each given entry, in the order given. Adding c and b to a
// sorted pane of a and c yields a, b, old c, new c and returns 3 and 1. Sorting once and merging
// avoids shifting the tail for every single entry.
std::vector<int> ListPane::addEntries(std::vector<ListEntry> added)
{
    const std::size_t k = added.size();
    std::vector<int> indices(k);
    if (!m_sorted) {
        m_entries.reserve(m_entries.size() + k);
        for (std::size_t j = 0; j < k; ++j) {
            indices[j] = count();
            m_entries.push_back(std::move(added[j]));
        }
    } else {
        // The same places as adding one by one: each new entry goes after every entry of an
        // equal name, existing or added before it.
        std::vector<std::size_t> order(k);
        // Positions are sorted in place of the entries, so the original position of each is still
        // known when its index is recorded.
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return NameLess(added[a].fileName, added[b].fileName);
        });
        std::vector<ListEntry> merged;
        merged.reserve(m_entries.size() + k);
        int newCurrent = -1;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < m_entries.size() || j < k) {
            // The old entry goes first unless the new name is strictly less, which puts new
            // entries behind equal old ones.
            const bool takeOld = j == k
                || (i < m_entries.size()
                    && !NameLess(added[order[j]].fileName, m_entries[i].fileName));
            if (takeOld) {
                // i is still the old index here, so this notes where the current entry lands.
                if (int(i) == m_current) newCurrent = int(merged.size());
                merged.push_back(std::move(m_entries[i++]));
            } else {
                indices[order[j]] = int(merged.size());
                merged.push_back(std::move(added[order[j++]]));
            }
        }
        m_entries = std::move(merged);
        m_current = newCurrent;
    }
    for (const int index : indices)
        m_entries[std::size_t(index)].highlighted = false;
    // Applies when the pane was empty before; otherwise the current entry has been carried over.
    if (m_current < 0 && !m_entries.empty()) m_current = 0;
    return indices;
}

void ListPane::clear()
{
    m_entries.clear();
    m_current = -1;
}

void ListPane::setCurrent(int index)
{
    if (isEmpty())
        m_current = -1;
    else
        m_current = index < 0 ? 0 : (index >= count() ? count() - 1 : index);
}

// The reason is more than text for display: TestPictures loads an entry with a non-empty one
// whole.
void ListPane::markFailed(int index, const QString& reason)
{
    if (!isValidIndex(index)) return;
    ListEntry& e = m_entries[std::size_t(index)];
    e.checked = false;
    e.enabled = false;
    e.failure = reason;
}

void ListPane::markValid(int index)
{
    if (!isValidIndex(index)) return;
    ListEntry& e = m_entries[std::size_t(index)];
    e.checked = true;
    e.enabled = true;
    e.failure.clear();
}

void ListPane::setSorted(bool on)
{
    const bool wasSorted = m_sorted;
    m_sorted = on;
    // A pane that is already kept sorted is not sorted again, and switching off leaves the order
    // as it stands.
    if (!on || wasSorted || m_entries.size() < 2) return;
    std::vector<std::size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return NameLess(m_entries[a].fileName, m_entries[b].fileName);
    });
    std::vector<ListEntry> sorted;
    sorted.reserve(m_entries.size());
    int newCurrent = -1;
    for (const std::size_t from : order) {
        // Follows the current entry to its new place by comparing old positions.
        if (int(from) == m_current) newCurrent = int(sorted.size());
        sorted.push_back(std::move(m_entries[from]));
    }
    m_entries = std::move(sorted);
    m_current = newCurrent;
}

void ListPane::apply(TickCommand command)
{
    for (ListEntry& e : m_entries) {
        switch (command) {
        case TickCommand::CheckAll:
            // An assignment, so a disabled entry loses a tick it may have had.
            e.checked = e.enabled;
            break;
        case TickCommand::UncheckAll:
            e.checked = false;
            break;
        case TickCommand::InvertCheckAll:
            if (e.enabled) e.checked = !e.checked;
            break;
        case TickCommand::CheckSelection:
            if (e.enabled && e.highlighted) e.checked = true;
            break;
        case TickCommand::UncheckSelection:
            // Unticking needs no test of enabled, since a disabled entry may be unticked but not
            // ticked.
            if (e.highlighted) e.checked = false;
            break;
        case TickCommand::InvertCheckSelection:
            if (e.enabled && e.highlighted) e.checked = !e.checked;
            break;
        }
    }
}

void ListPane::apply(SelectCommand command)
{
    for (ListEntry& e : m_entries) {
        switch (command) {
        case SelectCommand::SelectAll:
            e.highlighted = true;
            break;
        case SelectCommand::UnselectAll:
            e.highlighted = false;
            break;
        case SelectCommand::InvertSelectAll:
            e.highlighted = !e.highlighted;
            break;
        case SelectCommand::AddCheckedToSelection:
            if (e.checked) e.highlighted = true;
            break;
        case SelectCommand::SelectOnlyChecked:
            // Sets the highlight both ways, so unticked entries lose theirs; the case above can
            // only add.
            e.highlighted = e.checked;
            break;
        case SelectCommand::UnselectOnlyChecked:
            if (e.checked) e.highlighted = false;
            break;
        }
    }
}

int ListPane::highlightedCount() const
{
    return int(std::count_if(
        m_entries.begin(), m_entries.end(), [](const ListEntry& e) { return e.highlighted; }));
}

void ListPane::moveUp()
{
    // A hand-made order would not survive sorted insertion, so moving ends kept-sorted, even when
    // there is nothing to move.
    m_sorted = false;
    const int c = m_current;
    if (c >= 1) {
        std::swap(m_entries[std::size_t(c)], m_entries[std::size_t(c - 1)]);
        m_entries[std::size_t(c)].highlighted = false;
        m_entries[std::size_t(c - 1)].highlighted = false;
        m_current = c - 1;
    } else if (count() >= 2) {
        // At the top the entry wraps round to the end and the others move up by one: A B C becomes
        // B C A, with A still current.
        std::rotate(m_entries.begin(), m_entries.begin() + 1, m_entries.end());
        m_entries.back().highlighted = false;
        m_current = count() - 1;
    }
}

void ListPane::moveDown()
{
    m_sorted = false;
    const int c = m_current;
    if (c >= 0 && c + 1 < count()) {
        std::swap(m_entries[std::size_t(c)], m_entries[std::size_t(c) + 1]);
        m_entries[std::size_t(c)].highlighted = false;
        m_entries[std::size_t(c) + 1].highlighted = false;
        m_current = c + 1;
    } else if (count() >= 2) {
        // The counterpart at the bottom: with C current, A B C becomes C A B.
        std::rotate(m_entries.begin(), m_entries.end() - 1, m_entries.end());
        m_entries.front().highlighted = false;
        m_current = 0;
    }
}

void ListPane::sendToEnd()
{
    if (count() < 2 || !isValidIndex(m_current)) return;
    const auto at = m_entries.begin() + m_current;
    // Rotating, unlike a swap, keeps the order of the others: with B current, A B C D becomes A C
    // D B.
    std::rotate(at, at + 1, m_entries.end());
    m_entries.back().highlighted = false;
    m_current = count() - 1;
}

void ListPane::sendToHead()
{
    if (count() < 2 || !isValidIndex(m_current)) return;
    const auto at = m_entries.begin() + m_current;
    // Only the part up to the current entry turns: with C current, A B C D becomes C A B D.
    std::rotate(m_entries.begin(), at, at + 1);
    m_entries.front().highlighted = false;
    m_current = 0;
}

// Closes the gaps in one pass, with kept as the next free place. The first kept entry at or after
// the current one becomes current: removing B and C from A B C D with B current leaves A D with D
// current. If none follows, the last entry is taken.
void ListPane::removeHighlighted()
{
    int newCurrent = -1;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].highlighted) continue;
        if (newCurrent < 0 && int(i) >= m_current) newCurrent = int(kept);
        // The test avoids moving an entry onto itself, which could lose its contents.
        if (kept != i) m_entries[kept] = std::move(m_entries[i]);
        ++kept;
    }
    m_entries.resize(kept);
    if (m_entries.empty())
        m_current = -1;
    else
        m_current = newCurrent < 0 ? count() - 1 : newCurrent;
}

// Changes the stored paths alone, without looking for or moving files: /a/x.jpg redirected to /b
// becomes /b/x.jpg.
void ListPane::redirect(const QString& folder)
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    for (ListEntry& e : m_entries) {
        e.fileName = base + FileNamePart(e.fileName);
        e.highlighted = false;
    }
}

QString FileNamePart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; a path that ends in
    // a slash gives an empty name.
    return path.mid(slash + 1);
}
