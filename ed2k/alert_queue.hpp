// SPDX-License-Identifier: GPL-3.0-or-later
// The queue between a session's network thread, which posts alerts, and the program, which
// pops them. Bounded in count and in bytes: when it is full, new alerts are dropped.
//
// Peer events (a peer connected, left, chatted or sent a captcha) have a small share of their
// own, so that anybody who reaches the listening port cannot crowd out what the server says:
// a thousand hellos leave the server's search results all the room they had.
#pragma once

#include <array>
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
    // Bytes of the server's and the session's own alerts queued at once. A full answer of 300
    // entries takes about 300 KB, so this holds a dozen answers, more than one server sends
    // between two reads of the slowest reader (every three seconds); and twelve sessions that
    // are all flooded still hold no more than 48 MiB.
    static constexpr std::size_t default_byte_budget = 4u * 1024 * 1024;
    // Peer events: a search client reads none of them but the odd captcha.
    static constexpr std::size_t peer_event_limit = 100;
    static constexpr std::size_t peer_event_byte_budget = 256u * 1024;

    explicit alert_queue(std::size_t limit, std::size_t byte_budget = default_byte_budget);

    void set_mask(std::uint32_t mask) { m_mask = mask; }
    bool wants(std::uint32_t category) const { return (m_mask & category) != 0; }
    // The count limit of the server's and the session's own alerts.
    void set_limit(std::size_t limit);
    // Called after a post that made the empty queue non-empty.
    void set_notify(std::function<void()> notify);

    // Queues the alert if its category is in the mask (or `ignore_mask`) and its share of the
    // queue has room for it in count and bytes.
    void post(std::unique_ptr<alert> a, bool ignore_mask = false);
    std::unique_ptr<alert> pop();
    const alert* wait(std::chrono::milliseconds max_wait);

    // Bytes queued now (alert::memory_size of each), of both shares.
    std::size_t queued_bytes() const;

  private:
    enum share { main_share = 0, peer_share = 1 };
    struct entry {
        std::unique_ptr<alert> a;
        std::size_t bytes = 0;
        share from = main_share;
    };
    struct budget {
        std::size_t limit = 0;  // alerts
        std::size_t bytes = 0;
        std::size_t queued = 0;
        std::size_t queued_bytes = 0;
    };

    static share share_of(const alert& a);

    std::atomic<std::uint32_t> m_mask{alert::error_notification};
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<entry> m_alerts;
    std::array<budget, 2> m_budgets;
    std::function<void()> m_notify;  // under m_mutex; called outside it
};

}  // namespace ed2k
