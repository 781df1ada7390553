#pragma once

#include "lists/list_pane.h"
#include "lists/twin_lists.h"

#include <QString>
#include <QStringList>

class ListHost;

// Whether a folder listing takes a name: its extension (from the last dot of the file-name
// part, dot included), upper-cased, is not empty and occurs in ListableExtensions. A substring
// test: ".JP" passes, ".JFIF" does not. Camera RAW names (IsRawName) are listed too.
bool IsListableName(const QString& name);

// Appends folder + '/' + name for every file of the folder (hidden ones included, subfolders
// neither listed nor entered) whose name IsListableName accepts, unticked and enabled, in
// case-insensitive name order (as the design's file system lists a folder, whatever order this
// one's directory keeps), at sorted places in a kept-sorted pane. Only directory
// entries are read, never the files. Returns the number added (0 for a missing folder).
int ListFolder(ListPane& pane, const QString& folder);

// "New directory list (unlimited)..." once the folder is chosen: makes the left list current,
// "Clear all..." (No keeps the entries), ListFolder, caret fix-up, shows the current entry.
void NewDirectoryList(TwinLists& lists, const QString& folder, ListHost& host);

// Picture files and folders given when the program starts, in the order given: a folder adds
// the entries ListFolder finds in it, any other non-empty path is added as it is (a missing
// file fails when shown); all ticked and
// enabled, appended to the left list. Then the left list is made current, caret fix-up, and its
// current entry is shown. Nothing at all when no entry was added.
void AddStartPaths(TwinLists& lists, const QStringList& paths, ListHost& host);

// "Test if files are valid pictures...": nothing while the main window is not active.
// Clears pauseRequested; for each entry of the current list, first to last, stops when
// pauseRequested is set, else ticks and enables it when CheckPictureFile passes it (its header
// is read; an entry a run marked failed is loaded whole) or counts it, unticks and disables it
// with the reason; lets input run after each. Then shows "%d file(s) in error" under "Test
// pictures", also after a stop. Returns the count (-1 when not run).
int TestPictures(TwinLists& lists, ListHost& host, bool& pauseRequested);

// "Redirect..." once the folder is chosen: ListPane::redirect on the current list with the busy
// pointer, then shows the current entry.
void Redirect(TwinLists& lists, const QString& folder, ListHost& host);

// The number at the end of a name for "Sort by Num ": the run of decimal digits that ends the
// name without its extension, or -1 when there is none or it does not fit a signed 32-bit
// integer; a value below start is raised by 1 000 000.
qint64 NumberSortValue(const QString& name, int start);
// Negative when a sorts before b, positive after, 0 when equal:
// NumberSortValue(a) - NumberSortValue(b). start is startNumber when forcesStartNumber, else 0.
qint64 CompareByNumber(const QString& a, const QString& b, int start);

// Sorts the pane's names by CompareByNumber and refills it: every entry unticked, enabled, not
// highlighted (a kept-sorted pane places them by name again).
void SortByNumber(ListPane& pane, int startNumber, bool forcesStartNumber);
// "Sort by Num ": SortByNumber on the left list, whatever the current list, then "Check All" on
// the current list.
void SortByNumber(TwinLists& lists, int startNumber, bool forcesStartNumber, ListHost& host);

// Add files (tool bar "Open New List..") once the dialog returned names: kept-sorted off on the
// current list, "Clear all..." (No keeps the entries), the names added ticked and enabled, then
// shows the current entry. An empty names list is the Cancel of the dialog: only the showing.
void AddFiles(TwinLists& lists, const QStringList& names, ListHost& host);
// "New list (Win Explorer with ~32 000 limit)": left list current, AddFiles, caret fix-up.
void NewListFromFiles(TwinLists& lists, const QStringList& names, ListHost& host);
// Files dropped on the main window: added to the current list ticked and enabled (sorted place
// in a kept-sorted list), nothing filtered, no question; caret fix-up, shows the current entry.
void DropFiles(TwinLists& lists, const QStringList& names, ListHost& host);
// The shell browser's OK with its selected paths: nothing for none; else "Clear all..." on the
// current list, whichever window is active (No keeps the entries), clears pauseRequested, adds them
// unticked and enabled (no input runs between entries), writes the progress text "%5.5d/%5.5d"
// (added / selected) into status panel 0 and lets input run, then caret fix-up and shows the
// current entry.
void TakeShellSelection(
    TwinLists& lists, const QStringList& names, ListHost& host, bool& pauseRequested);
