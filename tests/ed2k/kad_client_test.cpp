// SPDX-License-Identifier: GPL-3.0-or-later
// The Kad client against fake Kad nodes on loopback: how it looks up the nodes closest to a key,
// whom it asks for files, what it takes from whom, and what it keeps in nodes.dat.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ed2k/kad_client.hpp"
#include "ed2k/kad_keywords.hpp"
#include "ed2k/nodes_dat.hpp"
#include "fake_kad_node.hpp"
#include "kad_contact_of.hpp"

// How a failing expectation shows a contact.
namespace ed2k::kad {
void PrintTo(const contact& c, std::ostream* os) {
    *os << ((c.ip >> 24) & 0xFF) << '.' << ((c.ip >> 16) & 0xFF) << '.' << ((c.ip >> 8) & 0xFF)
        << '.' << (c.ip & 0xFF) << ':' << c.udp_port << " id " << c.id.toString() << " tcp "
        << c.tcp_port << " v" << int(c.version) << (c.verified ? " verified" : "");
}
}  // namespace ed2k::kad

namespace {

using namespace std::chrono_literals;
using quillon::testing::FakeKadNetwork;
using quillon::testing::hash16;
using quillon::testing::KadContact;
using quillon::testing::KadContactOf;
using quillon::testing::KadFaults;
using quillon::testing::KadFile;
using quillon::testing::KadRequest;
namespace kad_op = quillon::testing::kad_op;

// MD4("matrix"), the key of every search below.
constexpr hash16 kMatrix{0xb1, 0xe6, 0x83, 0x2c, 0x7b, 0x5a, 0x13, 0x26,
                         0xcb, 0x61, 0x26, 0x8d, 0x4f, 0x6a, 0x99, 0x44};

// An id `top` away from the key in its first byte: 0 keeps the top 32 bits (the key's
// neighbourhood), anything else puts the node outside it.
hash16 NearKey(const hash16& key, std::uint8_t top, std::uint8_t low) {
    hash16 id = key;
    id[0] ^= top;
    id[15] ^= low;
    return id;
}

ed2k::kad::client_settings Settings(std::vector<ed2k::kad::contact> contacts) {
    ed2k::kad::client_settings s;
    s.listen_address = "127.0.0.1";
    s.known_contacts = std::move(contacts);
    s.request_timeout = 400ms;
    s.result_wait = 1500ms;
    return s;
}

hash16 FileHash(std::uint8_t n) {
    hash16 h{};
    h[0] = 0xF0;
    h[15] = n;
    return h;
}

struct SearchOutcome {
    std::vector<std::string> names;  // of every result taken, in arrival order
    std::vector<std::string> nodes;  // "ip:port" of the node of each result
    std::vector<std::string> hashes;
    bool finished = false;
    std::uint32_t resultsCounted = 0;
};

// Reads the client's alerts until search `id` has finished (or 20 s passed).
SearchOutcome Collect(ed2k::kad::client& client, std::uint32_t id) {
    SearchOutcome out;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!out.finished && std::chrono::steady_clock::now() < deadline) {
        client.wait_for_alert(200ms);
        while (auto a = client.pop_alert()) {
            if (auto* r = ed2k::alert_cast<ed2k::kad::kad_search_result_alert>(a.get())) {
                EXPECT_EQ(r->m_search_id, id);
                for (const auto& e : r->m_files.m_collection) {
                    out.names.push_back(e.m_list.getStringTagByNameId(0x01));
                    out.hashes.push_back(e.m_hFile.toString());
                    const std::uint32_t ip = r->m_node.m_nIP;
                    out.nodes.push_back(
                        std::to_string(ip & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) + "." +
                        std::to_string((ip >> 16) & 0xFF) + "." + std::to_string(ip >> 24) + ":" +
                        std::to_string(r->m_node.m_nPort));
                }
            } else if (auto* f = ed2k::alert_cast<ed2k::kad::kad_search_finished_alert>(a.get())) {
                if (f->m_search_id == id) {
                    out.finished = true;
                    out.resultsCounted = f->m_results;
                }
            }
        }
    }
    return out;
}

bool IsRequest(const KadRequest& r) {
    return r.opcode == kad_op::kademlia2_req;
}

