// SPDX-License-Identifier: GPL-3.0-or-later
// The twelve eD2k servers the search workers talk to: built in, or taken from a server.met the
// user keeps in the settings folder, since public servers come and go.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr int SERVER_COUNT = 12;

struct ServerEntry {
    char name[64];   // for people: progress messages, the command-line tool
    char host[300];  // dotted IPv4 address, NUL-terminated; empty for an unused slot
    std::int32_t port;

    bool empty() const { return host[0] == '\0'; }
};

using ServerTableType = std::array<ServerEntry, SERVER_COUNT>;

// The built-in table.
extern const ServerTableType ServerTable;

ServerEntry MakeServerEntry(const std::string& name, const std::string& host, int port);

// The first twelve servers of an eMule server list (see ParseServerList), a server without a
// name named by its address. Nothing when the bytes are not such a list.
std::optional<std::vector<ServerEntry>> ParseServerMet(std::span<const std::uint8_t> bytes);

// The table the workers use: the first twelve servers of `serverMetPath` when that file is a
// readable server list (fewer leave slots empty), else the built-in table (also for "").
ServerTableType LoadServerTable(const std::string& serverMetPath);
