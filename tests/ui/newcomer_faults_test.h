#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// Faults a new user meets on the real window: files replaced through a save dialog, boxes
// hidden behind the tool windows, a view drawn in another picture's shape, a status that lies.
class NewcomerFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freeNumberedName_data();
    void freeNumberedName();
    void freeFirstOutputName_data();
    void freeFirstOutputName();
    void movingMaxAsksBeforeReplacingItsOutputs();
    void stepsDialogProposesAFreeNameAndAsksBeforeReplacing();
    void eachOutputProposesItsOwnName();
    void boxesOpenAboveTheWindowThatAsked_data();
    void boxesOpenAboveTheWindowThatAsked();
    void growingResultKeepsItsOwnShape_data();
    void growingResultKeepsItsOwnShape();
    void maximumSearchEndsWithItsReport();
    void escClosesThePixelWindowWhereverTheFocusIs_data();
    void escClosesThePixelWindowWhereverTheFocusIs();
    void longListNamesKeepTheirFrameNumber_data();
    void longListNamesKeepTheirFrameNumber();
    void statusPanelsShareTheBar_data();
    void statusPanelsShareTheBar();
    void toolWindowsOpenWhollyOnScreen_data();
    void toolWindowsOpenWhollyOnScreen();

private:
    QString frame(const QString& name, int r, int g, int b, int w = 8, int h = 6);
    void fillLeft(int count);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};
