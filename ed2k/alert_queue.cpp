// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/alert_queue.hpp"

#include "ed2k/alert_types.hpp"

namespace ed2k {

alert_queue::alert_queue(std::size_t limit, std::size_t byte_budget) {
    m_budgets[main_share].limit = limit;
    m_budgets[main_share].bytes = byte_budget;
    m_budgets[peer_share].limit = peer_event_limit;
    m_budgets[peer_share].bytes = peer_event_byte_budget;
}

alert_queue::share alert_queue::share_of(const alert& a) {
    // Told by type, not by category: a search result carries the peer bit too, but it is the
    // server's answer and must never wait behind what peers send.
    if (alert_cast<peer_alert>(&a) && !alert_cast<shared_files_alert>(&a))
        return peer_share;
    return main_share;
}

void alert_queue::set_limit(std::size_t limit) {
    std::lock_guard lock(m_mutex);
    m_budgets[main_share].limit = limit;
}

void alert_queue::set_notify(std::function<void()> notify) {
    std::lock_guard lock(m_mutex);
    m_notify = std::move(notify);
}

void alert_queue::post(std::unique_ptr<alert> a, bool ignore_mask) {
    if (!a)
        return;
    if (!ignore_mask && !wants(static_cast<std::uint32_t>(a->category())))
        return;
    const share from = share_of(*a);
    const std::size_t bytes = a->memory_size();
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        budget& b = m_budgets[from];
        if (b.queued >= b.limit || bytes > b.bytes - b.queued_bytes)
            return;
        // Only the first alert of a batch wakes the owner: it reads until the queue is empty,
        // so later ones are read in the same go.
        if (m_alerts.empty())
            notify = m_notify;
        ++b.queued;
        b.queued_bytes += bytes;
        m_alerts.push_back(entry{std::move(a), bytes, from});
    }
    m_posted.notify_all();
    if (notify)
        notify();
}

std::unique_ptr<alert> alert_queue::pop() {
    std::lock_guard lock(m_mutex);
    if (m_alerts.empty())
        return nullptr;
    entry e = std::move(m_alerts.front());
    m_alerts.pop_front();
    budget& b = m_budgets[e.from];
    --b.queued;
    b.queued_bytes -= e.bytes;
    return std::move(e.a);
}

const alert* alert_queue::wait(std::chrono::milliseconds max_wait) {
    std::unique_lock lock(m_mutex);
    m_posted.wait_for(lock, max_wait, [this] { return !m_alerts.empty(); });
    return m_alerts.empty() ? nullptr : m_alerts.front().a.get();
}

std::size_t alert_queue::queued_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_budgets[main_share].queued_bytes + m_budgets[peer_share].queued_bytes;
}

}  // namespace ed2k