// Six far nodes are known from the start; the three closest to the key are asked first, no more
// than three lookups are ever in flight, the lookup walks on to the two nodes in the key's
// neighbourhood, and only those two are asked for files.
TEST(KadClient, LooksUpClosestFirstWithThreeInFlightAndAsksTheKeysNeighbourhood) {
    std::vector<hash16> ids;
    for (std::uint8_t i = 0; i < 6; ++i)
        ids.push_back(NearKey(kMatrix, static_cast<std::uint8_t>(0x60 - 0x10 * i), i));  // 0..5
    ids.push_back(NearKey(kMatrix, 0, 0x01));                                            // 6
    ids.push_back(NearKey(kMatrix, 0, 0x02));                                            // 7
    FakeKadNetwork net(ids);
    // The three closest far nodes (3, 4, 5) answer slowly, so all three are in flight together,
    // and each of them knows the neighbourhood.
    for (int n : {3, 4, 5}) {
        KadFaults slow;
        slow.delay = 250ms;
        net.SetFaults(n, slow);
        net.SetContacts(n, {net.Contact(6), net.Contact(7)});
    }
    net.Store(6, kMatrix, KadFile::Make(FileHash(1), "The Matrix 1999.avi", 733421568));
    net.Store(7, kMatrix, KadFile::Make(FileHash(2), "matrix reloaded.mkv", 1500000000));

    std::vector<ed2k::kad::contact> known;
    for (int n = 0; n < 6; ++n)
        known.push_back(KadContactOf(net, n));
    ed2k::kad::client client(Settings(known));
    const std::uint32_t id = client.search("Matrix");
    ASSERT_NE(id, 0u);
    const SearchOutcome got = Collect(client, id);
    ASSERT_TRUE(got.finished);

    const auto requests = net.Requests();
    std::vector<int> asked;
    for (const KadRequest& r : requests) {
        if (IsRequest(r))
            asked.push_back(r.node);
    }
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(std::set<int>(asked.begin(), asked.begin() + 3), (std::set<int>{3, 4, 5}))
        << "the first lookups go to the three nodes closest to the key";
    for (const KadRequest& r : requests) {
        if (!IsRequest(r))
            continue;
        EXPECT_EQ(r.outcome, quillon::testing::KadOutcome::answered)
            << "a request naming the wrong receiver id gets no answer (node " << r.node << ")";
        EXPECT_EQ(r.type, 0x02);
        EXPECT_EQ(r.target, kMatrix);
    }
    EXPECT_LE(net.MaxInFlight(IsRequest, 1000ms), 3);
    EXPECT_EQ(net.MaxInFlight(IsRequest, 1000ms) >= 2, true) << "lookups run side by side";

    std::set<int> keyed;
    for (const KadRequest& r : requests) {
        if (r.opcode == kad_op::search_key_req) {
            keyed.insert(r.node);
            EXPECT_EQ(r.key, kMatrix);
            EXPECT_FALSE(r.has_expression) << "one word: no expression";
        }
    }
    EXPECT_EQ(keyed, (std::set<int>{6, 7})) << "only nodes in the key's neighbourhood are asked";

    std::vector<std::string> names = got.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"The Matrix 1999.avi", "matrix reloaded.mkv"}));
    EXPECT_EQ(got.resultsCounted, 2u);
    EXPECT_NE(std::find(got.hashes.begin(), got.hashes.end(),
                        "F000000000000000000000000000000"
                        "1"),
              got.hashes.end())
        << "file hashes come back in MD4 byte order";
}

// The other words of the query go along as the search expression; the node filters with it.
TEST(KadClient, TheOtherWordsGoAlongAsTheExpression) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01)});
    net.Store(0, kMatrix, KadFile::Make(FileHash(1), "The Matrix 1999.avi", 733421568));
    net.Store(0, kMatrix, KadFile::Make(FileHash(2), "The Matrix 2003.avi", 733421568));
    ed2k::kad::client client(Settings({KadContactOf(net, 0)}));
    const SearchOutcome got = Collect(client, client.search("matrix 1999"));
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.names, (std::vector<std::string>{"The Matrix 1999.avi"}));
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) { return r.opcode == kad_op::search_key_req; }, 1));
    for (const KadRequest& r : net.Requests()) {
        if (r.opcode == kad_op::search_key_req) {
            EXPECT_EQ(r.expression_words, (std::vector<std::string>{"1999"}));
        }
    }
}

