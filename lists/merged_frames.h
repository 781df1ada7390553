#pragma once

#include "core/picture_metadata.h"
#include "lists/list_pane.h"

// The frames a run merged from list, given how many it merged: runs fold the active entries
// (ticked and enabled) in list order, and an entry that fails leaves the active ones, so they
// are the first count active entries. Empty when count is 0 or the list holds fewer.
MergedFrames MergedFramesOf(const ListPane& list, int count);
