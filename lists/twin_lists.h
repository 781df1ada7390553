#pragma once

#include "lists/list_pane.h"

#include <QString>

class ListHost;

enum class ListSide { Left, Right };

// The two panes of the main window and which of them is current, with the texts that follow
// the current pane. Meant to be embedded in the main window's state.
struct TwinLists {
    ListPane ListBox1; // left: the pictures runs work on
    ListPane ListBox2; // right: receives saved pictures
    ListSide FcurrentListBox = ListSide::Left;
    // "Left list" / "Right list": the caption of the list questions.
    QString FcurrentCaption;
    // Captions of the "Load Current List..." and "Save Current List..." menu items.
    QString loadCaption;
    QString saveCaption;

    TwinLists();

    ListPane& pane(ListSide side) { return side == ListSide::Left ? ListBox1 : ListBox2; }
    const ListPane& pane(ListSide side) const
    {
        return side == ListSide::Left ? ListBox1 : ListBox2;
    }
    ListPane& currentList() { return pane(FcurrentListBox); }
    const ListPane& currentList() const { return pane(FcurrentListBox); }
    bool isCurrent(ListSide side) const { return FcurrentListBox == side; }

    // Makes a pane current: sets FcurrentListBox, FcurrentCaption ("Left list" or "Right list")
    // and the menu captions ("Load %s current list" / "Save %s current list" with "LEFT" or
    // "RIGHT"), all taken from the string table now, then tells the host.
    void makeCurrent(ListSide side, ListHost& host);
    // The captions from the string table again (after a language file was applied).
    void refreshCaptions();
};

// The side a caption names ("Left list" for the left pane...).
QString ListCaption(ListSide side);