// Nodes that never answer are dropped from the table, and the search still finds its files.
TEST(KadClient, DeadNodesAreDroppedAndTheSearchGoesOn) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01), NearKey(kMatrix, 0, 0x02),
                        NearKey(kMatrix, 0, 0x03), NearKey(kMatrix, 0x40, 0x04)});
    for (int n : {0, 1}) {
        KadFaults dead;
        dead.dead = true;
        net.SetFaults(n, dead);
    }
    net.Store(2, kMatrix, KadFile::Make(FileHash(3), "matrix.avi", 1000));
    ed2k::kad::client client(Settings(
        {KadContactOf(net, 0), KadContactOf(net, 1), KadContactOf(net, 2), KadContactOf(net, 3)}));
    const SearchOutcome got = Collect(client, client.search("matrix"));
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.names, (std::vector<std::string>{"matrix.avi"}));

    // The dead ones go after their second silence; the live ones stay.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::set<std::uint16_t> ports;
    while (std::chrono::steady_clock::now() < deadline) {
        ports.clear();
        for (const auto& c : client.contacts())
            ports.insert(c.udp_port);
        if (!ports.contains(net.Port(0)) && !ports.contains(net.Port(1)))
            break;
        client.wait_for_alert(100ms);  // gives the client time without a fixed sleep
    }
    EXPECT_EQ(ports, (std::set<std::uint16_t>{net.Port(2), net.Port(3)}));
    EXPECT_EQ(client.live_contacts(), 2u);
}

// Answers are taken only from the address and port that were asked: results sent from another
// port of an asked node, results from a node that was never asked, and contacts nobody asked
// for are all dropped, while the real answer arrives.
TEST(KadClient, AnswersFromNodesThatWereNotAskedAreDropped) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01), NearKey(kMatrix, 0, 0x02),
                        NearKey(kMatrix, 0x30, 0x03), NearKey(kMatrix, 0x31, 0x04)});
    KadFaults impostor;
    impostor.impostor = true;
    net.SetFaults(1, impostor);
    net.Store(0, kMatrix, KadFile::Make(FileHash(1), "matrix real.avi", 1000));
    net.Store(1, kMatrix, KadFile::Make(FileHash(2), "matrix from another port.avi", 1000));
    ed2k::kad::client client(Settings({KadContactOf(net, 0), KadContactOf(net, 1)}));
    const quillon::testing::KadEndpoint us{0x7F000001, client.udp_port()};
    const std::uint32_t id = client.search("matrix");
    // Once the real node has been asked, a stranger (node 2, never asked) sends results and
    // another sends contacts nobody asked for.
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) { return r.opcode == kad_op::search_key_req && r.node == 0; }, 1));
    net.SendSearchResult(2, us, kMatrix, {KadFile::Make(FileHash(9), "matrix forged.avi", 66)});
    net.SendKademliaRes(3, us, kMatrix, {net.Contact(2)});
    const SearchOutcome got = Collect(client, id);
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.names, (std::vector<std::string>{"matrix real.avi"}));
    for (const auto& c : client.contacts())
        EXPECT_NE(c.udp_port, net.Port(2)) << "contacts nobody asked for are not taken";
}

// A node that sends a thousand results in many datagrams gives at most 300.
TEST(KadClient, AFloodOfResultsFromOneNodeIsCappedAt300) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01)});
    for (int i = 0; i < 1000; ++i) {
        hash16 h{};
        h[0] = static_cast<std::uint8_t>(i >> 8);
        h[1] = static_cast<std::uint8_t>(i);
        net.Store(0, kMatrix, KadFile::Make(h, "matrix " + std::to_string(i) + ".avi", 1000));
    }
    KadFaults flood;
    flood.ignore_result_cap = true;
    flood.results_per_datagram = 40;
    net.SetFaults(0, flood);
    ed2k::kad::client client(Settings({KadContactOf(net, 0)}));
    const SearchOutcome got = Collect(client, client.search("matrix"));
    ASSERT_TRUE(got.finished);
    ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.results_sent == 1000; }, 1))
        << "the node really sent all thousand";
    EXPECT_EQ(got.names.size(), 300u);
    EXPECT_EQ(got.resultsCounted, 300u);
}

