// SPDX-License-Identifier: GPL-3.0-or-later
// The routing table: which nodes it keeps, in which bucket, and which it drops.
#include <gtest/gtest.h>

#include "ed2k/kad_routing_table.hpp"

namespace {

using ed2k::kad::contact;
using ed2k::kad::kad_id;
using ed2k::kad::routing_table;

kad_id Id(std::initializer_list<std::uint8_t> leading) {
    kad_id id;
    std::size_t i = 0;
    for (std::uint8_t b : leading)
        id.data[i++] = b;
    return id;
}

contact Node(const kad_id& id, std::uint32_t ip, std::uint16_t port = 4672) {
    return contact{id, ip, port, 4662, 8};
}

// Our own id is all zero bits, so a node's bucket is the number of its leading zero bits.
const kad_id kOwn{};

TEST(KadRoutingTable, TakesUsableNodesOnceAndRefusesTheRest) {
    routing_table table(kOwn);
    const struct {
        contact node;
        bool taken;
    } cases[] = {
        {Node(Id({0x80}), 0x01020304), true},
        {Node(Id({0x80}), 0x01020304), true},        // the same node again: refreshed, not doubled
        {Node(Id({0x40}), 0, 4672), false},          // no address
        {Node(Id({0x40}), 0x01020305, 0), false},    // no port
        {Node(kOwn, 0x01020306), false},             // ourselves
        {Node(Id({0x40}), 0x01020304, 4673), true},  // same address, other port: another node
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.add(c.node), c.taken) << c.node.ip << ":" << c.node.udp_port;
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.live(), 0u) << "no node has answered yet";
}

TEST(KadRoutingTable, AFullBucketKeepsItsNodesUntilOneStopsAnswering) {
    routing_table table(kOwn);
    // Ten nodes with the top bit set all fall into bucket 0.
    for (std::uint8_t i = 0; i < 10; ++i)
        ASSERT_TRUE(table.add(Node(Id({0x80, i}), 0x0A000001u + i)));
    const contact newcomer = Node(Id({0x80, 0xFF}), 0x0A0000FF);
    EXPECT_FALSE(table.add(newcomer)) << "a full bucket keeps the nodes it has";
    // Nodes of another bucket still have room.
    EXPECT_TRUE(table.add(Node(Id({0x40}), 0x0B000001)));

    // One failure marks a node; the next newcomer takes its place.
    table.failed(0x0A000003, 4672);
    EXPECT_TRUE(table.add(newcomer));
    EXPECT_FALSE(table.contains(0x0A000003, 4672));
    EXPECT_TRUE(table.contains(0x0A0000FF, 4672));
}

TEST(KadRoutingTable, ANodeIsDroppedAfterTwoSilencesInARowAndAnAnswerForgivesOne) {
    routing_table table(kOwn);
    table.add(Node(Id({0x11}), 0x05050505));
    table.failed(0x05050505, 4672);
    ASSERT_TRUE(table.answered(0x05050505, 4672));
    EXPECT_EQ(table.live(), 1u);
    table.failed(0x05050505, 4672);
    EXPECT_TRUE(table.contains(0x05050505, 4672)) << "one silence after an answer is forgiven";
    EXPECT_EQ(table.live(), 0u) << "but the node no longer counts as live";
    table.failed(0x05050505, 4672);
    EXPECT_FALSE(table.contains(0x05050505, 4672));
    EXPECT_FALSE(table.answered(0x05050505, 4672)) << "an answer from a dropped node adds nothing";
}

TEST(KadRoutingTable, ClosestOrdersByXorDistanceToTheTarget) {
    routing_table table(kOwn);
    table.add(Node(Id({0xF0}), 1));
    table.add(Node(Id({0x0F}), 2));
    table.add(Node(Id({0xF1}), 3));
    table.add(Node(Id({0x70}), 4));
    const auto near = table.closest(Id({0xF1}), 3);
    ASSERT_EQ(near.size(), 3u);
    EXPECT_EQ(near[0].ip, 3u);  // distance 0
    EXPECT_EQ(near[1].ip, 1u);  // 0x01
    EXPECT_EQ(near[2].ip, 4u);  // 0x81
    EXPECT_EQ(table.closest(Id({0xF1}), 10).size(), 4u);
}

