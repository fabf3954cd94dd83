// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_list_choice.hpp"

#include <algorithm>

#include "search/search_engine.hpp"
#include "search/server_table.hpp"

// Decides which servers a run starts with and fills the engine's configuration from that decision.
// The file is read into a ServerListChoice first, and ApplyServerList then copies it into the
// config, so a caller can report `problem` in between. An empty list stands for the built-in table
// throughout. A downloaded body goes through the same parser but touches neither file nor
// configuration.
ServerListChoice ChooseServerList(const std::string& path) {
    ServerListChoice choice;
    if (path.empty())
        return choice;
    std::string error;
    auto list = LoadServerList(path, &error);
    if (!list) {
        // savePath stays empty here, and SaveServerListNow writes nothing without a path, so the
        // damaged file is kept.
        choice.problem = error;
        return choice;
    }
    // A list without a single server would leave the program with nobody to ask.
    if (list->empty())
        return choice;
    choice.list = std::move(*list);
    choice.savePath = path;
    return choice;
}

void ApplyServerList(const ServerListChoice& choice, SearchEngineConfig& config) {
    config.serverList = choice.list;
    config.serverListPath = choice.list.empty() ? std::string() : choice.savePath;
    if (choice.list.empty()) {
        config.servers = ServerTable;
        return;
    }
    // Clears all slots first: with a list of 5 servers, slots 5 to 11 end up empty instead of
    // keeping entries from an earlier configuration.
    config.servers = {};
    const std::size_t n = std::min<std::size_t>(choice.list.size(), SERVER_COUNT);
    for (std::size_t i = 0; i < n; ++i) {
        const ServerListEntry& e = choice.list[i];
        const std::string address = EntryAddress(e);
        config.servers[i] = MakeServerEntry(e.name.empty() ? address : e.name, address, e.port);
    }
}

std::string ServerListBodyProblem(std::span<const std::uint8_t> body) {
    std::string why;
    const auto list = ParseServerList(body, &why);
    if (!list)
        return "not a whole server.met: " + why;
    if (list->empty())
        return "a server.met without any server";
    return {};
}
