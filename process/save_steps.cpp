/*
 * Names the numbered step pictures of a run and passes them to a StepWriter, then takes in what
 * became of them. ChooseStepNames splits the first chosen name into base, number and extension,
 * which NextStepName puts together again for each step. SaveStep and SaveEncodedStep share
 * saveStep, which settles the overwrite question, hands the picture over and moves the number on.
 * Outcomes arrive later through SettleSteps, so a run must end with FinishSteps to learn of the
 * last ones. The naming fields, the stop request and the unsaved mark all live in MainState.
 */
#include "process/save_steps.h"

#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/merged_frames.h"
#include "process/run_support.h"
#include "process/step_writer.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <limits>

int DigitCount(long long value)
{
    return int(QString::number(value).size());
}

// Three digits give "%s%3.3d%s": in the template the first % of "%%1" is literal, and both %1
// markers take the digit count. Zero gives a plain number, and a negative count the four-digit
// form. With widen, the count is first raised to minimumDigits.
QString BuildNumberFormat(int digits, int minimumDigits, bool widen)
{
    if (widen && minimumDigits > digits) digits = minimumDigits;
    if (digits > 0) return QStringLiteral("%s%%1.%1d%s").arg(digits);
    if (digits == 0) return QStringLiteral("%s%d%s");
    return QStringLiteral("%s%4.4d%s");
}

// Reads the first run of digits and minus signs as the width: "%04d" gives 4, "%4.4d" also 4
// because the point ends the run, and "%d" gives 0. A run that is no int, such as "3-4", gives 6.
int DigitsInFormat(const QString& pattern)
{
    const qsizetype end = pattern.size() - 1; // the last character never takes part
    const auto isPart = [](QChar c) { return c == u'-' || c.isDigit(); };
    qsizetype start = 0;
    while (start < end && !isPart(pattern[start]))
        ++start;
    qsizetype stop = start;
    while (stop < end && isPart(pattern[stop]))
        ++stop;
    if (stop == start) return 0;
    bool ok = false;
    const int value = pattern.mid(start, stop - start).toInt(&ok);
    return ok ? value : 6;
}

// With "%s%3.3d%s", base "img", number 7 and extension ".JPG" the result is "img007.JPG"; number
// 1234 gives "img1234.JPG", since width and precision are minimums for a number and never cut it.
QString FormatStepName(
    const QString& pattern, const QString& base, long long number, const QString& extension)
{
    // A small printf for the patterns the numbering builds: %s takes the texts in turn, %d
    // (with an optional width and precision) the number; nothing else is interpreted.
    QString out;
    int textArgument = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        if (pattern[j] == u'%') {
            out += u'%';
            i = j;
            continue;
        }
        bool leftAlign = false;
        bool zeroPad = false;
        while (j < pattern.size() && (pattern[j] == u'-' || pattern[j] == u'0')) {
            leftAlign = leftAlign || pattern[j] == u'-';
            zeroPad = zeroPad || pattern[j] == u'0';
            ++j;
        }
        int width = 0;
        // The cap at 1000, here and for the precision, keeps a long digit string from overflowing
        // the int or asking for a huge padding.
        while (j < pattern.size() && pattern[j].isDigit())
            width = std::min(width * 10 + pattern[j++].digitValue(), 1000);
        int precision = -1;
        if (j < pattern.size() && pattern[j] == u'.') {
            precision = 0;
            ++j;
            while (j < pattern.size() && pattern[j].isDigit())
                precision = std::min(precision * 10 + pattern[j++].digitValue(), 1000);
        }
        // The pattern ended inside a conversion: the unfinished piece is kept as plain text.
        if (j >= pattern.size()) {
            out += pattern.mid(i);
            break;
        }
        QString field;
        if (pattern[j] == u's') {
            // The first %s takes the base and any later one the extension, whatever stands between
            // them.
            field = textArgument++ == 0 ? base : extension;
            if (precision >= 0) field.truncate(precision);
        } else if (pattern[j] == u'd') {
            QString digits = QString::number(number < 0 ? -number : number);
            if (precision >= 0 && digits.size() < precision)
                digits = QString(precision - digits.size(), u'0') + digits;
            field = (number < 0 ? QStringLiteral("-") : QString()) + digits;
            // Zeros go in after the sign, so "%05d" turns -42 into "-0042". As in C's printf, a
            // precision or left alignment switches zero padding off.
            if (zeroPad && !leftAlign && precision < 0 && field.size() < width) {
                const qsizetype sign = number < 0 ? 1 : 0;
                field.insert(sign, QString(width - field.size(), u'0'));
            }
        } else {
            out += pattern.mid(i, j - i + 1);
            i = j;
            continue;
        }
        if (field.size() < width) {
            const QString pad(width - field.size(), u' ');
            field = leftAlign ? field + pad : pad + field;
        }
        out += field;
        i = j;
    }
    return out;
}

