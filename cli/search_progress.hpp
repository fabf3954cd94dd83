// SPDX-License-Identifier: GPL-3.0-or-later
// Where each server stands in one search of quillon-search, from what the engine's readers
// report: who has logged in and still needs the search, who has answered, who has failed, and
// who is still pending. Progress goes to standard error as it happens.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "search/search_engine.hpp"
#include "search/server_table.hpp"

class SearchProgress {
  public:
    // `kad`: a Kad search runs beside the servers, and the search is not over before it is.
    // `slotsMove`: the list has more servers than slots, so a slot whose server fails retries it
    // and then moves on to another: it is never done with failing, only with answering.
    SearchProgress(const ServerTableType& servers, bool kad, bool slotsMove = false);

    // A global search over UDP runs beside the slots: the search is not over before it is.
    void StartUdp();

    // Called on the readers' threads.
    void OnEvent(int slot, ServerEvent event, const std::string& detail);
    void OnRow();

    // Waits until a server has logged in and not yet been sent the search, or every server has
    // answered or failed, or the deadline has passed. Returns the slots to send the search to
    // now (counted as searched from here on); empty once the search is over.
    std::vector<int> NextToSearch(std::chrono::steady_clock::time_point deadline);

    // Names on standard error every server that is still pending and why.
    void ReportPending();

    int Rows() const;
    bool AnyLoggedIn() const;  // whether any server has logged in at some time
    // The name of the slot's server now, as it may be printed (a server.met can name a server
    // anything).
    std::string Name(int slot) const;

  private:
    enum class State { Unused, Connecting, LoggedIn, Searched, Answered, Failed };

    bool Over() const;  // with m_mutex held
    void OnKadEvent(ServerEvent event, const std::string& detail);  // with m_mutex held
    void OnUdpEvent(ServerEvent event, const std::string& detail);  // with m_mutex held
    void PrintPending() const;  // with m_mutex held

    const ServerTableType m_servers;
    const bool m_slotsMove;
    std::array<std::string, SERVER_COUNT> m_names;  // safe to print; under m_mutex
    // Whether the slot's failing server has been named as failed since it was last logged in or
    // the slot moved, so that a server failing again and again is named once.
    std::array<bool, SERVER_COUNT> m_failureShown{};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<State, SERVER_COUNT> m_state{};
    bool m_anyLoggedIn = false;
    enum class KadState { Off, Searching, Answered, Finished } m_kad = KadState::Off;
    enum class UdpState { Off, Searching, Finished } m_udp = UdpState::Off;
    std::set<std::string> m_udpAnswered;  // "address:port" of the servers that answered over UDP
    int m_rows = 0;
};
