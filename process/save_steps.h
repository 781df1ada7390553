#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_names.h"
#include "process/main_state.h"
#include "process/run_host.h"

#include <QByteArray>

// The number of characters of an integer written in decimal, minus sign included.
int DigitCount(long long value);

// "%s%N.Nd%s" for N digits (widened to minimumDigits when widen is set and that is larger);
// "%s%d%s" for 0 digits and "%s%4.4d%s" below 0.
QString BuildNumberFormat(int digits, int minimumDigits, bool widen);

// The digit count written in a number pattern ("%s%4.4d%s" gives 4, "%s%d%s" 0).
int DigitsInFormat(const QString& pattern);

// Fills a number pattern of the form built above with base name, number and extension.
QString FormatStepName(
    const QString& pattern, const QString& base, long long number, const QString& extension);

// The name of step n; numbers outside 1..10^P - 1 restart the count at 1 (number := 1).
QString NextStepName(MainState& state, int n);

class StepWriter;

// What the steps of a run are saved as, worked out once per run from the step naming as it
// stands: the extension every step name ends with (see NextStepName) and the encoder it picks.
struct StepsTarget {
    QString extension;
    SaveKind kind = SaveKind::Jpeg;
};
StepsTarget StepsTargetOf(const MainState& state);

// Queued: handed to a StepWriter whose outcome comes later (SettleSteps, FinishSteps).
enum class StepResult { Written, NotWritten, Refused, Queued };

// Writes one step under the next number, asking before replacing a file unless the answer is
// already Yes to all or No to all. A refusal sets stopRequested. A written step is appended to
// the right list; resultChanged := not written; the number advances whether or not it was.
StepResult SaveStep(
    MainState& state, RunHost& host, const ImageBuffer& buffer, OverwriteAnswer& answer);

// The same, with the encoding and writing left to writer's threads: the question (when one is
// needed) is asked here, at the step's turn, and the step is handed over under its name with
// the run's target (StepsTargetOf at the run's start). The steps written so far are settled as
// SettleSteps does. A name still being written by an earlier step of the run (the numbering
// wrapped round) is waited for before it is looked at.
StepResult SaveStep(MainState& state, RunHost& host, const ImageBuffer& buffer,
    OverwriteAnswer& answer, StepWriter& writer, const StepsTarget& target);

// The same for a step the run has already encoded as a JPEG (a target of another kind is not
// written this way): encoded is the encoding's outcome, bytes the file.
StepResult SaveEncodedStep(MainState& state, RunHost& host, QByteArray bytes,
    const IoStatus& encoded, OverwriteAnswer& answer, StepWriter& writer,
    const StepsTarget& target);

// Takes the outcomes of the steps written so far (every step handed over with wait), in order:
// the written names are appended to the right list, and resultChanged := not written after the
// latest step handed over (unless the result changed since: StepWriter::resultChanged).
void SettleSteps(MainState& state, RunHost& host, StepWriter& writer, bool wait);

// Waits for every step handed over, settles them, and returns how many could not be written.
int FinishSteps(MainState& state, RunHost& host, StepWriter& writer);

// The first name of a numbered sequence (saved steps, the moving maximum's outputs): proposes
// the next step name (the default output name when there is none yet) and asks it through the
// save dialog, or takes givenName as the dialog's answer. The name is in state.saveDialog.
// False when the dialog is cancelled.
bool AskFirstName(MainState& state, RunHost& host, const QString& givenName);

// The "and Save steps" dialog: asks the first name (or takes givenName as the dialog's
// answer) and sets the step naming from it. False when the dialog is cancelled.
bool ChooseStepNames(MainState& state, RunHost& host, const QString& givenName);

// Reads the start number from a chosen name's trailing digits; false (state unchanged) when
// the digits do not fit a signed 32-bit integer.
struct StepNameParts {
    QString base; // folder and base name without extension and trailing digits
    int number = 0; // 0 when there are no trailing digits
    bool hasDigits = false;
    bool valid = true;
};
StepNameParts SplitStepName(const QString& nameWithoutExtension);
