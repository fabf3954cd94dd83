// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search --list-servers: the server list with what was last heard from each server.
#pragma once

#include <string>

#include "search/server_list.hpp"

// One server as a line without its line break: name, address:port, users, files, last answer
// (UTC, ISO 8601, or "never"), UDP flags (hexadecimal) and failures, separated by tabs, the
// texts made safe for a terminal. With `json` one JSON object with the keys name, address,
// users, files, last_answer (null for never), udp_flags (a number) and failures.
std::string ServerLine(const ServerListEntry& server, bool json);
