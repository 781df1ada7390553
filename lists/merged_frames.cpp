/*
 * Finds the first and last picture of a run by counting active entries.
 */
#include "lists/merged_frames.h"

MergedFrames MergedFramesOf(const ListPane& list, int count)
{
    MergedFrames frames;
    if (count <= 0) return frames;
    int seen = 0;
    for (int i = 0; i < list.count(); ++i) {
        if (!list.isActive(i)) continue;
        if (seen == 0) frames.first = list.entry(i).fileName;
        if (++seen == count) {
            frames.last = list.entry(i).fileName;
            frames.count = count;
            return frames;
        }
    }
    // Fewer than count active entries: a first name already noted is dropped.
    return {};
}
