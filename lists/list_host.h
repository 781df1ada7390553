#pragma once

#include <QString>

class ListPane;
struct TwinLists;

// What the list commands need from the person and the window: questions, boxes, showing an
// entry, repainting, letting pending input run. The desktop answers with real dialogs and
// widgets, the console from its flags, tests from a script.
class ListHost {
public:
    virtual ~ListHost() = default;

    // A Yes/No question; true is Yes. Windows kept on top are lowered while it shows.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    // A box with an OK button.
    virtual void showMessage(const QString& caption, const QString& text) = 0;
    // Whether the main window is the active window ("Clear all...", "Clear Selection..." and the
    // picture test do nothing while another window of the program is in front).
    virtual bool isMainWindowActive() { return true; }
    // Lets pending user input run; its handlers may set the stop flags.
    virtual void processPendingInput() { }
    // Shows an entry of a pane (index -1: the empty-list state).
    virtual void showPicture(ListPane& pane, int index)
    {
        (void)pane;
        (void)index;
    }
    // Makes the view picture blank (1 x 1 black).
    virtual void resetPicture() { }
    // The pane's entries changed: repaint it (bulk commands call this once, when done).
    virtual void paneChanged(const ListPane& pane) { (void)pane; }
    // The current list changed: panel colours, focus buttons, menu captions.
    virtual void currentListChanged(const TwinLists& lists) { (void)lists; }
    virtual void setBusy(bool busy) { (void)busy; }
    // Progress of a command over a list: position reached and number of entries (the window's
    // progress bar, the console's bar).
    virtual void runProgress(int position, int count)
    {
        (void)position;
        (void)count;
    }
    virtual void setStatusText(int panel, const QString& text)
    {
        (void)panel;
        (void)text;
    }
};

// Answers every question with Yes and shows nothing: for the console tool and batch use.
class SilentListHost : public ListHost {
public:
    bool askYesNo(const QString&, const QString&) override { return true; }
    void showMessage(const QString&, const QString&) override { }
};