// A second search ends the first: an answer to the first that arrives late is dropped.
TEST(KadClient, ASecondSearchDropsTheLateAnswersOfTheFirst) {
    // MD4("zebra"): the key of the second search.
    const hash16 zebra = [] {
        const auto h = ed2k::kad::kad_keyword_hash("zebra");
        hash16 out;
        std::copy(h.data.begin(), h.data.end(), out.begin());
        return out;
    }();
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01), NearKey(zebra, 0, 0x01)});
    KadFaults slow;
    slow.delay = 700ms;
    net.SetFaults(0, slow);
    net.Store(0, kMatrix, KadFile::Make(FileHash(1), "matrix late.avi", 1000));
    net.Store(1, zebra, KadFile::Make(FileHash(2), "zebra.avi", 1000));
    auto settings = Settings({KadContactOf(net, 0), KadContactOf(net, 1)});
    settings.request_timeout = 2s;  // the slow node still counts as answering the lookup
    ed2k::kad::client client(settings);
    client.search("matrix");
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) { return r.opcode == kad_op::search_key_req && r.node == 0; }, 1));
    const std::uint32_t second = client.search("zebra");
    const SearchOutcome got = Collect(client, second);
    ASSERT_TRUE(got.finished);
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) {
            return r.opcode == kad_op::search_key_req && r.node == 0 && r.answered.has_value();
        },
        1))
        << "the first search's answer did go out";
    // Anything still queued after the marker is read too.
    client.wait_for_alert(100ms);
    std::vector<std::string> names = got.names;
    while (auto a = client.pop_alert()) {
        if (auto* r = ed2k::alert_cast<ed2k::kad::kad_search_result_alert>(a.get()))
            for (const auto& e : r->m_files.m_collection)
                names.push_back(e.m_list.getStringTagByNameId(0x01));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"zebra.avi"}));
}

// Ids whose leading bits take turns, so that any run of them spreads over the buckets of any
// own id evenly: only the address limits can refuse them.
hash16 SpreadId(int i, std::uint8_t tag) {
    hash16 id{};
    for (int bit = 0; bit < 8; ++bit)
        id[0] |= static_cast<std::uint8_t>(((i >> bit) & 1) << (7 - bit));
    id[14] = static_cast<std::uint8_t>(i);
    id[15] = tag;
    return id;
}

// Contacts at one address, `count` of them on ports from 40001, or one per address in one
// /24 (127.0.<net>.1, .2, ...): loopback addresses nobody listens on.
std::vector<KadContact> OnOneAddress(std::uint32_t ip, int count) {
    std::vector<KadContact> out;
    for (int i = 0; i < count; ++i) {
        KadContact c;
        c.id = SpreadId(i, 0xA1);
        c.ip = ip;
        c.udp_port = static_cast<std::uint16_t>(40001 + i);
        out.push_back(c);
    }
    return out;
}
std::vector<KadContact> InOneNetwork(std::uint8_t net, int count) {
    std::vector<KadContact> out;
    for (int i = 0; i < count; ++i) {
        KadContact c;
        c.id = SpreadId(i, 0xA2);
        c.ip = 0x7F000001u + (std::uint32_t{net} << 8) + static_cast<std::uint32_t>(i);
        c.udp_port = 40001;
        out.push_back(c);
    }
    return out;
}

// How many of the client's contacts are at `ip`, and in its /24.
std::pair<std::size_t, std::size_t> CountAt(const std::vector<ed2k::kad::contact>& contacts,
                                            std::uint32_t ip) {
    std::size_t sameIp = 0, sameNet = 0;
    for (const auto& c : contacts) {
        sameIp += c.ip == ip;
        sameNet += (c.ip >> 8) == (ip >> 8);
    }
    return {sameIp, sameNet};
}

