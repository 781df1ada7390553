#pragma once

#include "app/app_settings.h"
#include "core/picture_names.h"
#include "process/run_host.h"

class MainWindow;
class QWidget;

// The desktop's door for runs and list commands: questions are real Qt dialogs, showing goes
// to the main window's view and status bar, pending input is Qt's event processing.
class DesktopHost : public RunHost {
public:
    explicit DesktopHost(MainWindow& form)
        : m_form(form)
    {
    }

    void showStatus(int index, const QString& text, const ListPane& list, bool ok) override;
    void showBitmap(const ImageBuffer* picture) override;
    // The view draws a run's result through scaled pictures while the run goes on.
    bool allowsMergeAhead() const override { return true; }
    QSize previewSize(int width, int height) const override;
    void showPreview(ImageBuffer& scaled, int width, int height) override;
    bool endPreview() override;
    OverwriteAnswer askOverwrite(const QString& text) override;
    // The picture save dialog of dialog.kind, in that kind's last folder. It proposes the name
    // last chosen for that kind; before any, "process.jpg" for the result and the command's
    // proposal for the others (also for saved steps when a starting number is forced). For the
    // numbered outputs, a name that exists moves on to the first number that does not. An
    // existing file is replaced only after the dialog's overwrite question. A name typed without
    // extension comes back without one: the caller completes it from the chosen type.
    bool askSaveName(
        SaveDialogState& dialog, const QString& filter, const QString& defaultExtension) override;
    // The list-file save dialog, sharing the picture dialog's folder and last name: it proposes
    // the held name when that is a list name, else the held folder with the last list name
    // chosen ("processlist.txt" before any), and asks before replacing a file. A name typed
    // without extension takes the chosen type's (".txt" for "*.*"). On OK the chosen name is
    // held in dialog; its filter index, a picture type, stays.
    bool askListSaveName(SaveDialogState& dialog, const QString& filter);
    // The save dialog of a night's product (a video, a keogram) with the filter, proposing
    // proposed in the output folder; asks before replacing a file. True with the name chosen.
    bool askProductName(const QString& filter, const QString& proposed, QString& chosen);
    bool askText(const QString& caption, const QString& prompt, QString& value) override;

    bool askYesNo(const QString& caption, const QString& text) override;
    void showMessage(const QString& caption, const QString& text) override;
    bool isMainWindowActive() override;
    void processPendingInput() override;
    void showPicture(ListPane& pane, int index) override;
    void resetPicture() override;
    void paneChanged(const ListPane& pane) override;
    void currentListChanged(const TwinLists& lists) override;
    void setBusy(bool busy) override;
    void setStatusText(int panel, const QString& text) override;
    // The progress bar of the main window's status bar.
    void runProgress(int position, int count) override;

private:
    // The shared save dialog proposing name; true on OK with the chosen name and filter index.
    // A name without a folder opens in the kind's folder, which remembers the chosen one.
    bool runSaveDialog(DialogKind kind, const QString& filter, const QString& proposed,
        int filterIndex, QString& chosen, int& chosenFilter);

    // The window of the running command (DialogParent).
    QWidget* dialogParent() const;

    MainWindow& m_form;
    QString m_lastSaved[int(SaveOutput::Mask) + 1]; // the last name chosen, per kind
    QString m_lastListName;
};

// The window a box or dialog belongs to: asker when it is shown (a tool window, which stays on
// top of the main window), else the active window, else fallback. A box parented to it opens
// above it.
QWidget* DialogParent(QWidget* asker, QWidget* fallback);

// A numbered picture name (digits before the extension) that does not exist: name itself when
// it does not exist or has no number, else the first later number of the same width that is
// free. A relative name is looked up in folder.
QString FreeNumberedName(const QString& name, const QString& folder);

// The first output of a numbered run that always counts from 1: base0001.ext for the name's
// base (the name without extension and trailing digits).
QString FirstOutputName(const QString& name);
// name when its first output does not exist, else base2_0001.ext, base3_0001.ext... (the
// first whose own first output is free). A relative name is looked up in folder.
QString FreeFirstOutputName(const QString& name, const QString& folder);
