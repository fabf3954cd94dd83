// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/frame_pacer.hpp"

#include <algorithm>
#include <chrono>

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FramePacer::FramePacer(std::function<void()> action, int frameMs)
    : m_action(std::move(action)), m_frameMs(frameMs), m_clock(SteadyMilliseconds) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { RunOrWait(); });
}

void FramePacer::SetClock(FrameClock clock) {
    m_clock = clock ? std::move(clock) : FrameClock(SteadyMilliseconds);
}

void FramePacer::Request() {
    if (m_timer.isActive())
        return;  // the run at the end of this frame takes this request too
    RunOrWait();
}

void FramePacer::RunOrWait() {
    const std::int64_t now = m_clock();
    const std::int64_t since = now - m_lastRun;
    if (!m_ran || since >= m_frameMs || since < 0) {
        m_ran = true;
        m_lastRun = now;
        m_action();
        return;
    }
    // The timer only wakes the pacer; the clock decides whether the frame is over.
    m_timer.start(static_cast<int>(std::max<std::int64_t>(1, m_frameMs - since)));
}