// Waits until the client's table holds a contact at `ip` (or 10 s passed) and returns the table
// as it was then.
std::vector<ed2k::kad::contact> WaitForContactAt(ed2k::kad::client& client, std::uint32_t ip) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<ed2k::kad::contact> now = client.contacts();
    while (CountAt(now, ip).first == 0 && std::chrono::steady_clock::now() < deadline) {
        client.wait_for_alert(2ms);  // gives the client time without a fixed sleep
        now = client.contacts();
    }
    return now;
}

// A node that names many contacts on one machine, or in one /24, gets two of them into the
// table, or ten; a nodes.dat full of them the same.
TEST(KadClient, KeepsTwoContactsPerAddressAndTenPerNetwork) {
    constexpr std::uint32_t kHost = 0x7F003201;  // 127.0.50.1
    constexpr std::uint32_t kNet = 0x7F003301;   // 127.0.51.1
    {
        FakeKadNetwork net({NearKey(kMatrix, 0x10, 0x01)});
        std::vector<KadContact> named = OnOneAddress(kHost, 8);
        for (const KadContact& c : InOneNetwork(51, 12))
            named.push_back(c);
        net.SetContacts(0, named);  // a bootstrap answer holds 20
        ed2k::kad::client client(Settings({KadContactOf(net, 0)}));
        const auto table = WaitForContactAt(client, kHost);
        EXPECT_EQ(CountAt(table, kHost), (std::pair<std::size_t, std::size_t>{2, 2}));
        EXPECT_EQ(CountAt(table, kNet).second, 10u);
        EXPECT_EQ(table.size(), 13u) << "the node itself, two at the address, ten in the /24";
    }
    {
        std::vector<ed2k::kad::contact> file;
        for (const auto& list : {OnOneAddress(kHost, 30), InOneNetwork(51, 30)}) {
            for (const KadContact& c : list) {
                ed2k::kad::contact k;
                std::copy(c.id.begin(), c.id.end(), k.id.data.begin());
                k.ip = c.ip;
                k.udp_port = c.udp_port;
                k.verified = true;  // whatever the file says of them
                file.push_back(k);
            }
        }
        ed2k::kad::client client(Settings(file));
        const auto table = client.contacts();
        EXPECT_EQ(CountAt(table, kHost).first, 2u);
        EXPECT_EQ(CountAt(table, kNet).second, 10u);
        EXPECT_EQ(table.size(), 12u);
    }
}

// A node may name nodes on the internet, or in its own kind of network (here the machine
// itself), never on a local network or at a multicast address: only the public one is taken,
// and checked (from loopback its checks cannot leave the machine: they fail, and it is dropped).
TEST(KadClient, TakesOnlyContactsANodeMayName) {
    constexpr std::uint32_t kPublic = 0xCB007107;  // 203.0.113.7
    const std::uint32_t refused[] = {0x0A010203, 0xC0A80102, 0xA9FE0304, 0xE0000005};
    FakeKadNetwork net({NearKey(kMatrix, 0x10, 0x01)});
    std::vector<KadContact> named;
    for (std::uint32_t ip : refused)
        named.push_back({SpreadId(static_cast<int>(named.size()), 0xB0), ip, 4672, 4662, 8});
    named.push_back({SpreadId(9, 0xB0), kPublic, 4672, 4662, 8});
    net.SetContacts(0, named);
    ed2k::kad::client client(Settings({KadContactOf(net, 0)}));
    auto table = WaitForContactAt(client, kPublic);
    std::set<std::uint32_t> ips;
    for (const auto& c : table)
        ips.insert(c.ip);
    EXPECT_EQ(ips, (std::set<std::uint32_t>{net.Endpoint(0).ip, kPublic}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (CountAt(table, kPublic).first > 0 && std::chrono::steady_clock::now() < deadline) {
        client.wait_for_alert(10ms);
        table = client.contacts();
        for (std::uint32_t ip : refused)
            ASSERT_EQ(CountAt(table, ip).first, 0u) << std::hex << ip;
    }
    EXPECT_EQ(CountAt(table, kPublic).first, 0u) << "its checks were sent, and failed";
}

// Results count only from nodes the search asked for files: a node that answered the lookup
// from outside the key's neighbourhood, and so was never sent the search request, is not heard.
TEST(KadClient, ResultsFromANodeNeverAskedForFilesAreDropped) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01), NearKey(kMatrix, 0x40, 0x02)});
    net.Store(0, kMatrix, KadFile::Make(FileHash(1), "matrix real.avi", 1000));
    ed2k::kad::client client(Settings({KadContactOf(net, 0), KadContactOf(net, 1)}));
    const quillon::testing::KadEndpoint us{0x7F000001, client.udp_port()};
    const std::uint32_t id = client.search("matrix");
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) {
            return r.opcode == kad_op::kademlia2_req && r.node == 1 && r.answered.has_value();
        },
        1));
    ASSERT_TRUE(net.WaitForRequests(
        [](const KadRequest& r) { return r.opcode == kad_op::search_key_req && r.node == 0; }, 1));
    net.SendSearchResult(1, us, kMatrix, {KadFile::Make(FileHash(9), "matrix unasked.avi", 66)});
    const SearchOutcome got = Collect(client, id);
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.names, (std::vector<std::string>{"matrix real.avi"}));
    EXPECT_EQ(got.resultsCounted, 1u);
    EXPECT_EQ(net.CountRequests([](const KadRequest& r) {
        return r.opcode == kad_op::search_key_req && r.node == 1;
    }),
              0u);
}

