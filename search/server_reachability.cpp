// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_reachability.hpp"

#include "search/search_engine.hpp"

namespace {

// The reporting methods drop a slot number outside 0 to 11 before it can index the arrays.
bool InRange(int slot) {
    return slot >= 0 && slot < SERVER_COUNT;
}

}  // namespace

void ServerReachability::LoggedIn(int slot) {
    if (!InRange(slot))
        return;
    std::lock_guard lock(m_mutex);
    // The earlier failure stays recorded; NoneReachable looks at the login first, so it does no
    // harm while the slot is logged in.
    m_loggedIn[slot] = true;
}

void ServerReachability::Failed(int slot) {
    if (!InRange(slot))
        return;
    std::lock_guard lock(m_mutex);
    m_loggedIn[slot] = false;
    // Stays set until Reset, so a slot that is reconnecting still counts as failed.
    m_failedOnce[slot] = true;
}

void ServerReachability::Moved(int slot) {
    Failed(slot);
}

void ServerReachability::Reset() {
    std::lock_guard lock(m_mutex);
    m_loggedIn = {};
    m_failedOnce = {};
}

bool ServerReachability::NoneReachable(const std::array<bool, SERVER_COUNT>& configured) const {
    std::lock_guard lock(m_mutex);
    bool any = false;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        if (!configured[i])
            continue;
        any = true;
        // A slot that has neither logged in nor failed is still trying, which is enough for false.
        // With slots 0 and 1 configured and only 0 failed, the answer is false; once 1 fails too,
        // it is true.
        if (m_loggedIn[i] || !m_failedOnce[i])
            return false;
    }
    return any;
}

bool SearchEngine::NoServerReachable() const {
    // Every slot that holds a server counts, whichever server it holds now.
    std::array<bool, SERVER_COUNT> configured{};
    if (m_known) {
        for (int i = 0; i < SERVER_COUNT; ++i)
            configured[i] = m_known->HeldBy(i).has_value();
    }
    // A server that answered over UDP since the start is reachable too.
    return !AnyUdpServerAnswered() && m_reachability.NoneReachable(configured);
}
