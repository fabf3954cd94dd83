// SPDX-License-Identifier: GPL-3.0-or-later
// Lets tests look into the search engine: put it into a server state without any server (the
// state is otherwise changed only by what servers report), reach a worker's session, and read
// the configuration it was given.
#pragma once

#include <memory>
#include <mutex>

#include "search/search_engine.hpp"

struct SearchEngineTestAccess {
    static void SetServerState(SearchEngine& engine, int state) { engine.serverState = state; }
    // The session of a slot; null while the slot has none.
    static ed2k::session* Session(SearchEngine& engine, int slot) {
        return engine.SessionTable[slot].load();
    }
    // The server list the engine runs with and which entry each slot holds; null before the
    // first start.
    static std::shared_ptr<KnownServers> Known(SearchEngine& engine) { return engine.m_known; }
    // The client of the servers asked over UDP; null while there is none.
    static ed2k::server_udp_client* UdpClient(SearchEngine& engine) {
        return engine.m_udpClient.load();
    }
    static const SearchEngineConfig& Config(const SearchEngine& engine) { return engine.m_config; }
    // Whether the current list merges the rows of one file.
    static bool Merging(SearchEngine& engine) {
        std::lock_guard lock(engine.resultLock);
        return engine.m_merging;
    }
};
