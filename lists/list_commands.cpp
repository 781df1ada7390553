/*
 * Runs the list commands on the two file panes and tells the host what to repaint, ask or show.
 * The commands follow one pattern: choose the pane, change it, then report it with paneChanged(),
 * so the host sees the finished state. Commands tied to one side's tool bar call makeCurrent
 * first, because the shared steps work on currentList(). Copying between panes takes two steps,
 * entries first and their states second, linked by the indexes the first step returns. The marking
 * and checking functions at the end work on single entries or files.
 */
#include "lists/list_commands.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_host.h"

void ResetList(ListPane& pane, ListHost& host)
{
    host.resetPicture();
    pane.clear();
    host.paneChanged(pane);
}

// An empty pane skips the question but still goes through the reset, so the view is blanked and
// the result is true.
bool ClearList(ListPane& pane, const QString& caption, ListHost& host)
{
    if (!pane.isEmpty() && !host.askYesNo(caption, Str(StringKey::kstclearlist))) return false;
    ResetList(pane, host);
    host.showPicture(pane, pane.current());
    return true;
}

bool ClearAll(TwinLists& lists, ListHost& host)
{
    // The result is false both for an inactive main window and for a No; callers cannot tell the
    // two apart.
    if (!host.isMainWindowActive()) return false;
    return ClearList(lists.currentList(), lists.currentCaption, host);
}

void ClearRightList(TwinLists& lists, ListHost& host)
{
    ClearList(lists.right, ListCaption(ListSide::Right), host);
}

void ClearSelection(TwinLists& lists, ListHost& host)
{
    ListPane& pane = lists.currentList();
    if (!host.isMainWindowActive() || pane.isEmpty()) return;
    if (!host.askYesNo(lists.currentCaption, Str(StringKey::kstclearselection))) return;
    // Reached only after a Yes, so a refused question leaves the sorting mode as it was.
    pane.setSorted(false);
    pane.removeHighlighted();
    host.paneChanged(pane);
    host.showPicture(pane, pane.current());
}

void ClearSelectedHighlighted(TwinLists& lists, ListSide side, ListHost& host)
{
    // ClearSelection acts on the current list, so the side has to be made current first.
    lists.makeCurrent(side, host);
    ClearSelection(lists, host);
}

void RunTickCommand(TwinLists& lists, TickCommand command, ListHost& host)
{
    ListPane& pane = lists.currentList();
    pane.apply(command);
    host.paneChanged(pane);
}

void RunSelectCommand(TwinLists& lists, SelectCommand command, ListHost& host)
{
    ListPane& pane = lists.currentList();
    // Taken before apply(), which may move the caret. Select all and unselect all return early and
    // leave the caret wherever apply() put it.
    const int before = pane.current();
    pane.apply(command);
    host.paneChanged(pane);
    if (command == SelectCommand::SelectAll || command == SelectCommand::UnselectAll) return;
    host.showPicture(pane, before);
    pane.setCurrent(before);
}

void Up(TwinLists& lists, ListSide side, ListHost& host)
{
    lists.makeCurrent(side, host);
    lists.pane(side).moveUp();
    host.paneChanged(lists.pane(side));
}

void Down(TwinLists& lists, ListSide side, ListHost& host)
{
    lists.makeCurrent(side, host);
    lists.pane(side).moveDown();
    host.paneChanged(lists.pane(side));
}

void SendToEnd(TwinLists& lists, ListHost& host)
{
    lists.currentList().sendToEnd();
    host.paneChanged(lists.currentList());
}

void SendToHead(TwinLists& lists, ListHost& host)
{
    lists.currentList().sendToHead();
    host.paneChanged(lists.currentList());
}

std::vector<int> AppendHighlightedCopies(const ListPane& source, ListPane& destination)
{
    std::vector<ListEntry> copies;
    // All copies are collected before anything is inserted, so the insertion cannot disturb this
    // loop.
    for (const ListEntry& e : source.entries())
        if (e.highlighted) copies.push_back(ListEntry { e.fileName, false, true, false });
    return destination.addEntries(std::move(copies));
}

