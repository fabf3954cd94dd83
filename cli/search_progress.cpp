// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/search_progress.hpp"

#include <cstdio>

#include "search/text_safety.hpp"

namespace {

// The server's name in what a move reports, "name (address:port)", or the address alone.
std::string MovedToName(const std::string& detail) {
    if (!detail.empty() && detail.back() == ')') {
        const std::size_t open = detail.rfind(" (");
        if (open != std::string::npos)
            return detail.substr(0, open);
    }
    return detail;
}

}  // namespace

SearchProgress::SearchProgress(const ServerTableType& servers, bool kad, bool slotsMove)
    : m_servers(servers), m_slotsMove(slotsMove), m_kad(kad ? KadState::Searching : KadState::Off) {
    for (int i = 0; i < SERVER_COUNT; ++i) {
        // An empty slot stays Unused for good: OnEvent drops its events and Over() skips it, so it
        // can't hold the search open.
        m_state[i] = servers[i].empty() ? State::Unused : State::Connecting;
        m_names[i] = SafeToShow(servers[i].name);
    }
}

void SearchProgress::OnKadEvent(ServerEvent event, const std::string& detail) {
    switch (event) {
        case ServerEvent::Answered:
            // Just the first answer is announced, and one that comes after the finish can't reopen
            // the search. Answered still counts as running: it takes KadFinished to end it.
            if (m_kad == KadState::Searching) {
                m_kad = KadState::Answered;
                std::fprintf(stderr, "answered: Kad (rows so far: %d)\n", m_rows);
            }
            break;
        case ServerEvent::KadFinished:
            if (m_kad == KadState::Off || m_kad == KadState::Finished)
                break;
            m_kad = KadState::Finished;
            std::fprintf(stderr, "finished: Kad (%s)\n", SafeToShow(detail).c_str());
            PrintPending();
            break;
        case ServerEvent::KadError:
            // An error is passed on without touching m_kad, so the search stays pending until
            // KadFinished comes.
            std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(detail).c_str());
            break;
        default:
            return;
    }
    m_changed.notify_all();
}

void SearchProgress::StartUdp() {
    std::lock_guard lock(m_mutex);
    // Unlike Kad, which the constructor sets, UDP starts as Off. Call this before waiting in
    // NextToSearch, or Over() may already hold and end the wait. No notify is needed, since this
    // can't make a waiter's condition true.
    m_udp = UdpState::Searching;
}

void SearchProgress::OnUdpEvent(ServerEvent event, const std::string& detail) {
    switch (event) {
        case ServerEvent::Answered:
            // Each server is named once, however many datagrams it answers with.
            if (m_udpAnswered.insert(detail).second)
                std::fprintf(stderr, "answered: UDP %s (rows so far: %d)\n",
                             SafeToShow(detail).c_str(), m_rows);
            break;
        case ServerEvent::UdpFinished:
            // Ignores a second finish, and one for a UDP search that was never started.
            if (m_udp != UdpState::Searching)
                break;
            m_udp = UdpState::Finished;
            std::fprintf(stderr, "finished: UDP (%s)\n", SafeToShow(detail).c_str());
            PrintPending();
            break;
        case ServerEvent::UdpError:
            std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(detail).c_str());
            break;
        default:
            return;
    }
    m_changed.notify_all();
}

void SearchProgress::OnEvent(int slot, ServerEvent event, const std::string& detail) {
    // Held for the whole event, the Kad and UDP handlers and PrintPending included. They must not
    // lock m_mutex themselves: it is not recursive.
    std::lock_guard lock(m_mutex);
    if (slot == KAD_SLOT) {
        OnKadEvent(event, detail);
        return;
    }
    if (slot == UDP_SLOT) {
        OnUdpEvent(event, detail);
        return;
    }
    // KAD_SLOT and UDP_SLOT have been dealt with above; whatever else is out of range must not
    // reach the arrays.
    if (slot < 0 || slot >= SERVER_COUNT)
        return;
    State& state = m_state[slot];
    if (state == State::Unused)
        return;
    const char* name = m_names[slot].c_str();
    switch (event) {
        case ServerEvent::LoggedIn:
            m_anyLoggedIn = true;
            m_failureShown[slot] = false;
            std::fprintf(stderr, "logged in: %s\n", name);
            // A server that has answered once is not asked again after a reconnect.
            if (state != State::Answered)
                state = State::LoggedIn;
            break;
        case ServerEvent::Answered:
            // Leaving here also keeps the list of pending servers from being printed again for
            // each further batch of rows.
            if (state == State::Answered)
                break;  // more rows of the same search
            state = State::Answered;
            std::fprintf(stderr, "answered: %s (rows so far: %d)\n", name, m_rows);
            PrintPending();
            break;
        case ServerEvent::Disconnected:
            // A server that has answered is done, so losing its connection afterwards is no
            // failure and leaves the slot Answered.
            if (state == State::Answered || state == State::Failed)
                break;
            // With m_slotsMove the first failure is printed and puts the slot back to Connecting
            // with the flag set, so the next failed attempt stops here. If the server logs in
            // between the two, the state is LoggedIn and the new failure is printed.
            if (state == State::Connecting && m_failureShown[slot])
                break;  // the same server failing again
            // Must come before the state changes below, because the wording depends on whether the
            // slot was still connecting.
            std::fprintf(stderr, "failed: %s (%s%s)\n", name,
                         state == State::Connecting ? "" : "after logging in: ",
                         detail.empty() ? "connection closed" : SafeToShow(detail).c_str());
            m_failureShown[slot] = true;
            // A slot that will retry or move is not done: it may still log in and answer.
            state = m_slotsMove ? State::Connecting : State::Failed;
            PrintPending();
            break;
        case ServerEvent::SlotMoved: {
            std::string moved = SafeToShow(MovedToName(detail));
            // Printed before m_names[slot] is replaced, because `name` points into that string and
            // is not valid after the assignment.
            std::fprintf(stderr, "moved: %s -> %s\n", name, moved.c_str());
            m_names[slot] = std::move(moved);
            m_failureShown[slot] = false;
            // A new server: it is asked once it logs in, whatever the one before did.
            state = State::Connecting;
            break;
        }
        default:
            return;
    }
    // Reached even when the event changed nothing; that is harmless, since the waiter checks its
    // condition again.
    m_changed.notify_all();
}

