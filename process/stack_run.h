#pragma once

#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"

// What a run did, for the caller's report and the console tool's exit status.
struct RunReport {
    int errors = 0; // entries that could not be read or merged
    int unwritten = 0; // steps or outputs that could not be written
    bool stopped = false; // ended by a stop request
    bool resultSaveChosen = false; // the final "Save Result as..." dialog was confirmed
    bool resultWritten = false; // ... and the file was written
    bool refused = false; // another run was in progress: nothing was done
};

// Walks the left list top to bottom and folds every ticked, enabled entry into the result
// buffer with the kernel. Accumulate mode seeds the buffer with the first readable entry;
// transform mode passes every entry, the first included, to the kernel. With saveSteps the
// buffer is written after every merged frame (and the seed). Ends with the save dialog (plain
// runs) and the report box.
RunReport StackRun(MainState& state, RunHost& host, bool saveSteps, MergeKernel kernel,
    KernelParams* params, bool accumulate);

// "Save Result as...": asks a name through the shared save dialog and writes the result buffer.
// A name that cannot be written is reported in a message box and not added to the right list.
struct SaveResultOutcome {
    bool chosen = false;
    bool written = false;
};
SaveResultOutcome SaveResultAs(MainState& state, RunHost& host);

// The threshold prompt; false on Cancel (T kept).
bool AskThreshold(MainState& state, RunHost& host);

// "Clear Result": the result buffer becomes 1 x 1 black and the count 0.
void ClearResult(MainState& state, RunHost& host);

// Folds the named frames into result again from the files, first to last (the first seeds
// it); used when a run that merged ahead must return to an earlier point.
void RebuildResult(
    ImageBuffer& result, const QStringList& frames, MergeKernel kernel, KernelContext* context);

// The text of the end-of-run report box.
QString RunReportText(int errors, int unwritten);

// "%d picture(s) could not be written", the line that reports outputs lost to write failures.
QString UnwrittenText(int unwritten);