// Not a pure query: a number outside 1 to the digit limit also resets the stored one to 1. With
// numFormatDigits 4 the limit is 9999, so 10000 becomes 1.
QString NextStepName(MainState& state, int n)
{
    StepNaming& info = state.stepNaming;
    const QString base = info.baseName.isEmpty() ? QStringLiteral("process") : info.baseName;
    const QString ext = info.extension.isEmpty() ? QStringLiteral(".JPG") : info.extension;
    long long limit = 1;
    // Stops once past the int range, as n can never exceed that; a large digit setting therefore
    // cannot overflow limit.
    for (int i = 0; i < state.numFormatDigits && limit <= std::numeric_limits<int>::max(); ++i)
        limit *= 10;
    limit -= 1;
    if (n <= 0 || n > limit) {
        info.number = 1;
        n = 1;
    }
    // The width comes from the user's format and, when adapting, grows to suit the left list: 250
    // entries need at least 3 digits.
    const QString pattern = info.usesNumberFormat
        ? BuildNumberFormat(DigitsInFormat(info.numberFormat), DigitCount(state.left.count()),
            info.adaptsNumberFormat)
        : QStringLiteral("%s%d%s");
    return FormatStepName(pattern, base, n, ext);
}

// Runs on the command's thread, which is why the list and the host are touched here. Written steps
// join the right list, failed ones are only reported, and the pane is repainted once for the whole
// batch.
void SettleSteps(MainState& state, RunHost& host, StepWriter& writer, bool wait)
{
    bool listed = false;
    for (const StepWriter::Outcome& done : writer.takeFinished(wait)) {
        // A later step still on its way keeps the result counted as unsaved.
        if (done.serial == writer.resultSerial()) state.resultChanged = !done.status.ok;
        if (done.status.ok) {
            state.right.add(done.name);
            listed = true;
        } else {
            host.showUnwritten(done.name, done.status.message);
        }
    }
    if (listed) host.paneChanged(state.right);
}

int FinishSteps(MainState& state, RunHost& host, StepWriter& writer)
{
    SettleSteps(state, host, writer, true);
    return writer.failedCount();
}

namespace {

// The step's turn: its name, the question when the file exists, and the hand-over.
StepResult saveStep(MainState& state, RunHost& host, OverwriteAnswer& answer, StepWriter& writer,
    SaveKind kind, const std::function<void(const SaveTarget&, ExistingFile)>& handOver)
{
    QString name = NextStepName(state, state.stepNaming.number);
    // After the number wraps round, an earlier step of the same name may still be on its way.
    // Settling it first lets the existence check below see its file.
    if (writer.isPending(name)) SettleSteps(state, host, writer, true);
    const bool exists = QFileInfo::exists(name);
    // answer belongs to the caller and lasts from step to step: the two "to all" answers silence
    // later questions, while Yes, No and Cancel hold for this file only.
    if (exists && answer != OverwriteAnswer::YesToAll && answer != OverwriteAnswer::NoToAll)
        answer = host.askOverwrite(FormatText(Str(StringKey::kstoverwrite), name));
    const bool write
        = !exists || answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll;
    // No, Cancel and NoToAll do the same here: they ask the run to stop, and the number does not
    // move on.
    if (!write) {
        state.stopRequested = true;
        writer.resultChanged(); // the result merged for this step stays unsaved
        return StepResult::Refused;
    }
    // A name that was free is taken only while it still is: a file another process writes
    // there meanwhile is kept and the step fails, as an existing file answered No would.
    const ExistingFile existing = exists || answer == OverwriteAnswer::YesToAll
        ? ExistingFile::Replace
        : ExistingFile::Keep;
    handOver({ name, kind }, existing);
    // Moves on even if the write fails later, so a failed step leaves a gap in the numbering.
    ++state.stepNaming.number;
    SettleSteps(state, host, writer, false);
    return StepResult::Queued;
}

} // namespace

StepResult SaveStep(MainState& state, RunHost& host, const ImageBuffer& buffer,
    OverwriteAnswer& answer, StepWriter& writer, const StepsTarget& target)
{
    // A step holds the frames merged up to it (the seed's step is written before it is
    // counted).
    const MergedFrames frames = MergedFramesOf(state.left, std::max(1, state.mergedCount));
    return saveStep(state, host, answer, writer, target.kind,
        [&](const SaveTarget& step, ExistingFile existing) {
            writer.add(buffer, step, existing, frames);
        });
}

StepResult SaveEncodedStep(MainState& state, RunHost& host, QByteArray bytes,
    const IoStatus& encoded, OverwriteAnswer& answer, StepWriter& writer, const StepsTarget& target)
{
    const MergedFrames frames = MergedFramesOf(state.left, std::max(1, state.mergedCount));
    return saveStep(state, host, answer, writer, target.kind,
        [&](const SaveTarget& step, ExistingFile existing) {
            // saveStep calls the hand-over at most once and before it returns, so the bytes can be
            // moved out and the captured references stay valid.
            writer.addEncoded(std::move(bytes), encoded, step, existing, frames);
        });
}

