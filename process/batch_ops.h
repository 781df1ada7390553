#pragma once

#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"
#include "process/stack_run.h"

#include <QString>

#include <optional>

// The seven batch operations, in the order of the function box and of the menu's Tag.
enum class BatchOperation { Subtract, Add, Divide, Multiply, Square, Cube, Power };
inline constexpr int kBatchOperationCount = 7;

struct BatchOperationInfo {
    const char* boxEntry; // the function box's text
    const char* menuEntry; // the Process menu's text
    MergeKernel kernel; // ApplyPairTable bound to the pair function
    bool needsReference; // FFlatNeeded
    int factorMax; // the factor range is 1 .. factorMax
};
const BatchOperationInfo& BatchOperationFor(BatchOperation op);

// The default factor of Power for the power read from the last power mask: 128 shifted left by
// 7 bits (round(power) - 2) times when that count is positive, else 128, in 32-bit arithmetic
// (so powers of 6 and more give 0). Rounding takes halves to even.
int PowerDefaultFactor(double power);
// The default factor of an operation (Power's from the power given).
int DefaultFactor(BatchOperation op, double power = 0.0);
// A factor held within the operation's range, as the factor scroll bar holds it.
int FactorPosition(BatchOperation op, long long factor);
// The offset held within -255 .. 255.
int OffsetPosition(long long offset);

// What the Batch Operations window hands to an operation.
struct BatchInputs {
    BatchOperation op = BatchOperation::Subtract;
    QString flatFilename; // FFlatFilename: the reference file
    int factor = 1; // the scroll bar position
    int offset = 0;
};

enum class BatchOutcome {
    Done, // the preview or the run took place
    FlatFileNeeded, // "Flat File needed" was shown
    ReferenceUnreadable, // the reference could not be read: nothing ran (no message)
    Cancelled, // the first output name was not chosen
    Refused, // another run holds the state
};

struct BatchResult {
    BatchOutcome outcome = BatchOutcome::Done;
    std::optional<RunReport> report; // for "Apply to All"
};

// "Processed Image" (preview, applyToAll false) and "Apply to All": checks the reference file,
// loads it (a 1 x 1 black reference for Square and Cube), and runs PreviewCurrent or
// SaveStepsRun in transform mode with the operation's kernel. outputName, when set, answers
// the first output name's dialog.
BatchResult RunBatchOperation(MainState& state, RunHost& host, const BatchInputs& inputs,
    bool applyToAll, const QString& outputName = {});

// What the batch operations and the RGB alignment share once their kernel and record are
// ready: PreviewCurrent with them, or SaveStepsRun in transform mode.
BatchResult RunPreviewOrAll(MainState& state, RunHost& host, RunOptions options, bool applyToAll,
    const QString& outputName = {});

// Applies one kernel to the current entry of the left list (the first when none is current):
// the entry is read once, the result buffer starts as a copy of it, and the kernel turns the
// frame into the result. Success ticks and enables the entry; a kernel failure resets the
// result buffer and marks the entry failed with the kernel's reason; an entry that cannot be
// read changes nothing (the result buffer keeps its picture). Returns whether the kernel
// succeeded.
bool PreviewCurrent(MainState& state, RunHost& host, MergeKernel kernel, KernelParams& params);
