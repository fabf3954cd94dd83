// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of quillon-search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/server_table.hpp"

struct SearchOptions {
    std::vector<ServerEntry> servers;  // empty: the server table of the settings folder
    double timeoutSeconds = 15;
    bool json = false;
    bool help = false;
    std::string keyword;  // the KEYWORD arguments joined with single spaces
};

// Parses argv; on a usage error returns nothing and sets `error`.
std::optional<SearchOptions> ParseSearchOptions(int argc, char** argv, std::string& error);

extern const char* const kSearchUsage;
