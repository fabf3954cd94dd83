// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_table.hpp"

#include <algorithm>
#include <cstdio>

#include "search/server_list.hpp"

// Builds fixed-size server entries for the worker slots, from the built-in table or from a
// server.met. Both paths go through MakeServerEntry, which cuts a text that is too long to fit its
// buffer and always ends it with NUL. Lists that were read are cut to the slot count by
// FirstServers before they are returned or copied into a table.
ServerEntry MakeServerEntry(const std::string& name, const std::string& host, int port) {
    ServerEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
    std::snprintf(e.host, sizeof e.host, "%s", host.c_str());
    e.port = port;
    return e;
}

// Filled during static initialisation, as MakeServerEntry is not constexpr, so static initialisers
// in other source files cannot rely on it being ready.
const ServerTableType ServerTable = {
    MakeServerEntry("eMule Sunrise", "176.123.5.89", 4725),
    MakeServerEntry("eMule Security", "45.82.80.155", 5687),
    MakeServerEntry("Sharing-Devils No.2", "85.121.5.137", 4232),
    MakeServerEntry("Sharing-Devils No.4", "91.208.162.87", 4232),
    MakeServerEntry("Nordic Server", "77.42.68.79", 4232),
    MakeServerEntry("MO-Server", "91.208.162.182", 4232),
    MakeServerEntry("Mazinga Server", "213.141.198.207", 4232),
    MakeServerEntry("ed2k-rust", "85.17.116.222", 6082),
    MakeServerEntry("Ed2k-rust 2", "45.87.41.16", 6262),
    MakeServerEntry("GrupoTS Server", "145.239.2.134", 4661),
    MakeServerEntry("eMule Cosmic", "212.95.35.240", 4232),
    MakeServerEntry("Sharing-Devils No.3", "91.208.162.55", 4235),
};

namespace {

// The first twelve servers, for the workers; a server without a name goes by its address.
std::vector<ServerEntry> FirstServers(const std::vector<ServerListEntry>& list) {
    std::vector<ServerEntry> servers;
    for (const ServerListEntry& s : list) {
        // LoadServerTable copies the result into an array of SERVER_COUNT entries without a
        // further check, so this limit keeps that copy in bounds.
        if (servers.size() == SERVER_COUNT)
            break;
        char host[16];
        std::snprintf(host, sizeof host, "%u.%u.%u.%u", s.ip[0], s.ip[1], s.ip[2], s.ip[3]);
        servers.push_back(MakeServerEntry(s.name.empty() ? host : s.name, host, s.port));
    }
    return servers;
}

}  // namespace

std::optional<std::vector<ServerEntry>> ParseServerMet(std::span<const std::uint8_t> bytes) {
    const auto list = ParseServerList(bytes);
    if (!list)
        return std::nullopt;
    return FirstServers(*list);
}

ServerTableType LoadServerTable(const std::string& serverMetPath) {
    if (serverMetPath.empty())
        return ServerTable;
    // The reason for a failure is not asked for: a damaged file and a missing one both end in the
    // built-in table.
    const auto list = LoadServerList(serverMetPath, nullptr);
    // A list without a single server would leave the program with nobody to ask.
    if (!list || list->empty())
        return ServerTable;
    const std::vector<ServerEntry> servers = FirstServers(*list);
    // Value-initialised, so slots past the end of a short list have an empty host and empty() is
    // true for them.
    ServerTableType table{};
    std::copy(servers.begin(), servers.end(), table.begin());
    return table;
}