// Any base name would do for finding the kind, so a caller can fetch the target once and reuse it
// for as long as the extension stays the same.
StepsTarget StepsTargetOf(const MainState& state)
{
    // The kind follows the extension alone (see NextStepName).
    const QString& ext = state.stepNaming.extension;
    StepsTarget target;
    target.extension = ext.isEmpty() ? QStringLiteral(".JPG") : ext;
    target.kind = SaveTargetFor(
        QStringLiteral("process") + target.extension, QLatin1String(kDefaultOutputName), ext)
                      .kind;
    return target;
}

// The form for a single step: it waits for its own writer, so the outcome is Written or NotWritten
// instead of Queued.
StepResult SaveStep(
    MainState& state, RunHost& host, const ImageBuffer& buffer, OverwriteAnswer& answer)
{
    StepWriter writer(0);
    const StepResult result = SaveStep(state, host, buffer, answer, writer, StepsTargetOf(state));
    if (result == StepResult::Refused) return result;
    return FinishSteps(state, host, writer) == 0 ? StepResult::Written : StepResult::NotWritten;
}

// "img0042" gives base "img" and number 42; the leading zeros are dropped, and NextStepName pads
// afresh. Only digits at the very end count, so "a3b" has none.
StepNameParts SplitStepName(const QString& nameWithoutExtension)
{
    StepNameParts parts;
    qsizetype start = nameWithoutExtension.size();
    // isDigit also accepts digits of other scripts, which the number conversion below would not
    // read, hence the ASCII test.
    while (start > 0 && nameWithoutExtension[start - 1].isDigit()
        && nameWithoutExtension[start - 1].unicode() < 128)
        --start;
    parts.base = nameWithoutExtension.left(start);
    const QString digits = nameWithoutExtension.mid(start);
    parts.hasDigits = !digits.isEmpty();
    if (parts.hasDigits) {
        bool ok = false;
        const qlonglong value = digits.toLongLong(&ok);
        // More digits than a 32-bit number holds: the count starts at the largest one, which
        // the numbering then wraps round to 1 like any number past its digit limit.
        parts.valid = ok && value <= std::numeric_limits<int>::max();
        parts.number = parts.valid ? int(value) : std::numeric_limits<int>::max();
    }
    return parts;
}

// False means that nothing may be written: either the dialog was cancelled, which is silent, or
// the extension has no encoder, which is reported. A given name skips the dialog but not the
// extension check.
bool AskFirstName(MainState& state, RunHost& host, const QString& givenName)
{
    state.saveDialog.fileName = NextStepName(state, state.stepNaming.number);
    if (state.saveDialog.fileName.isEmpty())
        state.saveDialog.fileName = QLatin1String(kDefaultOutputName);
    if (!givenName.isEmpty())
        state.saveDialog.fileName = givenName;
    else if (!host.askSaveName(
                 state.saveDialog, QLatin1String(PictureSaveFilter), QStringLiteral("JPG")))
        return false;
    // A name that asks for a format no encoder writes is refused before anything is written.
    const QString extension = ExtensionOf(state.saveDialog.fileName);
    if (!extension.isEmpty() && !IsWritableExtension(extension)) {
        host.showUnwritten(state.saveDialog.fileName, UnwritableExtensionReason(extension));
        return false;
    }
    return true;
}

bool ChooseStepNames(MainState& state, RunHost& host, const QString& givenName)
{
    StepNaming& info = state.stepNaming;
    // Taken before the forced start number replaces it, because the test further down compares the
    // chosen number with the one from before.
    const int remembered = info.number;
    if (state.forcesStartNumber) info.number = state.startNumber;
    if (!AskFirstName(state, host, givenName)) return false;
    const QString filter = QLatin1String(PictureSaveFilter);
    const QString chosen = state.saveDialog.fileName;
    const StepNameParts parts = SplitStepName(WithoutExtension(chosen));
    // 0 lies outside the valid range, so NextStepName starts a name without digits at 1.
    info.number = parts.hasDigits ? parts.number : 0;
    // A forced start is used up once the chosen number differs from the remembered one: with 7
    // remembered and a start of 1, accepting the proposal clears the flag, while typing a name
    // that ends in 7 keeps it.
    if (info.number != remembered && state.forcesStartNumber) state.forcesStartNumber = false;
    info.baseName = parts.base;
    info.extension = ExtensionOf(chosen);
    if (info.extension.isEmpty())
        info.extension = ExtensionForFilter(filter, state.saveDialog.filterIndex);
    return true;
}