// Pairs by position among the highlighted entries. With source entries 1 and 4 highlighted and
// copies {7, 2}, entry 1 gives its states to destination 7 and entry 4 to destination 2. The
// source's highlights and the destination's order must not change between the two steps.
void CopySelectionStates(
    const ListPane& source, ListPane& destination, const std::vector<int>& copies)
{
    std::size_t k = 0;
    for (const ListEntry& e : source.entries()) {
        if (!e.highlighted) continue;
        if (k == copies.size()) break;
        // k advances even if the index turns out invalid, which keeps the later pairs aligned.
        const int at = copies[k++];
        if (!destination.isValidIndex(at)) continue;
        destination.entry(at).checked = e.checked;
        destination.entry(at).enabled = e.enabled;
    }
}

void CopyHighlighted(const ListPane& source, ListPane& destination)
{
    // The append runs first, since its result is an argument of the outer call.
    CopySelectionStates(source, destination, AppendHighlightedCopies(source, destination));
}

void CopyList2IntoList1(TwinLists& lists, ListHost& host)
{
    lists.makeCurrent(ListSide::Left, host);
    CopyHighlighted(lists.right, lists.left);
    host.paneChanged(lists.left);
}

void CopyList1IntoList2(TwinLists& lists, ListHost& host)
{
    lists.makeCurrent(ListSide::Right, host);
    CopyHighlighted(lists.left, lists.right);
    host.paneChanged(lists.right);
}

namespace {

// The entries of a pane as they arrive in the other one: no highlight, states kept.
std::vector<ListEntry> takeUnhighlighted(ListPane& pane)
{
    // Works on a copy: the pane keeps its entries and highlights until Swap clears it.
    std::vector<ListEntry> out(pane.entries());
    for (ListEntry& e : out)
        e.highlighted = false;
    return out;
}

} // namespace

void Swap(TwinLists& lists, ListHost& host)
{
    // Both sides are copied out before either pane is cleared; clearing earlier would lose
    // entries.
    std::vector<ListEntry> fromLeft = takeUnhighlighted(lists.left);
    std::vector<ListEntry> fromRight = takeUnhighlighted(lists.right);
    lists.left.clear();
    lists.right.clear();
    // Into emptied panes addEntries keeps the order, or sorts stably in a kept-sorted pane.
    lists.left.addEntries(std::move(fromRight));
    lists.right.addEntries(std::move(fromLeft));
    host.paneChanged(lists.left);
    host.paneChanged(lists.right);
    lists.makeCurrent(lists.currentSide == ListSide::Left ? ListSide::Right : ListSide::Left, host);
}

void SetSortedMode(TwinLists& lists, ListSide side, bool on, ListHost& host)
{
    lists.pane(side).setSorted(on);
    host.paneChanged(lists.pane(side));
}

// Input is let through last, once the mark is set and reported, so whatever it triggers sees the
// new state.
void MarkFailed(int index, ListPane& pane, ListHost& host, const QString& reason)
{
    pane.markFailed(index, reason);
    host.paneChanged(pane);
    host.processPendingInput();
}

IoStatus CheckPictureFile(const QString& name, bool wholeFile)
{
    ImageBuffer picture;
    if (wholeFile) return LoadPicture(picture, name);
    // Tells the deliberate stop from a real failure. A 640 x 480 header that fits in memory sets
    // it and the load is then ended with a failure, which the last line turns into success. An
    // oversized header leaves it false, so the TooLarge reason is returned.
    bool headerRead = false;
    const IoStatus loaded
        = LoadPictureChecked(picture, name, [&](int width, int height) -> IoStatus {
              // Success lets the load continue into decoding; headerRead stays false, so the
              // outcome of that decoding is the answer.
              if (width <= 0) return IoStatus::success(); // judged once decoded
              if (!FitsInMemory(width, height)) return PictureFailure(PictureReason::TooLarge);
              headerRead = true;
              // Stops the load here: the pixels are not needed.
              return IoStatus::failure(QString());
          });
    return headerRead ? IoStatus::success() : loaded;
}

void MarkValid(int index, ListPane& pane, ListHost& host)
{
    pane.markValid(index);
    host.paneChanged(pane);
    host.processPendingInput();
}

// A caret of -1 becomes 0 and entry 0 is highlighted; a caret already on 3 stays there and no
// highlight is added. There is no host here, so reporting the change is left to the caller.
void CaretFixUp(ListPane& pane)
{
    if (pane.isEmpty()) return;
    if (pane.current() < 0) pane.setCurrent(0);
    if (pane.current() == 0) pane.entry(0).highlighted = true;
}
