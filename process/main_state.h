#pragma once

#include "core/image_buffer.h"
#include "lists/list_pane.h"
#include "lists/twin_lists.h"
#include "process/run_host.h"

#include <QString>

#include <memory>

// Naming state of saved steps.
struct TAutoSaveInfo {
    QString autoFilename; // folder and base name, without extension and trailing digits
    QString autoFileExt; // dot included; empty means ".JPG"
    int currentnum = 0;
    bool numisformat = true;
    QString stnumformat = QStringLiteral("%s%4.4d%s");
    bool autonumformat = true;
};

// The main window's state that runs read and change. One plain record, owned by the window
// (or by the console tool, or by a test), handed to every run.
struct MainState {
    std::unique_ptr<ImageBuffer> Fprocessbmp = std::make_unique<ImageBuffer>();
    int Fnprocess = 0;
    bool FProcessChanged = false;
    bool Fbufferprocess = true;
    bool FShowProcess = true;
    bool Fgstop = false;
    bool FabortProcess = false;
    int threshold = 0;

    TAutoSaveInfo Fautosave;
    // Digit count held by the number format window: the wrap limit of step numbers.
    int numFormatDigits = 6;
    bool numFormatAutoAdapt = true;
    int Fstartnumber = 0;
    bool Fforcestartnum = false;

    // The two panes and which one is current; ListBox1 and ListBox2 name them as the window does.
    TwinLists lists;
    ListPane& ListBox1 = lists.ListBox1;
    ListPane& ListBox2 = lists.ListBox2;

    int FposX = -1;
    int FposY = -1;
    int Fposval = -1;

    SaveDialogState saveDialog;

    // True while a run uses this state: a second run must not start.
    bool runActive = false;

    MainState() { ResetPicture(*Fprocessbmp); }
    MainState(const MainState&) = delete;
    MainState& operator=(const MainState&) = delete;
};
