#include "lists/twin_lists.h"

#include "lang/string_table.h"
#include "lists/list_host.h"

QString ListCaption(ListSide side)
{
    return Str(side == ListSide::Left ? kstcaption1 : kstcaption2);
}

TwinLists::TwinLists()
{
    refreshCaptions();
}

void TwinLists::refreshCaptions()
{
    const QString word = Str(currentSide == ListSide::Left ? kstleft : kstright);
    loadCaption = FormatText(Str(kstloadcaption), word);
    saveCaption = FormatText(Str(kstsavecaption), word);
    currentCaption = ListCaption(currentSide);
}

void TwinLists::makeCurrent(ListSide side, ListHost& host)
{
    currentSide = side;
    refreshCaptions();
    host.currentListChanged(*this);
}
