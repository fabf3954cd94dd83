// SPDX-License-Identifier: GPL-3.0-or-later
// Lists that came from the internet: a server.met or nodes.dat downloaded from an address,
// whatever that address is. Whoever serves such a list chooses every address in it, so only the
// servers and nodes on the internet are taken from it: a list must not aim this program at the
// machine it runs on or at the user's local network (a login sent to a loopback service, search
// datagrams to the router or to multicast groups). A few entries per address at most, so that one
// machine cannot fill the list under many ports. Lists the user keeps or names are taken as they
// are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ed2k/kad_packet.hpp"
#include "search/server_list.hpp"

// Servers or nodes of one address a downloaded list may name.
constexpr std::size_t MAX_LIST_ENTRIES_PER_ADDRESS = 2;
// Host names of one downloaded server list that are looked up; servers named by more are left
// out, so that a list cannot keep the program waiting on lookups.
constexpr std::size_t MAX_LIST_HOST_NAMES = 16;

// What each host name resolved to (IPv4 addresses, host order); a name without an entry, or with
// no address, did not resolve.
using ResolvedHosts = std::map<std::string, std::vector<std::uint32_t>>;

// The host names of the servers known by name only (address 0 and a dynIp), in list order, each
// once, at most MAX_LIST_HOST_NAMES of them: what has to be looked up before KeepInternetServers.
std::vector<std::string> HostNamesToResolve(const std::vector<ServerListEntry>& list);

// The servers of a downloaded list that may be contacted, in list order: a server on the internet
// (ed2k::is_global_unicast) with a port, at most MAX_LIST_ENTRIES_PER_ADDRESS per address. A
// server known by name only is kept when its name resolved and every address it resolved to is on
// the internet; it then gets the first of them, so it is contacted where it was checked.
// `dropped`, when given, is set to how many were left out.
std::vector<ServerListEntry> KeepInternetServers(const std::vector<ServerListEntry>& list,
                                                 const ResolvedHosts& resolved,
                                                 std::size_t* dropped = nullptr);

// "Left out 3 of the 10 servers of the downloaded list: only servers on the internet are ..."
// for `dropped` of `total`; `entries` and `list` name them ("servers", "list"; "nodes",
// "nodes.dat").
std::string DroppedEntriesSentence(std::size_t dropped, std::size_t total,
                                   const std::string& entries = "servers",
                                   const std::string& list = "list");

// The nodes of a downloaded nodes.dat that may be contacted, by the same rule.
std::vector<ed2k::kad::contact> KeepInternetNodes(const std::vector<ed2k::kad::contact>& nodes,
                                                  std::size_t* dropped = nullptr);
