#pragma once

#include "process/main_state.h"
#include "process/run_host.h"
#include "process/run_progress.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// The console tool's host: dialogs are answered from the command line, questions on the
// terminal when there is one, the report goes to standard output and a progress bar to
// standard error when that is a terminal.
class ConsoleHost : public RunHost {
public:
    enum class OverwritePolicy { Ask, YesToAll, No };

    explicit ConsoleHost(MainState& state);

    // Names handed to the save dialogs that do open (the search's output name), in order; a
    // dialog with none is cancelled. Runs take their output names as run options instead.
    void queueSaveName(const QString& name) { m_saveNames.append(name); }
    void setOverwritePolicy(OverwritePolicy policy) { m_overwrite = policy; }
    void setTextAnswer(const QString& text) { m_textAnswer = text; }

    void showStatus(int index, const QString& text, const ListPane& list, bool ok) override;
    void showBitmap(const ImageBuffer*) override { }
    void setStatusText(int, const QString&) override { }
    void processPendingInput() override;
    bool askYesNo(const QString& caption, const QString& text) override;
    OverwriteAnswer askOverwrite(const QString& text) override;
    void showMessage(const QString& caption, const QString& text) override;
    bool askSaveName(
        SaveDialogState& dialog, const QString& filter, const QString& defaultExtension) override;
    bool askText(const QString& caption, const QString& prompt, QString& value) override;
    void runProgress(int position, int count) override;
    void showUnwritten(const QString& name, const QString& reason) override;
    bool allowsMergeAhead() const override { return true; }
    // A stopped command writes nothing and ends.
    bool keepsResultAfterStop() const override { return false; }

    // Ends the progress line so that later output starts on a line of its own.
    void finishProgress();

    // Ctrl+C asks for a pause, as Esc does in the window.
    static void installInterruptHandler();
    // Gives Ctrl+C back its default action (ending the program) once the command's outcome is
    // being decided: an interrupt after the last look at it then still ends the program with a
    // failure instead of being lost.
    static void restoreDefaultInterrupt();
    // Whether the command was asked to stop and did not go on as if it had not been: the run
    // stopped, or a Ctrl+C came where no pause point looked at it (during the last frame,
    // during the save). A pause answered No on the terminal is not a stop.
    bool wasStopped() const;

private:
    QString askTerminal(const QString& question);

    MainState& m_state;
    QStringList m_saveNames;
    OverwritePolicy m_overwrite = OverwritePolicy::Ask;
    QString m_textAnswer;
    bool m_progressShown = false;
    bool m_stderrIsTerminal = false;
    bool m_stdinIsTerminal = false;
    QElapsedTimer m_clock;
    ProgressMeter m_meter;
    qint64 m_lastDraw = -1000;
};
