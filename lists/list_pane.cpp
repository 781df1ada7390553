#include "lists/list_pane.h"

int ListPane::append(const QString& fileName, bool checked, bool enabled)
{
    m_entries.push_back(ListEntry { fileName, checked, enabled, false });
    if (m_current < 0)
        m_current = 0;
    return count() - 1;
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

void ListPane::markFailed(int index)
{
    if (!isValidIndex(index))
        return;
    m_entries[std::size_t(index)].checked = false;
    m_entries[std::size_t(index)].enabled = false;
}

void ListPane::markValid(int index)
{
    if (!isValidIndex(index))
        return;
    m_entries[std::size_t(index)].checked = true;
    m_entries[std::size_t(index)].enabled = true;
}

QString FileNamePart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return path.mid(slash + 1);
}
