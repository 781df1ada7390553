#pragma once

#include "app/main_window.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The window's stacking run through the band merge: what the view shows while frames are
// merged ahead, and a stop and a change of ticks during the run.
class BandRunWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void viewEndsOnTheWholeResult();
    void stopKeepsTheFramesMergedSoFar_data();
    void stopKeepsTheFramesMergedSoFar();
    void reTickDuringTheRunIsFollowed();
    void savedFileIsTheChosenKind();
    void savedStepsWithAReTickAndAStop();

private:
    // JPEG frames, each with its own bright column, all ticked in the left list.
    QStringList makeNight(int count);
    // Runs "AddMax.." (or the item named) with poke called on every round of pending input
    // while the run goes on.
    void runAddMax(const std::function<void()>& poke, const char* item = "AddMax1");
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
    bool m_sawPreview = false;
};
