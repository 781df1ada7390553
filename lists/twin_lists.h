#pragma once

#include "lists/list_pane.h"

#include <QString>

class ListHost;

enum class ListSide { Left, Right };

// The two panes of the main window and which of them is current, with the texts that follow
// the current pane. Meant to be embedded in the main window's state.
struct TwinLists {
    ListPane left; // left: the pictures runs work on
    ListPane right; // right: receives saved pictures
    ListSide currentSide = ListSide::Left;
    // "Left list" / "Right list": the caption of the list questions.
    QString currentCaption;
    // Captions of the "Load Current List..." and "Save Current List..." menu items.
    QString loadCaption;
    QString saveCaption;

    TwinLists();

    ListPane& pane(ListSide side) { return side == ListSide::Left ? left : right; }
    const ListPane& pane(ListSide side) const { return side == ListSide::Left ? left : right; }
    ListPane& currentList() { return pane(currentSide); }
    const ListPane& currentList() const { return pane(currentSide); }
    bool isCurrent(ListSide side) const { return currentSide == side; }

    // Makes a pane current: sets currentSide, currentCaption ("Left list" or "Right list")
    // and the menu captions ("Load %s current list" / "Save %s current list" with "LEFT" or
    // "RIGHT"), all taken from the string table now, then tells the host.
    void makeCurrent(ListSide side, ListHost& host);
    // The captions from the string table again (after a language file was applied).
    void refreshCaptions();
};

// The side a caption names ("Left list" for the left pane...).
QString ListCaption(ListSide side);
