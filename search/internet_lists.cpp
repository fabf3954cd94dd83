// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/internet_lists.hpp"

#include <algorithm>
#include <array>

#include "ed2k/address_scope.hpp"

namespace {

// Reduces downloaded server and node lists to entries with a port and a global unicast address,
// with a limit per address. For servers, HostNamesToResolve first gathers the names that need a
// lookup, and KeepInternetServers then takes the results as ResolvedHosts. Nodes carry their
// address, so KeepInternetNodes needs no lookup. Each filtering call counts with its own
// AddressQuota.
std::uint32_t HostOrder(const std::array<std::uint8_t, 4>& ip) {
    return std::uint32_t{ip[0]} << 24 | std::uint32_t{ip[1]} << 16 | std::uint32_t{ip[2]} << 8 |
           ip[3];
}

// Undoes HostOrder: each cast keeps the low 8 bits, so 0x01020304 gives 1, 2, 3, 4.
std::array<std::uint8_t, 4> Octets(std::uint32_t ip) {
    return {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
            static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
}

// An entry with both an address and a name goes by its address; its name is not looked up.
bool KnownByNameOnly(const ServerListEntry& e) {
    return e.ip == std::array<std::uint8_t, 4>{} && !e.dynIp.empty();
}

// Counts entries per address and says whether one more of `ip` may be taken.
class AddressQuota {
  public:
    bool Take(std::uint32_t ip) {
        // A new address starts at 0 here, and a refused one leaves the count as it is.
        std::size_t& taken = m_taken[ip];
        if (taken >= MAX_LIST_ENTRIES_PER_ADDRESS)
            return false;
        ++taken;
        return true;
    }

  private:
    std::map<std::uint32_t, std::size_t> m_taken;
};

// The address to contact a server at, or 0 when it may not be contacted.
std::uint32_t InternetAddress(const ServerListEntry& e, const ResolvedHosts& resolved) {
    if (!KnownByNameOnly(e)) {
        const std::uint32_t ip = HostOrder(e.ip);
        return ed2k::is_global_unicast(ip) ? ip : 0;
    }
    const auto it = resolved.find(e.dynIp);
    // The empty case needs its own test: all_of is true for an empty range, and front() would then
    // have nothing to read.
    if (it == resolved.end() || it->second.empty())
        return 0;
    // A name that also leads somewhere local could be contacted there on the next lookup.
    const bool allGlobal =
        std::all_of(it->second.begin(), it->second.end(), ed2k::is_global_unicast);
    return allGlobal ? it->second.front() : 0;
}

}  // namespace

std::vector<std::string> HostNamesToResolve(const std::vector<ServerListEntry>& list) {
    std::vector<std::string> names;
    for (const ServerListEntry& e : list) {
        // An entry whose name is left out here, and so stays unresolved, is later dropped by
        // KeepInternetServers.
        if (names.size() >= MAX_LIST_HOST_NAMES)
            break;
        if (KnownByNameOnly(e) && std::find(names.begin(), names.end(), e.dynIp) == names.end())
            names.push_back(e.dynIp);
    }
    return names;
}

std::vector<ServerListEntry> KeepInternetServers(const std::vector<ServerListEntry>& list,
                                                 const ResolvedHosts& resolved,
                                                 std::size_t* dropped) {
    std::vector<ServerListEntry> kept;
    AddressQuota quota;
    for (const ServerListEntry& e : list) {
        const std::uint32_t ip = e.port == 0 ? 0 : InternetAddress(e, resolved);
        // Take counts as it tests, so it comes last; unusable entries do not use up the quota.
        if (ip == 0 || !quota.Take(ip))
            continue;
        kept.push_back(e);
        // Stores the very address that was checked, so an entry known only by name now has a
        // numeric one.
        kept.back().ip = Octets(ip);
    }
    if (dropped)
        *dropped = list.size() - kept.size();
    return kept;
}

std::string DroppedEntriesSentence(std::size_t dropped, std::size_t total,
                                   const std::string& entries, const std::string& list) {
    return "Left out " + std::to_string(dropped) + " of the " + std::to_string(total) + " " +
           entries + " of the downloaded " + list + ": only " + entries +
           " on the internet are taken from a download, at most " +
           std::to_string(MAX_LIST_ENTRIES_PER_ADDRESS) + " of one address.";
}

std::vector<ed2k::kad::contact> KeepInternetNodes(const std::vector<ed2k::kad::contact>& nodes,
                                                  std::size_t* dropped) {
    std::vector<ed2k::kad::contact> kept;
    AddressQuota quota;
    for (const ed2k::kad::contact& c : nodes) {
        // The quota is again asked last, so nodes that fail the other tests take no place.
        if (c.udp_port != 0 && ed2k::is_global_unicast(c.ip) && quota.Take(c.ip))
            kept.push_back(c);
    }
    if (dropped)
        *dropped = nodes.size() - kept.size();
    return kept;
}