// The lookup converges: of 25 nodes in the key's neighbourhood, each naming the two just
// farther away than itself, only the ten closest are asked, and asked for files.
TEST(KadClient, TheLookupStopsAtTheTenClosest) {
    std::vector<hash16> ids;
    for (int rank = 0; rank < 25; ++rank) {
        hash16 id = kMatrix;
        id[4] ^= static_cast<std::uint8_t>(rank + 1);  // farther with each rank
        ids.push_back(id);
    }
    FakeKadNetwork net(ids);
    for (int rank = 0; rank < 25; ++rank) {
        std::vector<KadContact> farther;
        for (int next = rank + 1; next <= rank + 2 && next < 25; ++next)
            farther.push_back(net.Contact(next));
        net.SetContacts(rank, farther);
    }
    std::vector<ed2k::kad::contact> known;
    for (int rank = 0; rank < 10; ++rank)
        known.push_back(KadContactOf(net, rank));
    ed2k::kad::client client(Settings(known));
    const SearchOutcome got = Collect(client, client.search("matrix"));
    ASSERT_TRUE(got.finished);
    std::set<int> asked, keyed;
    for (const KadRequest& r : net.Requests()) {
        if (r.opcode == kad_op::kademlia2_req)
            asked.insert(r.node);
        else if (r.opcode == kad_op::search_key_req)
            keyed.insert(r.node);
    }
    const std::set<int> closest{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(asked, closest);
    EXPECT_EQ(keyed, closest);
}

// A node that answers a lookup with twenty made-up nodes on one machine gets only two of them
// asked, as many as the table would keep of one address.
TEST(KadClient, ALookupAsksOnlyTwoNodesOfOneAddress) {
    constexpr std::uint32_t kVictim = 0x7F003C01;  // 127.0.60.1
    FakeKadNetwork net({NearKey(kMatrix, 0x10, 0x01)});
    std::vector<int> victim;  // the victim's ports, each a socket that counts lookup requests
    std::vector<KadContact> named;
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(kVictim);
        socklen_t size = sizeof at;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
        victim.push_back(fd);
        KadContact c;
        c.id = NearKey(kMatrix, 0, static_cast<std::uint8_t>(0x20 + i));  // closer than the node
        c.ip = kVictim;
        c.udp_port = ntohs(at.sin_port);
        named.push_back(c);
    }
    net.SetContacts(0, named);
    KadFaults hostile;
    hostile.all_contacts = true;
    net.SetFaults(0, hostile);
    ed2k::kad::client client(Settings({KadContactOf(net, 0)}));
    ASSERT_TRUE(Collect(client, client.search("matrix")).finished);
    std::size_t asked = 0;
    for (int fd : victim) {
        std::uint8_t datagram[2048];
        bool lookedUp = false;
        for (ssize_t n; (n = ::recv(fd, datagram, sizeof datagram, 0)) >= 2;)
            lookedUp = lookedUp || datagram[1] == 0x21;  // KADEMLIA2_REQ
        asked += lookedUp;
        ::close(fd);
    }
    EXPECT_EQ(asked, 2u);
}

class KadNodesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("quillon-kad-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Path() const { return (m_dir / "nodes.dat").string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir))
            out.push_back(e.path().filename().string());
        return out;
    }
    std::filesystem::path m_dir;
};

// The nodes that answered are written at the end, as a complete file, and read back.
TEST_F(KadNodesFile, TheNodesThatAnsweredAreSavedAtTheEndAndReadBack) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01), NearKey(kMatrix, 0x20, 0x02)});
    net.SetContacts(0, {net.Contact(1)});
    {
        auto settings = Settings({KadContactOf(net, 0)});
        settings.nodes_dat_path = Path();
        ed2k::kad::client client(settings);
        ASSERT_TRUE(Collect(client, client.search("matrix")).finished);
        ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 1; }, 1));
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"nodes.dat"})) << "no temporary file is left";
    std::string error;
    const auto saved = ed2k::kad::load_nodes_dat(Path(), &error);
    ASSERT_TRUE(saved) << error;
    // Both nodes, the one known from the start and the one it named, as they are, marked as
    // having answered.
    auto byPort = [](std::vector<ed2k::kad::contact> list) {
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.udp_port < b.udp_port; });
        return list;
    };
    std::vector<ed2k::kad::contact> answered{KadContactOf(net, 0), KadContactOf(net, 1)};
    for (auto& c : answered)
        c.verified = true;
    EXPECT_EQ(byPort(*saved), byPort(answered));
    // A client started from the file knows them again.
    ed2k::kad::client again(Settings(*saved));
    EXPECT_EQ(byPort(again.contacts()), byPort(answered));
}

// Only nodes that answered are saved: not a dead node, nor an address nobody listens on, that
// a live node named.
TEST_F(KadNodesFile, NodesThatNeverAnsweredAreNotSaved) {
    FakeKadNetwork net(
        {NearKey(kMatrix, 0x10, 0x01), NearKey(kMatrix, 0x20, 0x02), NearKey(kMatrix, 0x30, 0x03)});
    KadFaults dead;
    dead.dead = true;
    net.SetFaults(2, dead);
    KadContact nobody = net.Contact(2);
    nobody.id[15] ^= 0xFF;
    nobody.ip = 0x7F004001;  // 127.0.64.1
    net.SetContacts(0, {net.Contact(1), net.Contact(2), nobody});
    {
        auto settings = Settings({KadContactOf(net, 0)});
        settings.nodes_dat_path = Path();
        ed2k::kad::client client(settings);
        // Node 1 answers its check; node 2 is sent one and never answers.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (client.live_contacts() < 2 && std::chrono::steady_clock::now() < deadline)
            client.wait_for_alert(10ms);
        ASSERT_EQ(client.live_contacts(), 2u);
        ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 2; }, 1));
    }
    std::string error;
    const auto saved = ed2k::kad::load_nodes_dat(Path(), &error);
    ASSERT_TRUE(saved) << error;
    std::set<std::uint16_t> ports;
    for (const auto& c : *saved) {
        ports.insert(c.udp_port);
        EXPECT_TRUE(c.verified) << c.udp_port;
    }
    EXPECT_EQ(ports, (std::set<std::uint16_t>{net.Port(0), net.Port(1)}));
}

// A run in which no node answered leaves the user's file as it was.
TEST_F(KadNodesFile, ARunWithoutAnyAnswerLeavesTheFileAlone) {
    FakeKadNetwork net({NearKey(kMatrix, 0, 0x01)});
    KadFaults dead;
    dead.dead = true;
    net.SetFaults(0, dead);
    const std::vector<ed2k::kad::contact> original{KadContactOf(net, 0)};
    std::string error;
    ASSERT_TRUE(ed2k::kad::save_nodes_dat(Path(), original, &error)) << error;
    std::ifstream in(Path(), std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    {
        auto settings = Settings(original);
        settings.nodes_dat_path = Path();
        ed2k::kad::client client(settings);
        ASSERT_TRUE(Collect(client, client.search("matrix")).finished);
    }
    std::ifstream again(Path(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(after, before);
}

}  // namespace
