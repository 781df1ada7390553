#pragma once

#include "lists/list_pane.h"

#include <QString>

class KeyFile;
class ListHost;
struct TwinLists;

// List files: a key-file document with the sections "Application" (name, Version), "List"
// (count) and one section "L%4.4d" per entry (name, slct, chck), in entry order. Saving over an
// existing file keeps the sections it does not write (the entries of an older, longer list);
// they are never read, since reading stops at count.

// The most entries a list file loads, whatever its count says: a hand-edited count of two
// thousand million would otherwise fill memory with empty entries.
inline constexpr int kMaxListFileEntries = 1'000'000;

// The section name of entry index: "L" and the index in at least four digits ("L0042",
// "L10000").
QString ListEntrySection(int index);

// Why a file name cannot be stored in a list file so that it reads back the same, or empty: a
// line break (CR or LF) in it, blanks or control characters at either end (reading trims them),
// a lone surrogate, or U+FFFD (what bytes that are not valid UTF-8 decode to: the file can never
// be found again by that name). An empty name can be stored.
QString ListNameProblem(const QString& name);

// Writes the pane into the document (Application, List and the entry sections).
void WriteListDocument(const ListPane& pane, KeyFile& document, ListHost* host = nullptr);
// The entries a document holds: count of List (default 0, hexadecimal allowed), then for each
// index below kMaxListFileEntries name (default empty), slct (default 0) and chck (default ticked);
// all enabled.
// declared, when given, receives the count the file states (before the cap).
std::vector<ListEntry> ReadListDocument(
    const KeyFile& document, ListHost* host = nullptr, int* declared = nullptr);

// Saves the pane to path (an existing file is read first, so its other sections stay). The
// host, when given, lets pending input run after each entry. Returns false when the file
// cannot be written (error receives the reason); the old file is then left whole. A pane with
// an entry whose name cannot be stored (ListNameProblem) is not saved at all: error names the
// first such entry ("entry 3 (\"/a/b\\n.jpg\"): ...").
[[nodiscard]] bool SaveListFile(
    const ListPane& pane, const QString& path, ListHost* host = nullptr, QString* error = nullptr);

// Loads path into the pane: asks "Clear list?" under caption when the pane has entries (Yes
// empties it, No keeps its entries and the loaded ones follow them), then adds the file's
// entries (at their sorted places in a kept-sorted pane). A missing file adds nothing. An entry
// whose name holds U+FFFD (not valid text in the file) is kept, unticked, disabled and marked
// with the reason; a count above kMaxListFileEntries is said in a box under caption.
// Returns whether the file existed and was read.
bool LoadListFile(ListPane& pane, const QString& path, ListHost& host, const QString& caption);

// The main window's commands on the current list: save it; load into it through "Clear all..."
// with the busy pointer shown, then show its current entry.
[[nodiscard]] bool SaveCurrentList(
    TwinLists& lists, const QString& path, ListHost& host, QString* error = nullptr);
bool LoadCurrentList(TwinLists& lists, const QString& path, ListHost& host);
