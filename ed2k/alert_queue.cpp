// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/alert_queue.hpp"

namespace ed2k {

void alert_queue::set_limit(std::size_t limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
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
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        if (m_alerts.size() >= m_limit)
            return;
        // Only the first alert of a batch wakes the owner: it reads until the queue is empty,
        // so later ones are read in the same go.
        if (m_alerts.empty())
            notify = m_notify;
        m_alerts.push_back(std::move(a));
    }
    m_posted.notify_all();
    if (notify)
        notify();
}

std::unique_ptr<alert> alert_queue::pop() {
    std::lock_guard lock(m_mutex);
    if (m_alerts.empty())
        return nullptr;
    auto a = std::move(m_alerts.front());
    m_alerts.pop_front();
    return a;
}

const alert* alert_queue::wait(std::chrono::milliseconds max_wait) {
    std::unique_lock lock(m_mutex);
    m_posted.wait_for(lock, max_wait, [this] { return !m_alerts.empty(); });
    return m_alerts.empty() ? nullptr : m_alerts.front().get();
}

}  // namespace ed2k
