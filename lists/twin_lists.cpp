/*
 * Keeps the side-dependent captions in step with the current pane: the constructor and
 * makeCurrent() both build them through refreshCaptions().
 */
#include "lists/twin_lists.h"

#include "lang/string_table.h"
#include "lists/list_host.h"

QString ListCaption(ListSide side)
{
    return Str(side == ListSide::Left ? StringKey::kstcaption1 : StringKey::kstcaption2);
}

TwinLists::TwinLists()
{
    refreshCaptions();
}

void TwinLists::refreshCaptions()
{
    const QString word
        = Str(currentSide == ListSide::Left ? StringKey::kstleft : StringKey::kstright);
    loadCaption = FormatText(Str(StringKey::kstloadcaption), word);
    saveCaption = FormatText(Str(StringKey::kstsavecaption), word);
    currentCaption = ListCaption(currentSide);
}

void TwinLists::makeCurrent(ListSide side, ListHost& host)
{
    currentSide = side;
    // Before the host is told, so that it finds side and captions already matching.
    refreshCaptions();
    host.currentListChanged(*this);
}
