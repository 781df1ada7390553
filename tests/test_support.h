#pragma once

#include "core/image_buffer.h"
#include "lists/list_pane.h"
#include "process/run_host.h"
#include "process/stack_run.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

// A picture made of (r, g, b) triples, row by row.
struct Rgb {
    int r, g, b;
};
ImageBuffer MakePicture(int width, int height, std::initializer_list<Rgb> pixels);
ImageBuffer UniformPicture(int width, int height, Rgb colour);
Rgb PixelAt(const ImageBuffer& picture, int x, int y);
bool SamePixels(const ImageBuffer& a, const ImageBuffer& b);

// A file's bytes (empty when it cannot be read), and a file made of bytes (false on failure).
QByteArray FileBytes(const QString& path);
bool WriteFileBytes(const QString& path, const QByteArray& bytes);

// The one test host of runs and list commands: answers from a script and records what was
// asked and shown.
class ScriptedHost : public RunHost {
public:
    QStringList saveNames; // handed to the save dialogs in turn; empty means Cancel
    std::vector<int> saveFilterIndexes; // filter index chosen with each name (else unchanged)
    std::vector<OverwriteAnswer> overwriteAnswers; // default No when exhausted
    std::vector<bool> yesNoAnswers; // default Yes (stop), unless onUnscriptedQuestion is set
    // Called with the text of a Yes/No question beyond yesNoAnswers, which is then answered No.
    std::function<void(const QString&)> onUnscriptedQuestion;
    bool active = true; // what isMainWindowActive answers
    QString textAnswer;
    bool textCancel = false;

    // Sets pauseRequested after the given number of processPendingInput calls (-1: never).
    int pauseAfterInputs = -1;
    bool* pauseFlag = nullptr;
    bool* abortFlag = nullptr;
    bool abortToo = false;

    QStringList messages; // "caption|text"
    QStringList questions; // "caption|text" of Yes/No questions, the overwrite and save asks
    QStringList statuses; // "panel0|panel2|ok"
    std::vector<std::pair<int, QString>> statusTexts; // every setStatusText: panel, text
    std::vector<std::pair<const ListPane*, int>> shown; // showPicture: pane, index
    int pictureShows = 0;
    int inputs = 0;
    int resets = 0;
    int currentChanges = 0;

    void showStatus(int index, const QString& text, const ListPane& list, bool ok) override;
    void showBitmap(const ImageBuffer*) override { ++pictureShows; }
    void setStatusText(int panel, const QString& text) override;
    void processPendingInput() override;
    bool askYesNo(const QString& caption, const QString& text) override;
    OverwriteAnswer askOverwrite(const QString& text) override;
    void showMessage(const QString& caption, const QString& text) override;
    bool askSaveName(
        SaveDialogState& dialog, const QString& filter, const QString& defaultExtension) override;
    bool askText(const QString& caption, const QString& prompt, QString& value) override;
    bool isMainWindowActive() override { return active; }
    void showPicture(ListPane& pane, int index) override { shown.emplace_back(&pane, index); }
    void resetPicture() override { ++resets; }
    void currentListChanged(const TwinLists&) override { ++currentChanges; }

    QStringList panel1;
    QStringList panel3; // the failed entries' "NAME: reason" lines among them

    bool mergeAhead = false;
    bool allowsMergeAhead() const override { return mergeAhead; }
    bool keepsResult = true;
    bool keepsResultAfterStop() const override { return keepsResult; }
    // Called from processPendingInput with the number of calls so far.
    std::function<void(int)> onInput;
};

// The options of a run of the kernel: with its merge rule's row rule when it is one of the
// stacking rules, the given record and mode.
RunOptions OptionsFor(MergeKernel kernel, const KernelParams& params = {}, bool accumulates = true);

// A run's report box text without its last line, the frames merged and the time taken; a list
// of them alike.
QString WithoutRunTime(const QString& message);
QStringList WithoutRunTime(const QStringList& messages);

// A small PNG whose header declares width x height; the pixel data is the start of a zlib
// stream and nothing more.
QByteArray PngDeclaring(quint32 width, quint32 height);

// Writes pictures into a temporary folder and returns their names.
QString WritePng(const QTemporaryDir& dir, const QString& name, const ImageBuffer& picture);
