// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/kad_sources.hpp"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "ed2k/nodes_dat.hpp"

// Merges the nodes of several files into one list by remembering each address and UDP port already
// taken, so the earliest file's entry wins.
KadNodeList LoadKadNodes(const std::vector<std::string>& nodesDatFiles) {
    KadNodeList out;
    std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
    for (const std::string& path : nodesDatFiles) {
        // With an error code exists() does not throw; a path that cannot be checked counts as
        // missing.
        std::error_code ec;
        if (path.empty() || !std::filesystem::exists(path, ec))
            continue;
        std::string error;
        const auto contacts = ed2k::kad::load_nodes_dat(path, &error);
        if (!contacts) {
            out.problems.push_back(error);
            continue;
        }
        for (const ed2k::kad::contact& c : *contacts) {
            if (seen.emplace(c.ip, c.udp_port).second)
                out.contacts.push_back(c);
        }
    }
    return out;
}

std::string AmuleNodesDatPath() {
    const char* home = std::getenv("HOME");
    // A relative HOME counts as none; LoadKadNodes skips the empty path.
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + "/.aMule/nodes.dat";
}
