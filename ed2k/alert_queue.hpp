// SPDX-License-Identifier: GPL-3.0-or-later
// The queue between a session's network thread, which posts alerts, and the program, which
// pops them. Bounded: when it is full, new alerts are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ed2k/alert.hpp"

namespace ed2k {

class alert_queue {
  public:
    explicit alert_queue(std::size_t limit) : m_limit(limit) {}

    void set_mask(std::uint32_t mask) { m_mask = mask; }
    bool wants(std::uint32_t category) const { return (m_mask & category) != 0; }
    void set_limit(std::size_t limit);
    // Called after a post that made the empty queue non-empty.
    void set_notify(std::function<void()> notify);

    // Queues the alert if its category is in the mask (or `ignore_mask`) and there is room.
    void post(std::unique_ptr<alert> a, bool ignore_mask = false);
    std::unique_ptr<alert> pop();
    const alert* wait(std::chrono::milliseconds max_wait);

  private:
    std::atomic<std::uint32_t> m_mask{alert::error_notification};
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::unique_ptr<alert>> m_alerts;
    std::size_t m_limit;
    std::function<void()> m_notify;  // under m_mutex; called outside it
};

}  // namespace ed2k