TEST(KadRoutingTable, UncheckedNodesAreHandedOutForCheckingOnce) {
    routing_table table(kOwn);
    table.add(Node(Id({0x01}), 1));
    table.add(Node(Id({0x02}), 2));
    table.add(Node(Id({0x03}), 3));
    table.answered(2, 4672);
    auto first = table.take_unchecked(10);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(table.take_unchecked(10).empty()) << "a check in flight is not sent twice";
    table.failed(1, 4672);
    auto again = table.take_unchecked(10);
    ASSERT_EQ(again.size(), 1u) << "a node that missed one check gets a second";
    EXPECT_EQ(again[0].ip, 1u);
    // Live nodes come first in what is saved.
    EXPECT_EQ(table.all().front().ip, 2u);
}

// Ids spread over many buckets, so that only the address limits can refuse them.
kad_id Spread(std::size_t n) {
    kad_id id;
    id.data[n % 16] = static_cast<std::uint8_t>(0x80u >> (n / 16 % 8));
    id.data[15] ^= static_cast<std::uint8_t>(n + 1);
    return id;
}

// One machine, however many ports it names, holds two places; one /24 holds ten. Others keep
// their room, a known node is still refreshed, and a place freed by a dropped node is taken
// again.
TEST(KadRoutingTable, KeepsAtMostTwoNodesPerAddressAndTenPerNetwork) {
    routing_table table(kOwn);
    constexpr std::uint32_t kHost = 0x01020304;
    std::size_t taken = 0;
    for (std::uint16_t port = 1; port <= 20; ++port)
        taken += table.add(Node(Spread(port), kHost, port));
    EXPECT_EQ(taken, 2u) << "two nodes at one address";
    taken = 0;
    for (std::uint32_t host = 1; host <= 30; ++host)
        taken += table.add(Node(Spread(100 + host), 0x05060700 + host));
    EXPECT_EQ(taken, 10u) << "ten nodes in one /24";
    EXPECT_TRUE(table.add(Node(Spread(200), 0x05060801))) << "the next /24 has its own room";
    EXPECT_TRUE(table.add(Node(Spread(1), kHost, 1))) << "a node already in is refreshed";
    EXPECT_EQ(table.size(), 13u);

    table.failed(kHost, 1);
    table.failed(kHost, 1);
    ASSERT_FALSE(table.contains(kHost, 1));
    EXPECT_TRUE(table.add(Node(Spread(21), kHost, 21))) << "a dropped node's place is free";
    EXPECT_FALSE(table.add(Node(Spread(22), kHost, 22)));
}

// A node that answers under a new id at a known address is another node: it takes the new id,
// moves to that id's bucket and has to answer before it counts as live or is saved.
TEST(KadRoutingTable, ANodeBackUnderANewIdStartsAfresh) {
    routing_table table(kOwn);
    const kad_id oldId = Id({0x80, 0x01});  // bucket 0
    const kad_id newId = Id({0x01, 0x01});  // bucket 7
    ASSERT_TRUE(table.add(Node(oldId, 0x09090909)));
    ASSERT_TRUE(table.answered(0x09090909, 4672));
    ASSERT_EQ(table.verified().size(), 1u);

    ASSERT_TRUE(table.add(Node(newId, 0x09090909)));
    EXPECT_EQ(table.size(), 1u);
    ASSERT_EQ(table.all().size(), 1u);
    EXPECT_EQ(table.all()[0].id, newId);
    EXPECT_EQ(table.live(), 0u);
    EXPECT_TRUE(table.verified().empty());
    ASSERT_EQ(table.take_unchecked(10).size(), 1u) << "it is checked again";
    // Bucket 0 has all its room again: ten more nodes fit in it.
    for (std::uint8_t i = 0; i < 10; ++i)
        EXPECT_TRUE(table.add(Node(Id({0x80, 0x10, i}), 0x0A000001u + (i << 8)))) << int(i);
    EXPECT_FALSE(table.add(Node(Id({0x80, 0x20}), 0x0B000001)));
}

// What is worth saving: nodes that answered now, and nodes saved as answering before.
TEST(KadRoutingTable, OnlyNodesThatAnsweredAreVerified) {
    routing_table table(kOwn);
    contact saved = Node(Id({0x21}), 0x0C000001);
    saved.verified = true;
    table.add(saved);
    table.add(Node(Id({0x22}), 0x0C000101));
    table.add(Node(Id({0x23}), 0x0C000201));
    table.answered(0x0C000101, 4672);
    std::vector<std::uint32_t> ips;
    for (const contact& c : table.verified()) {
        EXPECT_TRUE(c.verified);
        ips.push_back(c.ip);
    }
    EXPECT_EQ(ips, (std::vector<std::uint32_t>{0x0C000101, 0x0C000001})) << "live ones first";
    EXPECT_EQ(table.all().size(), 3u);
}

}  // namespace
