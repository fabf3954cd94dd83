// SPDX-License-Identifier: GPL-3.0-or-later
// Which server list a run starts from: the settings folder's server.met (the user's own, or the
// last one the program saved) when it holds a server, else the built-in table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "search/server_list.hpp"

struct SearchEngineConfig;

struct ServerListChoice {
    // The file's servers, in order; empty: the built-in table.
    std::vector<ServerListEntry> list;
    // Where the list, with what was learnt, is saved back: the file the list came from. Empty
    // with the built-in table, and always for a damaged file, which is never overwritten.
    std::string savePath;
    // A sentence naming a damaged file and what is wrong with it; empty when there is none.
    std::string problem;
};

// Reads `path` ("" for none). A missing file, or one without a single server, gives the built-in
// table; so does a damaged one, with `problem` set.
ServerListChoice ChooseServerList(const std::string& path);

// Puts the choice into the engine's configuration: serverList and serverListPath, and the slots'
// servers, the list's first twelve (the built-in table when the list is empty).
void ApplyServerList(const ServerListChoice& choice, SearchEngineConfig& config);

// Why a downloaded body is no list to run with (not a whole server.met, or one without any
// server); empty when it is one.
std::string ServerListBodyProblem(std::span<const std::uint8_t> body);