void SearchProgress::OnRow() {
    std::lock_guard lock(m_mutex);
    // No notify: the row count plays no part in what NextToSearch waits for. A row shows up in
    // "rows so far" only if it is counted before the Answered event is handled.
    ++m_rows;
}

bool SearchProgress::Over() const {
    if (m_kad == KadState::Searching || m_kad == KadState::Answered)
        return false;
    if (m_udp == UdpState::Searching)
        return false;
    // Connecting, LoggedIn and Searched keep the search open. With m_slotsMove no slot ever
    // becomes Failed, so each used slot has to answer, or the deadline ends the wait.
    for (State s : m_state) {
        if (s != State::Unused && s != State::Answered && s != State::Failed)
            return false;
    }
    return true;
}

void SearchProgress::PrintPending() const {
    std::string names;
    int count = 0;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        const State s = m_state[i];
        // The same three states that Over() treats as unfinished; keep the two in step. Callers
        // update the state first, so that a server just done is not listed.
        if (s == State::Connecting || s == State::LoggedIn || s == State::Searched) {
            if (count++ > 0)
                names += ", ";
            names += m_names[i];
        }
    }
    if (count > 0)
        std::fprintf(stderr, "waiting for %d server%s: %s\n", count, count == 1 ? "" : "s",
                     names.c_str());
    if (m_kad == KadState::Searching || m_kad == KadState::Answered)
        std::fprintf(stderr, "waiting for Kad\n");
    if (m_udp == UdpState::Searching)
        std::fprintf(stderr, "waiting for UDP\n");
}

std::vector<int> SearchProgress::NextToSearch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    std::vector<int> slots;
    // Serves as the wait's condition and fills `slots` as it goes. It can run many times, so it
    // starts from an empty list each time.
    auto collect = [&] {
        slots.clear();
        for (int i = 0; i < SERVER_COUNT; ++i) {
            if (m_state[i] == State::LoggedIn)
                slots.push_back(i);
        }
        return !slots.empty() || Over();
    };
    // The condition is checked once more when the deadline passes, so a server that logged in at
    // the last moment is still returned. An empty result means the search is over or the time is
    // up.
    m_changed.wait_until(lock, deadline, collect);
    // Done under the same lock as the collecting, so no slot is handed out twice for one login. A
    // reconnect before an answer sets LoggedIn again, and the slot is then returned once more.
    for (int slot : slots)
        m_state[slot] = State::Searched;
    return slots;
}

std::string SearchProgress::Name(int slot) const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, because SlotMoved may replace the string on a reader's thread once the lock
    // is released.
    return slot >= 0 && slot < SERVER_COUNT ? m_names[slot] : std::string();
}

void SearchProgress::ReportPending() {
    std::lock_guard lock(m_mutex);
    if (m_kad == KadState::Searching || m_kad == KadState::Answered)
        std::fprintf(stderr, "no answer: Kad (the search had not finished before the timeout)\n");
    if (m_udp == UdpState::Searching)
        std::fprintf(stderr,
                     "no answer: UDP (the search had not asked every server and waited for "
                     "their answers before the timeout)\n");
    for (int i = 0; i < SERVER_COUNT; ++i) {
        const char* name = m_names[i].c_str();
        switch (m_state[i]) {
            case State::Connecting:
                std::fprintf(stderr, "no answer: %s (not logged in before the timeout)\n", name);
                break;
            case State::LoggedIn:
            case State::Searched:
                std::fprintf(stderr,
                             "no answer: %s (logged in, but did not answer the search before "
                             "the timeout)\n",
                             name);
                break;
            // Unused and Answered slots have nothing to report, and a Failed one was named when it
            // failed.
            default:
                break;
        }
    }
}

int SearchProgress::Rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
}

bool SearchProgress::AnyLoggedIn() const {
    std::lock_guard lock(m_mutex);
    // Never goes back to false, even if that server later fails or its slot moves.
    return m_anyLoggedIn;
}
