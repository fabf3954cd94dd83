// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of quillon-search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/keyword_search.hpp"
#include "search/search_engine.hpp"
#include "search/server_table.hpp"

struct SearchOptions {
    std::vector<ServerEntry> servers;  // empty: the server list (see serverMet)
    // --server-met: a server.met file or http(s) address used for this run instead of the
    // settings folder's list; empty: the settings folder's.
    std::string serverMet;
    bool listServers = false;  // print the server list and exit; no keyword, no network
    double timeoutSeconds = 15;
    bool json = false;
    bool unique = false;  // one line per file hash, printed when the search ends
    bool help = false;
    bool version = false;
    // The first session listens here, the others on the ports after it; 0: any free port each.
    int listenPort = BASE_LISTEN_PORT;
    // Kad: searched when it knows a node (Auto), always (On: a search without nodes says so) or
    // never (Off).
    enum class Kad { Auto, On, Off } kad = Kad::Auto;
    std::vector<std::string> kadBootstrap;  // "host:port", asked for nodes
    bool searchServers = true;              // false: --no-servers, Kad only
    bool useBlocklist = true;               // false: --no-blocklist, every file is shown
    SearchFilters filters;
    std::string keyword;  // the KEYWORD arguments joined with single spaces
};

// Parses argv; on a usage error returns nothing and sets `error`.
std::optional<SearchOptions> ParseSearchOptions(int argc, char** argv, std::string& error);

// A size in bytes: digits, optionally followed by K, M or G (powers of 1024, either case).
std::optional<std::uint64_t> ParseSize(const std::string& text);
// A count: digits only, at most 4294967295.
std::optional<unsigned> ParseCount(const std::string& text);
// One of the eD2k file types, in any case, spelt as the servers know it ("video" → "Video").
std::optional<std::string> ParseFileType(const std::string& text);

extern const char* const kSearchUsage;
