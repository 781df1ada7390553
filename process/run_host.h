#pragma once

#include "core/picture_names.h"
#include "lists/list_host.h"

#include <QSize>
#include <QString>

class ImageBuffer;
class ListPane;

// The answers of the five-button overwrite question.
enum class OverwriteAnswer { Yes, No, Cancel, NoToAll, YesToAll };

// What a picture save dialog names. Each kind proposes its own next name in its own folder, so
// the dialog of one output never offers the file another output wrote last.
enum class SaveOutput { Result, Steps, Batch, Alignment, MovingMax, SearchOutput, Mask };

// A picture save dialog: it keeps its name and filter index from one use to the next. fileName
// is the command's proposal on the way in, the chosen name on the way out.
struct SaveDialogState {
    QString fileName;
    int filterIndex = kJpegFilterIndex; // JPEG Files
    SaveOutput kind = SaveOutput::Result;
};

// "name could not be written: reason".
inline QString UnwrittenLine(const QString& name, const QString& reason)
{
    return QStringLiteral("%1 could not be written: %2").arg(name, reason);
}

// A run's only door to a person, on top of what the list commands need (questions, boxes,
// pending input, repainting a pane, status texts). The desktop answers with real dialogs, the
// console tool from its flags and the terminal, tests from a script. Every call comes from the
// thread that runs the command.
class RunHost : public ListHost {
public:
    // Status panels 0 and 2 and the status font (black regular when ok, red italic otherwise).
    virtual void showStatus(int index, const QString& text, const ListPane& list, bool ok) = 0;
    // Puts a copy of the picture (or a blank one when null) into the view.
    virtual void showBitmap(const ImageBuffer* picture) = 0;

    virtual OverwriteAnswer askOverwrite(const QString& text) = 0;
    // The picture save dialog with the given filter and default extension. On OK, returns true
    // with the chosen name and filter index in dialog.
    virtual bool askSaveName(
        SaveDialogState& dialog, const QString& filter, const QString& defaultExtension)
        = 0;
    // An input box pre-filled with value; true on OK with the entered text in value.
    virtual bool askText(const QString& caption, const QString& prompt, QString& value) = 0;

    // A file of the run (a step, the result) could not be written, for the system's reason: the
    // window shows it in status panel 3, the console on standard error.
    virtual void showUnwritten(const QString& name, const QString& reason)
    {
        setStatusText(3, UnwrittenLine(name, reason));
    }

    // Whether a plain run may merge frames ahead of the entry it shows (the result buffer then
    // holds later frames until the run ends). Hosts that draw the result during a run say no.
    virtual bool allowsMergeAhead() const { return false; }

    // Whether the result of a stopped run is used afterwards (shown, saved on request). A run
    // that merged ahead must read frames again to give back exactly the frames merged before
    // the stop; a host that drops it (the console, which ends there) is spared that.
    virtual bool keepsResultAfterStop() const { return true; }

    // The size of the scaled picture of a width x height result that the host draws while a
    // run that merges ahead goes on (what its screen needs, at most the picture's size); empty
    // when it draws none: the run then shows the whole buffer after every frame.
    virtual QSize previewSize(int /*width*/, int /*height*/) const { return {}; }
    // Draws the scaled picture of a width x height result, as it was after the frame just
    // reported. The picture may be taken (swapped out) by the host.
    virtual void showPreview(ImageBuffer& /*scaled*/, int /*width*/, int /*height*/) { }
    // The run shows no more previews: the host drops the last one. Returns whether it was
    // being drawn (the run then shows the whole result in its place).
    virtual bool endPreview() { return false; }
};

// The text of status panel 0 for showStatus, and whether the status font is the failure one.
struct StatusPanel0 {
    QString text;
    bool failure = false;
};
StatusPanel0 StatusPanel0For(int index, int entryCount, bool ok);
