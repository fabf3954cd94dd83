// SPDX-License-Identifier: GPL-3.0-or-later
// Runs an action at most once per frame. Asked while the last run is less than a frame ago, it
// runs the action once when that frame is over, however often it was asked in between. The
// result list repaints through one, and the main window moves the rows that came in through
// another, so a flood of answers never floods the window's thread.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

// Milliseconds of a monotonic clock; tests hold it still to keep everything in one frame.
using FrameClock = std::function<std::int64_t()>;

// The monotonic clock in milliseconds.
std::int64_t SteadyMilliseconds();

constexpr int FRAME_MS = 16;

class FramePacer {
  public:
    explicit FramePacer(std::function<void()> action, int frameMs = FRAME_MS);

    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // Runs the action now when the last run is a frame ago (or there was none), else makes sure
    // it runs once at the end of the frame. On the thread that owns the pacer.
    void Request();
    // True while a run is waiting for the end of the frame.
    bool Waiting() const { return m_timer.isActive(); }
    // An empty clock is the monotonic clock.
    void SetClock(FrameClock clock);

  private:
    void RunOrWait();

    std::function<void()> m_action;
    int m_frameMs;
    FrameClock m_clock;
    QTimer m_timer;
    bool m_ran = false;
    std::int64_t m_lastRun = 0;
};
