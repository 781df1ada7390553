#pragma once

#include "core/kernels.h"
#include "lists/list_commands.h"
#include "process/main_state.h"
#include "process/run_host.h"

// What every run does to the window around it, in one place.

// Puts the picture into the view when force is set or viewFollowsRun is on.
void ShowBitmap(MainState& state, RunHost& host, const ImageBuffer* picture, bool force);

// MarkFailed and MarkValid (untick and disable / tick and enable an entry, repaint its pane,
// let pending input run) are the list commands' own, in lists/list_commands.h.

// The pause point of a run's loop: when a pause was asked (pauseRequested), asks whether to stop.
// Yes sets stopRequested and returns true (leave the loop); No clears both flags and goes on.
bool PauseRequested(MainState& state, RunHost& host, const QString& caption, const QString& text);

// Makes the left list the current one.
void MakeLeftListCurrent(MainState& state, RunHost& host);

// The kernel context of a run: the threshold and the row bands.
class RunKernelContext : public KernelContext {
public:
    explicit RunKernelContext(const MainState& state)
        : m_state(state)
    {
    }
    int threshold() const override { return m_state.threshold; }
    // Splits the rows into bands merged on several threads: one pass is bound by memory
    // traffic, which a single core does not saturate.
    void forRows(int rows, void (*body)(void*, int, int), void* data) override;
    // The average's sums live as long as the run.
    MeanSums* meanSums() override { return &m_sums; }
    SourceMap* sourceMap() override { return m_sources; }
    // The map the maxima keep while the run goes (null: none).
    void setSourceMap(SourceMap* sources) { m_sources = sources; }

private:
    const MainState& m_state;
    MeanSums m_sums;
    SourceMap* m_sources = nullptr;
};

// Marks the state busy for the lifetime of a run; busy() is false when another run holds it.
class RunGuard {
public:
    explicit RunGuard(MainState& state)
        : m_state(state)
        , m_owner(!state.runActive)
    {
        m_state.runActive = true;
    }
    ~RunGuard()
    {
        if (m_owner) m_state.runActive = false;
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    bool busy() const { return !m_owner; }

private:
    MainState& m_state;
    bool m_owner;
};
