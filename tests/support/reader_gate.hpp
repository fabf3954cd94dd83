// SPDX-License-Identifier: GPL-3.0-or-later
// Holds the thread that reads a client's alerts inside one of its event callbacks, so that a test
// can have more alerts queued behind it before it reads on. Whatever fails, the gate lets the
// reader go when it goes out of scope, so that the engine can stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ReaderGate {
  public:
    ReaderGate() = default;
    ReaderGate(const ReaderGate&) = delete;
    ReaderGate& operator=(const ReaderGate&) = delete;
    ~ReaderGate() { Release(); }

    // From now on the next Hold holds.
    void Arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    // On the reader's thread: once armed, the first call waits until Release; any other returns.
    void Hold() {
        std::unique_lock lock(m_mutex);
        if (!m_armed || m_held)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    // Waits until the reader is held.
    bool WaitHeld(std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_held; });
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false, m_held = false, m_released = false;
};
