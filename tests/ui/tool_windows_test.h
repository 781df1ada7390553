/*
 * Declares a Qt Test class whose private slots are the tests. Qt calls init() before and cleanup()
 * after each test, and a _data slot supplies rows to the test it is named after.
 */
#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// The tool windows of the Process menu, driven through their controls on the real main window.
class ToolWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void movingMaxWindowLinksItsControlsAndRuns();
    void batchWindowSetsUpEachOperation();
    void batchNumberBoxesAndScrollBars();
    void batchPreviewApplyToAllAndErrors();
    void powerDefaultFromACreatedMask_data();
    void powerDefaultFromACreatedMask();
    void batchFlyOverComparesProcessedAndOriginal();
    void rgbArrowsHoldTheirRangeAndAlign();
    void searchWindowFindsAndCrops();
    void pickedPointInfoImageAndMaximumSearch();
    void infoImageCreatesMasksForTheMainWindow();
    void blackImageOfTheViewFormat();

private:
    QString frame(const QString& name, int r, int g, int b, int w = 8, int h = 6);
    void fillLeft(const QStringList& names);
    // Members are destroyed in reverse order, so the window declared below goes before the folder
    // it works in.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};
