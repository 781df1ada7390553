#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <functional>

// A run's clock in milliseconds that stands still while the run is paused (its pause question
// open), so that the time and rate of a run count only the time it ran. Read differences of
// elapsed(): its zero is arbitrary.
class RunClock {
public:
    // The time source gives milliseconds from any start; the default is a monotonic clock.
    using TimeSource = std::function<qint64()>;
    RunClock();
    explicit RunClock(TimeSource now);

    qint64 elapsed() const;
    // The pause begins / ends; pauses may nest (a pause inside a pause counts once).
    void pause();
    void resume();
    bool isPaused() const { return m_pauses > 0; }

private:
    qint64 now() const;

    TimeSource m_now;
    QElapsedTimer m_timer;
    qint64 m_pausedMs = 0; // ended pauses
    qint64 m_pausedAt = 0; // start of the pause going on
    int m_pauses = 0;
};

// Pauses a clock for the life of the guard (a pause question).
class RunClockPause {
public:
    explicit RunClockPause(RunClock& clock)
        : m_clock(clock)
    {
        m_clock.pause();
    }
    ~RunClockPause() { m_clock.resume(); }
    RunClockPause(const RunClockPause&) = delete;
    RunClockPause& operator=(const RunClockPause&) = delete;

private:
    RunClock& m_clock;
};

// The arithmetic of a run's progress bar (the window's status bar, the console's): frames per
// second and time left from the positions a run reports and a clock in milliseconds (a
// RunClock's, so time spent paused does not count). The clock starts at the first report of a
// run, not at the command, so the time spent in its name dialog does not count.
class ProgressMeter {
public:
    // Takes a report: position entries of count done at time nowMs.
    void update(int position, int count, qint64 nowMs);
    // Forgets the run; the next report starts a new one.
    void reset() { *this = ProgressMeter(); }

    bool isRunning() const { return m_running; }
    int position() const { return m_position; }
    int count() const { return m_count; }
    // Entries per second since the first report; 0 until a later report has come after some
    // entries were done, so a run that does no work (nothing ticked) shows no rate.
    double rate() const;
    // Seconds left at that rate, rounded; -1 while the rate is unknown.
    int secondsLeft() const;
    // "12/40 - 8.5 frames/s - 0:03 left", or "12/40" while the rate is unknown.
    QString text() const;
    // The console's line: "[=====     ] 12/40  8.5 frames/s  0:03 left", the bar barWidth
    // characters wide; without the rate and time left while the rate is unknown.
    QString consoleLine(int barWidth) const;

private:
    bool m_running = false;
    int m_firstPosition = 0;
    qint64 m_firstMs = 0;
    int m_position = 0;
    int m_count = 0;
    qint64 m_nowMs = 0;
};
