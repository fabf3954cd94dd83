// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/internet_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/known_servers.hpp"

namespace {

ServerListEntry Server(std::array<std::uint8_t, 4> ip, std::uint16_t port, std::string dynIp = {}) {
    ServerListEntry e;
    e.ip = ip;
    e.port = port;
    e.dynIp = std::move(dynIp);
    e.name = EntryAddress(e) + ":" + std::to_string(port) + (e.dynIp.empty() ? "" : " " + e.dynIp);
    return e;
}

std::vector<std::string> Names(const std::vector<ServerListEntry>& list) {
    std::vector<std::string> names;
    for (const ServerListEntry& e : list)
        names.push_back(e.name);
    return names;
}

constexpr std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

// What a hostile list may name, and whether it is taken: the internet, the shared address space
// (carrier-grade NAT) included, but nothing on this machine or its local networks.
TEST(InternetLists, OnlyServersOnTheInternetAreTaken) {
    const struct {
        std::array<std::uint8_t, 4> ip;
        bool taken;
    } cases[] = {
        {{127, 0, 0, 1}, false},       {{127, 8, 9, 10}, false},   {{10, 9, 9, 9}, false},
        {{172, 16, 0, 1}, false},      {{172, 31, 255, 1}, false}, {{192, 168, 77, 1}, false},
        {{169, 254, 169, 254}, false}, {{224, 0, 0, 251}, false},  {{239, 1, 2, 3}, false},
        {{255, 255, 255, 255}, false}, {{0, 0, 0, 0}, false},      {{0, 1, 2, 3}, false},
        {{172, 15, 0, 1}, true},       {{172, 32, 0, 1}, true},    {{100, 64, 0, 1}, true},
        {{8, 8, 8, 8}, true},          {{223, 255, 255, 1}, true}, {{193, 168, 0, 1}, true},
    };
    for (const auto& c : cases) {
        const ServerListEntry server = Server(c.ip, 4661);
        SCOPED_TRACE(server.name);
        std::size_t dropped = 99;
        const auto kept = KeepInternetServers({server}, {}, &dropped);
        EXPECT_EQ(kept.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(dropped, c.taken ? 0u : 1u);
    }
    EXPECT_TRUE(KeepInternetServers({Server({8, 8, 8, 8}, 0)}, {}).empty()) << "port 0";
}

// A server known by its name is looked up first: it is taken only when every address the name
// leads to is on the internet, and it is then contacted at the address that was checked.
TEST(InternetLists, HostNamesAreResolvedAndTheResultIsChecked) {
    const std::vector<ServerListEntry> list = {
        Server({}, 4661, "localhost"),
        Server({}, 4662, "public.example"),
        Server({}, 4663, "split.example"),
        Server({}, 4664, "unknown.example"),
        Server({}, 4665, "public.example"),
        Server({}, 4666, "empty.example"),
        Server({}, 4667, ""),
    };
    EXPECT_EQ(HostNamesToResolve(list),
              (std::vector<std::string>{"localhost", "public.example", "split.example",
                                        "unknown.example", "empty.example"}));
    const ResolvedHosts resolved = {
        {"localhost", {Ip(127, 0, 0, 1)}},
        {"public.example", {Ip(93, 184, 216, 34), Ip(93, 184, 216, 35)}},
        {"split.example", {Ip(93, 184, 216, 36), Ip(10, 0, 0, 1)}},
        {"empty.example", {}},
    };
    std::size_t dropped = 0;
    const auto kept = KeepInternetServers(list, resolved, &dropped);
    ASSERT_EQ(Names(kept), (std::vector<std::string>{"0.0.0.0:4662 public.example",
                                                     "0.0.0.0:4665 public.example"}));
    EXPECT_EQ(EntryAddress(kept[0]), "93.184.216.34");
    EXPECT_EQ(kept[0].dynIp, "public.example");
    EXPECT_EQ(dropped, 5u);
}

TEST(InternetLists, HostNamesLookedUpAreBounded) {
    std::vector<ServerListEntry> list;
    for (std::size_t i = 0; i < MAX_LIST_HOST_NAMES + 5; ++i)
        list.push_back(Server({}, 4661, "host" + std::to_string(i) + ".example"));
    list.push_back(Server({}, 4662, "host0.example"));
    const std::vector<std::string> names = HostNamesToResolve(list);
    ASSERT_EQ(names.size(), MAX_LIST_HOST_NAMES);
    EXPECT_EQ(names.back(), "host" + std::to_string(MAX_LIST_HOST_NAMES - 1) + ".example");
}

// One machine may not fill the list under many ports; other addresses are not held back by it.
TEST(InternetLists, AFewEntriesPerAddressAtMost) {
    std::vector<ServerListEntry> list;
    for (std::uint16_t port = 4000; port < 4010; ++port)
        list.push_back(Server({93, 184, 216, 34}, port));
    list.push_back(Server({93, 184, 216, 35}, 4661));
    const auto kept = KeepInternetServers(list, {});
    EXPECT_EQ(Names(kept), (std::vector<std::string>{"93.184.216.34:4000", "93.184.216.34:4001",
                                                     "93.184.216.35:4661"}));

    std::vector<ed2k::kad::contact> nodes;
    for (std::uint16_t port = 4000; port < 4010; ++port)
        nodes.push_back({{}, Ip(93, 184, 216, 34), port, 0, 8});
    nodes.push_back({{}, Ip(127, 0, 0, 1), 4672, 0, 8});
    nodes.push_back({{}, Ip(192, 168, 1, 2), 4672, 0, 8});
    nodes.push_back({{}, Ip(100, 64, 3, 1), 4672, 0, 8});
    nodes.push_back({{}, Ip(100, 64, 3, 2), 0, 0, 8});
    std::size_t dropped = 0;
    const auto keptNodes = KeepInternetNodes(nodes, &dropped);
    ASSERT_EQ(keptNodes.size(), 3u);
    EXPECT_EQ(keptNodes[1].udp_port, 4001);
    EXPECT_EQ(keptNodes[2].ip, Ip(100, 64, 3, 1));
    EXPECT_EQ(dropped, 11u);
}

// A slot that moves takes the next free entry after the last one moved to, whichever slot moved
// before it, so no server is tried twice while others were never tried.
TEST(KnownServers, SlotsMoveRoundRobinAlongTheList) {
    std::vector<ServerListEntry> list;
    for (std::uint8_t i = 0; i < 30; ++i)
        list.push_back(Server({93, 184, 216, i}, 4661));
    KnownServers known(list);
    std::vector<std::size_t> moves;
    for (int slot : {0, 1, 0, 2, 3}) {
        const auto entry = known.MoveSlot(slot);
        ASSERT_TRUE(entry.has_value());
        moves.push_back(*entry);
    }
    EXPECT_EQ(moves, (std::vector<std::size_t>{12, 13, 14, 15, 16}));
    EXPECT_EQ(known.HeldBy(0), 14u);
    EXPECT_EQ(known.SlotOf(12), -1) << "the entry slot 0 left is free again";
}

}  // namespace
