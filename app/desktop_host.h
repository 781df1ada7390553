#pragma once

#include "process/run_host.h"

class MainWindow;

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
    OverwriteAnswer askOverwrite(const QString& text) override;
    bool askSaveName(
        SaveDialogState& dialog, const QString& filter, const QString& defaultExtension) override;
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

private:
    MainWindow& m_form;
};

// A filter string of the form "Name|*.A;*.B|Other|*.C" as Qt name filters
// ("Name (*.A *.a *.B *.b)"); patterns match in either case.
QStringList QtNameFilters(const QString& filter);
