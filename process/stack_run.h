#pragma once

#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"
#include "process/run_report.h"
#include "process/source_map.h"
#include "process/video_writer.h"

#include <functional>
#include <optional>

#include <functional>

struct MergeRule;

// What a stacking run does: the rule and its record, whether it saves every step, and how it
// treats the first frame.
struct RunOptions {
    MergeKernel kernel = nullptr;
    // The merge rule of the kernel, when it is one of the stacking rules: a plain run may then
    // merge frames ahead in bands with its row rule.
    const MergeRule* rule = nullptr;
    KernelParams params; // handed to every kernel call
    bool savesSteps = false;
    SaveOutput outputKind = SaveOutput::Steps; // the save dialog that names the saved steps
    // Accumulate: the first readable frame seeds the result and is not merged again.
    // Transform (false): every frame, the first included, goes through the kernel.
    bool accumulates = true;
    // When set, the name given instead of asking the save dialog: the result's at the end of a
    // plain run, the first step's for SaveStepsRun (as if the dialog had been confirmed).
    QString outputName;
    // When set, called with every frame right after it is read (the seed's too) and before it
    // is merged, with the entry's position: it may change the frame's pixels (streaks taken
    // out). It runs on the threads that decode the frames, several at once, so it must allow
    // that. Such a run reads every frame whole (merging ahead, each worker holds one).
    std::function<void(int position, ImageBuffer& frame)> frameFilter;
    // When set, the same for a change that keeps to the rows it is given (streaks taken out):
    // called with the entry's position, the first row, the rows and the frame's width, and the
    // pixels (width x 4 bytes a row, contiguous), before frameFilter. Unlike frameFilter, it
    // leaves a plain run reading its frames band by band.
    std::function<void(int position, int firstRow, int rows, int width, std::uint8_t* pixels)>
        bandFilter;
    // Saved-steps runs: every step also becomes a frame of this H.264 video (empty: none),
    // encoded on the video writer's threads as the run goes. The video replaces a file of that
    // name only when the run ends unstopped; a stop or a failure leaves an older one whole.
    QString stepsVideoName;
    VideoSettings stepsVideoSettings;
    // Saved-steps runs: whether the steps are also written as pictures (false: into the video
    // alone; the run is a saved-steps run all the same, each step the result so far).
    bool writesStepPictures = true;
    // When set, for max, maxlum and maxthreshold: the run keeps, for every pixel of the result,
    // which merged frame set it, and the frames merged in merge order (see SourceRecord).
    SourceRecord* sources = nullptr;
    // When set, called once the frames are merged, unless the run was stopped or merged
    // nothing, with the result buffer, which it may change (gaps filled); a run with it encodes
    // the result only afterwards. When the result is then saved as a JPEG, jpeg is given: the
    // hook may leave the result's JPEG in it (EncodeJpeg's bytes, made as it changes the rows),
    // which the save writes instead of encoding the result again. When it returns false the
    // result is not saved (the caller says why).
    std::function<bool(ImageBuffer& result, QByteArray* jpeg)> finishResult;
    // When set, called once the frames are merged (the sources final too), before the result
    // is saved: what a caller writes beside the result can be made meanwhile.
    std::function<void()> merged;
    // When set, called as soon as the source map and its list are final, which a band merge
    // knows before the result is encoded; merged follows in any case.
    std::function<void()> sourcesFinal;

    // A plain stacking run with one of the merge rules.
    static RunOptions forRule(const MergeRule& rule);
};

// Walks the left list top to bottom and folds every ticked, enabled entry into the result
// buffer with the kernel. A frame that cannot be read or merged is counted and marked; the
// result keeps every good frame. Accumulate mode seeds the buffer with the first readable entry;
// transform mode passes every entry, the first included, to the kernel. With saveSteps the
// buffer is written after every merged frame (and the seed). Ends with the save dialog (plain
// runs that merged something and were not stopped) and the report box (StackReportText).
// A failed entry is marked with its reason (the loader's, or the kernel's: "6000 x 4000, the
// result is 4000 x 3000"), which status panel 3 shows as "NAME: reason".
RunReport StackRun(MainState& state, RunHost& host, RunOptions options);

// The "and Save steps" run: asks the first name (or takes options.outputName as the dialog's
// answer), then runs StackRun saving every step. Nothing when the dialog is cancelled.
std::optional<RunReport> SaveStepsRun(MainState& state, RunHost& host, RunOptions options);

// The report box of a stacking run: the error count and unwritten pictures, whether it was
// stopped (and after how many frames) or merged nothing (NothingTickedText when nothing was
// ticked), then the frames merged and the time.
// Runs that do not stack (transform mode) report the counts alone.
QString StackReportText(const RunReport& report, bool stacks);
QString NothingToSaveText();
// The report's line for a run whose list has no ticked entry, saying how to tick them.
QString NothingTickedText();

// Whether the result buffer holds a picture: something was merged, or it is not the reset
// 1 x 1 black buffer.
bool HasResult(const MainState& state);

// "Save Result as...": with no result (HasResult), says there is nothing to save and writes
// nothing. Otherwise asks a name through the shared save dialog (or takes name, when given,
// as the dialog's answer) and writes the result buffer. A name that cannot be written is
// reported in a message box and not added to the right list.
struct SaveResultOutcome {
    bool chosen = false;
    bool written = false;
};
SaveResultOutcome SaveResultAs(MainState& state, RunHost& host, const QString& name = {});

// The threshold prompt; false on Cancel (T kept).
bool AskThreshold(MainState& state, RunHost& host);

// "Clear Result": the result buffer becomes 1 x 1 black and the count 0.
void ClearResult(MainState& state, RunHost& host);

// A frame RebuildResult could not fold in again: its position in the names given, and why.
struct LeftOutFrame {
    int index;
    QString reason;
};

// Folds the named frames into result again from the files, first to last (the first that reads
// seeds it); used when a run that merged ahead must return to an earlier point. A frame that no
// longer reads or merges (changed since it was merged) is left out and returned; when none is
// left, the result is reset. With intoResult, result already holds the picture the frames are
// folded into (a picture kept at an earlier frame), and is never reset. filter, when set, changes
// each frame once read (its index in frames given), on the decoding threads.
std::vector<LeftOutFrame> RebuildResult(ImageBuffer& result, const QStringList& frames,
    MergeKernel kernel, KernelContext* context, bool intoResult = false,
    const std::function<void(int index, ImageBuffer& frame)>& filter = {});

// The text of the end-of-run report box.
QString RunReportText(int errors, int unwritten);

// "%d picture(s) could not be written", the line that reports outputs lost to write failures.
QString UnwrittenText(int unwritten);
