#pragma once

#include <QString>
#include <QtGlobal>

// The arithmetic of a run's progress bar (the window's status bar, the console's): frames per
// second and time left from the positions a run reports and a clock in milliseconds. The clock
// starts at the first report of a run, not at the command, so the time spent in its name dialog
// does not count.
class ProgressMeter {
public:
    // Takes a report: position entries of count done at time nowMs.
    void update(int position, int count, qint64 nowMs);
    // Forgets the run; the next report starts a new one.
    void reset() { *this = ProgressMeter(); }

    bool isRunning() const { return m_running; }
    int position() const { return m_position; }
    int count() const { return m_count; }
    // Entries per second since the first report; 0 until a later report has come.
    double rate() const;
    // Seconds left at that rate, rounded; -1 while the rate is unknown.
    int secondsLeft() const;
    // "12/40 - 8.5 frames/s - 0:03 left", or "12/40" while the rate is unknown.
    QString text() const;

private:
    bool m_running = false;
    int m_firstPosition = 0;
    qint64 m_firstMs = 0;
    int m_position = 0;
    int m_count = 0;
    qint64 m_nowMs = 0;
};
