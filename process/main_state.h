#pragma once

#include "core/image_buffer.h"
#include "lists/list_pane.h"
#include "lists/twin_lists.h"
#include "process/run_host.h"
#include "process/run_progress.h"
#include "process/source_map.h"

#include <QString>

// How saved steps are named: "%s%4.4d%s" style patterns filled with base name, number and
// extension.
struct StepNaming {
    QString baseName; // folder and base name, without extension and trailing digits
    QString extension; // dot included; empty means ".JPG"
    int number = 0; // the number of the next step
    bool usesNumberFormat = true;
    QString numberFormat = QStringLiteral("%s%4.4d%s");
    bool adaptsNumberFormat = true; // widen the digits to the left list's count
};

// The main window's state that runs read and change. One plain record, owned by the window
// (or by the console tool, or by a test), handed to every run.
//
// Glossary, design name -> code name:
//   TFormMain -> MainWindow          Fprocessbmp -> result        Fnprocess -> mergedCount
//   FProcessChanged -> resultChanged FShowProcess -> viewFollowsRun
//   Fgstop -> pauseRequested         FabortProcess -> stopRequested
//   Fautosave (TAutoSaveInfo) -> stepNaming (StepNaming): autoFilename -> baseName,
//     autoFileExt -> extension, currentnum -> number, numisformat -> usesNumberFormat,
//     stnumformat -> numberFormat, autonumformat -> adaptsNumberFormat
//   Fstartnumber -> startNumber      Fforcestartnum -> forcesStartNumber
//   FposX, FposY, Fposval -> pickedX, pickedY, pickedLevel
//   ListBox1, ListBox2 -> left, right   FcurrentListBox -> lists.currentSide
//   FcurrentCaption -> lists.currentCaption
//   TFormVirtualShellExplorer -> ShellBrowser   TFormNumFormat -> NumberFormatWindow
//   TFormProcess -> StartNumberWindow           TFormPixValue -> PixelGridWindow
//   TFormSample -> SampleWindow   TFormFactor -> BatchWindow   TFormRGBAlign -> RgbAlignWindow
//   TFormSearch -> SearchWindow   TFormCreateImg -> InfoImageWindow
//   TLngForm -> TranslationWindow TFormEdit -> LanguageFileEditor TFormAbout -> HelpWindow
//   DoShowPicture -> MainWindow::showEntry      ShowStatus -> RunHost::showStatus
// Each window lives in the file named after its class: BatchWindow in process/ui/batch_window,
// MainWindow in app/main_window (its menus in app/main_window_menus), and so on.
// Window and control names keep the design's spelling as objectName strings.
struct MainState {
    ImageBuffer result; // always a picture: 1 x 1 black when reset
    // Where each pixel of the result came from, for the maxima run from the window while
    // keepsSourceMap is on (empty otherwise: its count is 0).
    SourceRecord sources;
    bool keepsSourceMap = true;
    int mergedCount = 0;
    bool resultChanged = false; // not saved since it last changed
    bool viewFollowsRun = true;
    bool pauseRequested = false;
    bool stopRequested = false;
    int threshold = 0;

    StepNaming stepNaming;
    // Digit count held by the number format window: the wrap limit of step numbers.
    int numFormatDigits = 6;
    bool numFormatAutoAdapt = true;
    int startNumber = 0;
    bool forcesStartNumber = false;

    // The two panes and which one is current.
    TwinLists lists;
    ListPane& left = lists.left;
    ListPane& right = lists.right;

    int pickedX = -1;
    int pickedY = -1;
    int pickedLevel = -1;

    SaveDialogState saveDialog;

    // True while a run uses this state: a second run must not start.
    bool runActive = false;
    // The runs' clock: stands still while a pause question is open (time and rate of a run).
    RunClock runClock;

    MainState() { ResetPicture(result); }
    MainState(const MainState&) = delete;
    MainState& operator=(const MainState&) = delete;
};
