#pragma once

#include "core/io_status.h"
#include "lists/list_pane.h"
#include "lists/twin_lists.h"

#include <vector>

class ListHost;

// The editing commands of the two panes as the main window runs them. Each ends with one
// paneChanged() per pane it changed. Questions go through the host; No changes nothing.

// Makes the view blank and removes every entry of the pane.
void ResetList(ListPane& pane, ListHost& host);

// Empties a pane after the question "Clear list?" under caption (asked only when the pane has
// entries), then shows its (absent) current entry. Returns false when the answer was No.
bool ClearList(ListPane& pane, const QString& caption, ListHost& host);

// "Clear all...": ClearList on the current list under currentCaption; nothing at all while the
// main window is not active. Returns whether the list was emptied.
bool ClearAll(TwinLists& lists, ListHost& host);

// Empties the right list after "Clear list?" under "Right list" (no question when empty);
// does not look at which window is active.
void ClearRightList(TwinLists& lists, ListHost& host);

// "Clear Selection...": when the main window is active and the current list is not empty, asks
// "Clear selection"; on Yes switches kept-sorted off, deletes the highlighted entries (maybe
// none) and shows the current entry.
void ClearSelection(TwinLists& lists, ListHost& host);
// The delete button of a pane's tool bar: makes the pane current, then ClearSelection.
void ClearSelectedHighlighted(TwinLists& lists, ListSide side, ListHost& host);

// A tick command on the current list; the current entry and the view stay.
void RunTickCommand(TwinLists& lists, TickCommand command, ListHost& host);
// A selection command on the current list. Invert select all, Add checked to selection,
// Select only checked and Unselect only checked then show the entry at the caret's former index
// and put the caret back there.
void RunSelectCommand(TwinLists& lists, SelectCommand command, ListHost& host);

// "Up" / "Down" of a pane's tool bar: makes it current, then ListPane::moveUp / moveDown.
void Up(TwinLists& lists, ListSide side, ListHost& host);
void Down(TwinLists& lists, ListSide side, ListHost& host);

// "Send current filename to end / head of list" on the current list.
void SendToEnd(TwinLists& lists, ListHost& host);
void SendToHead(TwinLists& lists, ListHost& host);

// Adds to destination a copy (file name only, enabled, unticked, not highlighted) of each
// highlighted entry of source, in source order, at the end or at its sorted place. Returns the
// destination index of each copy, in source order.
std::vector<int> AppendHighlightedCopies(const ListPane& source, ListPane& destination);
// Gives each copy made by AppendHighlightedCopies the tick state and enabled flag of the
// highlighted source entry it was made from (copies[k] belongs to the k-th highlighted entry).
void CopySelectionStates(
    const ListPane& source, ListPane& destination, const std::vector<int>& copies);
// Both of the above. The source is not changed.
void CopyHighlighted(const ListPane& source, ListPane& destination);

// "Copy List2 into List1" / "Copy List1 into List2": makes the destination current, then copies.
void CopyList2IntoList1(TwinLists& lists, ListHost& host);
void CopyList1IntoList2(TwinLists& lists, ListHost& host);

// "Swap List1 <> List2": each pane takes the other's entries in their order (sorted order in a
// kept-sorted pane) with their tick and enabled states, no entry highlighted, the caret on the
// first entry; the pane that was not current becomes current.
void Swap(TwinLists& lists, ListHost& host);

// "Sort Left List (ascending)" / "Sort Right List (ascending)".
void SetSortedMode(TwinLists& lists, ListSide side, bool on, ListHost& host);

// A run's marks: untick and disable (keeping the reason, shown when the entry is clicked) /
// tick and enable one entry, repaint, let input run.
void MarkFailed(int index, ListPane& pane, ListHost& host, const QString& reason = {});
void MarkValid(int index, ListPane& pane, ListHost& host);

// Whether the file name is a picture that can be read, for "Test if files are valid
// pictures...": the name, the file (a regular file) and its header with the declared-size checks
// every load makes; a picture whose header declares no size (an icon) is decoded. With
// wholeFile the pixels are decoded as well (a cut picture with a whole header then fails too).
// A failure carries the load's reason ("not a picture name", "no such file", "truncated",
// "declared size too large"...).
IoStatus CheckPictureFile(const QString& name, bool wholeFile = false);

// After a list was filled: a pane with entries gets a current entry; when that is the first
// entry, it is also highlighted.
void CaretFixUp(ListPane& pane);
