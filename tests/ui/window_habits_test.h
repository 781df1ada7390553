#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// What the main window does beyond its design: the run's progress bar, settings that last
// across restarts, Ctrl+wheel zoom, Esc on the pixel window, tool tips.
class WindowHabitsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void meterRateAndTimeLeft_data();
    void meterRateAndTimeLeft();
    void progressBarFollowsAStackingRun();
    void progressBarHidesWhenARunIsStopped();
    void optionsAndLayoutLastAcrossRestarts();
    void dialogsOpenInTheFramesFolderThenTheRememberedOne();
    void wheelZoomSteps_data();
    void wheelZoomSteps();
    void ctrlWheelZoomsAroundThePointer();
    void escClosesThePixelWindow();
    void toolButtonsHaveTipsAndTheViewTellsTheSize();

private:
    void restart();
    QStringList fillLeft(const QString& folder, int count, int w = 8, int h = 6);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};
