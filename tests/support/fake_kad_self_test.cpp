// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of the fake Kad nodes on their own, with a raw UDP socket as the client and literal
// bytes, so that the Kad client's tests can trust what the nodes say and record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "fake_kad_node.hpp"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// Hex digits are taken in pairs, in either case, and spaces are skipped wherever they stand. For
// "2C", '2' makes 2 and 'C' makes 2 * 16 + 12 = 44 = 0x2C. A byte is appended only once its second
// digit is read, so an empty text gives no bytes. The text must hold nothing but hex digits and
// spaces, as other characters are not rejected.
bytes from_hex(std::string_view text) {
    bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ')
            continue;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(c) - 'A' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// Needs 32 digits: the copy goes by the length of the decoded bytes, and fewer digits would leave
// zeros at the end of the id.
hash16 id_of(std::string_view hex_digits) {
    bytes b = from_hex(hex_digits);
    hash16 h{};
    std::copy(b.begin(), b.end(), h.begin());
    return h;
}

// Ids in MD4 order and the same ids as they go on the wire.
const hash16 kNodeA = id_of("00112233445566778899AABBCCDDEEFF");
// Within each group of four bytes the order is reversed while the groups stay in place: 00112233
// becomes 33 22 11 00. The wire forms are spelled out rather than computed, so they check the
// conversion instead of repeating it. They are compared as text with the output of hex(), so the
// upper case and the single spaces matter.
const char* const kNodeAWire = "33 22 11 00 77 66 55 44 BB AA 99 88 FF EE DD CC";
const hash16 kNodeB = id_of("F0E1D2C3B4A5968778695A4B3C2D1E0F");
const char* const kNodeBWire = "C3 D2 E1 F0 87 96 A5 B4 4B 5A 69 78 0F 1E 2D 3C";
const hash16 kMatrix = id_of("b1e6832c7b5a1326cb61268d4f6a9944");  // MD4("matrix")
const char* const kMatrixWire = "2C 83 E6 B1 26 13 5A 7B 8D 26 61 CB 44 99 6A 4F";
const hash16 kOther = id_of("0102030405060708090A0B0C0D0E0F10");
const char* const kOtherWire = "04 03 02 01 08 07 06 05 0C 0B 0A 09 10 0F 0E 0D";

// Low byte first, as 16-bit fields travel: 4662 = 0x1236 gives "36 12", which is node 0's TCP port
// in the expected answers below.
std::string u16_hex(std::uint16_t v) {
    return hex(bytes{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
}

std::string u32_hex(std::uint32_t v) {
    return hex(bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

// The client: one UDP socket on 127.0.0.1.
class RawKad {
  public:
    RawKad() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at 0 for bind, so the kernel picks a free one and getsockname reads it
        // back into `a`. Tests need the number because a PONG carries it and because unsolicited
        // datagrams are addressed to it.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Bounds each recvfrom to 10 s, so a missing answer shows up as a failed assertion instead
        // of a test that hangs.
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawKad() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    RawKad(const RawKad&) = delete;
    RawKad& operator=(const RawKad&) = delete;

    std::uint16_t port() const { return m_port; }
    KadEndpoint endpoint() const { return {kKadLoopback, m_port}; }

    // The address and port come in host order and are swapped here. Empty data still sends a
    // datagram, one of zero length, which the "empty" strictness case depends on.
    void send(KadEndpoint to, const bytes& data) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.ip);
        a.sin_port = htons(to.port);
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send(KadEndpoint to, std::string_view hex_text) const { send(to, from_hex(hex_text)); }

    struct Datagram {
        bytes data;
        std::uint16_t from_port = 0;
        std::uint32_t from_ip = 0;
    };
    // The next datagram, or nothing after 10 s.
    std::optional<Datagram> receive() const {
        Datagram d;
        // Larger than the biggest payload UDP can carry over IPv4 (65507 bytes), so recvfrom
        // cannot cut a datagram short.
        d.data.resize(65536);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n = ::recvfrom(m_fd, d.data.data(), d.data.size(), 0,
                               reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0)
            return std::nullopt;
        d.data.resize(static_cast<std::size_t>(n));
        d.from_port = ntohs(a.sin_port);
        d.from_ip = ntohl(a.sin_addr.s_addr);
        return d;
    }
    // Everything that arrives before a PONG from `marker_port` (pinged now): shows that nothing
    // more came from a node whose datagram was recorded (and so handled) before the marker.
    std::vector<Datagram> receive_until_marker(KadEndpoint marker) const {
        // The ping must go out after the caller has waited for the record of the request it is
        // checking; sent earlier, the PONG could overtake an answer still to come. The ping itself
        // is recorded too, under the marker node, which is why the tests count records by node.
        send(marker, "E4 60");
        std::vector<Datagram> got;
        while (auto d = receive()) {
            // A PONG is four bytes long: E4, 61 and a two-byte port. Checking the sender's port as
            // well keeps an answer from the node under test in the list, whatever its opcode.
            if (d->from_port == marker.port && d->data.size() == 4 && d->data[1] == 0x61)
                return got;
            got.push_back(std::move(*d));
        }
        // Reached when receive() times out. What did arrive is still returned, so the caller's own
        // check can report it too.
        ADD_FAILURE() << "the marker PONG never came";
        return got;
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The opcode and payload of a Kad datagram, inflated with zlib itself when it came packed.
struct Opened {
    std::uint8_t protocol = 0;
    std::uint8_t opcode = 0;
    bytes payload;
};
// The two header bytes are never compressed; the payload starts at byte 2 in both forms. Failures
// are recorded with ADD_FAILURE and EXPECT because the fatal ASSERT macros can be used only in
// functions returning void. A caller therefore gets an Opened back even from a datagram that is
// too short, with an empty payload.
Opened open_datagram(const bytes& d) {
    Opened o;
    if (d.size() < 2) {
        ADD_FAILURE() << "a datagram of " << d.size() << " bytes";
        return o;
    }
    o.protocol = d[0];
    o.opcode = d[1];
    if (d[0] == 0xE5) {
        // The datagram does not say how long its payload is once inflated, so a buffer of 1 MiB is
        // offered. `size` goes into uncompress as the room available and comes back as the length
        // written, to which the buffer is then cut.
        bytes out(1 << 20);
        uLongf size = out.size();
        EXPECT_EQ(::uncompress(out.data(), &size, d.data() + 2, d.size() - 2), Z_OK);
        out.resize(size);
        o.payload = std::move(out);
    } else {
        o.payload.assign(d.begin() + 2, d.end());
    }
    return o;
}

// The test's own reading of a SEARCH_RES payload.
struct Result {
    std::string hash_wire;
    std::string name;
    std::uint64_t size = 0;
    std::string type;
    std::uint64_t sources = 0;
    // The count byte as sent. It includes tags that fill none of the fields here, so made-up tags
    // can be counted without being kept.
    int tag_count = 0;
};
struct SearchRes {
    std::string sender_wire;
    std::string key_wire;
    std::vector<Result> results;
};
// Reads the sender id, the key and a 16-bit result count, then for each result a hash, a one-byte
// tag count and the tags. Ids stay in wire order as hex text, so they compare directly with the
// kXxxWire constants. Bad input throws std::runtime_error, which GoogleTest reports as a failure
// of the running test.
SearchRes read_search_res(const bytes& p) {
    SearchRes s;
    std::size_t at = 0;
    // Each read of the payload goes through here, so one length check covers them all. `at` moves
    // on only after the bytes are known to be there.
    auto take = [&](std::size_t n) {
        if (at + n > p.size())
            throw std::runtime_error("SEARCH_RES ends early");
        bytes b(p.begin() + static_cast<std::ptrdiff_t>(at),
                p.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return b;
    };
    // Builds the number from its lowest byte up: 00 27 B9 29 becomes 0x29B92700 = 700000000. `n`
    // may be at most 8, the width of the result.
    auto le = [&](std::size_t n) {
        bytes b = take(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    };
    s.sender_wire = hex(take(16));
    s.key_wire = hex(take(16));
    auto count = le(2);
    for (std::uint64_t k = 0; k < count; ++k) {
        Result r;
        r.hash_wire = hex(take(16));
        r.tag_count = static_cast<int>(le(1));
        for (int t = 0; t < r.tag_count; ++t) {
            auto type = le(1);
            // The inner le(2) has to run before take can, so the length is read first and the name
            // after it. A one-byte name is a numeric tag id. A longer one, such as "junk0", leaves
            // the id at 0, and the tag is then read past without filling a field.
            bytes name = take(le(2));
            std::uint8_t id = name.size() == 1 ? name[0] : 0;
            std::uint64_t number = 0;
            std::string str;
            // The value's type decides how many bytes follow. An unknown type has to throw:
            // without its length the start of the next tag cannot be found.
            switch (type) {
                case 0x02: {
                    bytes b = take(le(2));
                    str.assign(b.begin(), b.end());
                    break;
                }
                case 0x03:
                    number = le(4);
                    break;
                case 0x08:
                    number = le(2);
                    break;
                case 0x09:
                    number = le(1);
                    break;
                case 0x0B:
                    number = le(8);
                    break;
                default:
                    throw std::runtime_error("tag type " + std::to_string(type));
            }
            // The id alone picks the field, whatever the value's type was. A name sent as a number
            // would come out as an empty string and a size sent as a string as 0, and the
            // comparison in the test would then fail. If an id came twice, the later tag would
            // win.
            if (id == 0x01)
                r.name = str;
            else if (id == 0x02)
                r.size = number;
            else if (id == 0x03)
                r.type = str;
            else if (id == 0x15)
                r.sources = number;
        }
        s.results.push_back(r);
    }
    // Catches counts that are too low: a result or tag beyond the announced number would otherwise
    // go unnoticed.
    if (at != p.size())
        throw std::runtime_error("SEARCH_RES has bytes left over");
    return s;
}

// Merges the results of all the datagrams and sorts them, so tests do not depend on how they were
// split or in what order they came. The sort is by byte value, capitals before small letters, and
// expected lists must follow it: "Matrix Reloaded.mkv", "The Matrix 1999.avi",
// "matrix-1999-soundtrack.mp3".
std::vector<std::string> names_of(const std::vector<RawKad::Datagram>& got) {
    std::vector<std::string> names;
    for (const auto& d : got)
        for (const auto& r : read_search_res(open_datagram(d.data).payload).results)
            names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
}

auto opcode_is(std::uint8_t op) {
    // `op` is captured by value because the predicate outlives this call.
    return [op](const KadRequest& r) { return r.opcode == op; };
}

// A contact whose id has `first` as its most significant byte and zeros after it.
KadContact contact(std::uint8_t first) {
    KadContact c;
    c.id[0] = first;
    // Both ports follow from `first`, so a contact with swapped or foreign ports is noticed: 0x10
    // = 16 gives UDP 1016 and TCP 2016.
    c.udp_port = static_cast<std::uint16_t>(1000 + first);
    c.tcp_port = static_cast<std::uint16_t>(2000 + first);
    return c;
}

// `first` lands in the fourth byte because the most significant byte of a little-endian word
// travels last. For 0x10 the ports 1016 and 2016 read F8 03 and E0 07. The whole entry is 16 + 4 +
// 2 + 2 + 1 = 25 bytes, the figure the bootstrap test multiplies by.
std::string contact_wire(std::uint8_t first) {
    // id, 127.0.0.1, UDP 1000 + first, TCP 2000 + first, version 8
    return hex(bytes{0, 0, 0, first, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + " 01 00 00 7F " +
           u16_hex(static_cast<std::uint16_t>(1000 + first)) + " " +
           u16_hex(static_cast<std::uint16_t>(2000 + first)) + " 08";
}

// ---- ids -------------------------------------------------------------------------------------

TEST(FakeKadIds, TravelAsFourLittleEndianWordsMostSignificantFirst) {
    EXPECT_EQ(hex(kad_wire_id(kMatrix)), kMatrixWire);
    EXPECT_EQ(hex(kad_wire_id(kNodeA)), kNodeAWire);
    EXPECT_EQ(kad_id_from_wire(from_hex(kMatrixWire)), kMatrix);
    // The two ids are chosen so that each pair of bytes differs by F0: 00 ^ F0, 11 ^ E1, and so on
    // to FF ^ 0F.
    EXPECT_EQ(kad_hex(kad_distance(kNodeA, kNodeB)), "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
}

// The empty text makes MD4 hash its padding alone, and the 80 digits need a second 64-byte block,
// so both ends of the block handling are covered.
TEST(FakeKadIds, KeywordHashesAreMd4) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"matrix", "b1e6832c7b5a1326cb61268d4f6a9944"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    // clang-format on
    for (const auto& [word, md4] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(kad_hex(kad_md4(word)), md4);
    }
}

// ---- the plain answers -----------------------------------------------------------------------

TEST(FakeKadNode, AnswersPingHelloAndBootstrap) {
    FakeKadNetwork net({kNodeA});
    net.SetContacts(0, {contact(0x10), contact(0x20)});
    RawKad client;
    // In the hello requests 39 30 is the sender's TCP port 12345, 08 its version and the last byte
    // a tag count. The answers carry the node's own id and 36 12 = 4662. The ping is answered with
    // the client's UDP port as the node saw it. Two hellos and one bootstrap stay within the flood
    // limits of 3 and 2.
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // clang-format off
    const Case cases[] = {
        {"ping", "E4 60", "E4 61 " + u16_hex(client.port())},
        {"hello", "E4 11 " + std::string(kNodeBWire) + " 39 30 08 00",
         "E4 19 " + std::string(kNodeAWire) + " 36 12 08 00"},
        {"hello with a tag", "E4 11 " + std::string(kNodeBWire) + " 39 30 08 01 09 01 00 F1 05",
         "E4 19 " + std::string(kNodeAWire) + " 36 12 08 00"},
        {"bootstrap", "E4 01",
         "E4 09 " + std::string(kNodeAWire) + " 36 12 08 02 00 " + contact_wire(0x10) + " " +
             contact_wire(0x20)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is awaited before the next request goes out, so the records come in the order
        // of the table. The checks on records[1] and records[3] rely on that.
        client.send(net.Endpoint(0), c.request);
        auto got = client.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(hex(got->data), c.answer);
        EXPECT_EQ(got->from_port, net.Port(0));
    }
    auto records = net.Requests(0);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].opcode, 0x11);
    EXPECT_EQ(records[1].sender_port, 12345);
    EXPECT_EQ(records[3].from, client.endpoint());
    for (const auto& r : records) {
        EXPECT_EQ(r.outcome, KadOutcome::answered) << to_string(r.outcome) << " " << r.error;
        EXPECT_TRUE(r.answered);
    }
}

// Each node sits on a loopback address in a /24 of its own, node 0 on 127.0.0.1, and answers
// from it; its contact names that address.
TEST(FakeKadNetwork, PutsEachNodeOnItsOwnLoopbackNetwork) {
    FakeKadNetwork net({kNodeA, kNodeB, kOther});
    RawKad client;
    // Host-order values: node n sits on 127.0.n.1, so n lands in the second-lowest byte.
    const std::uint32_t expected[] = {0x7F000001, 0x7F000101, 0x7F000201};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(net.Endpoint(n).ip, expected[n]);
        EXPECT_EQ(net.Contact(n).ip, expected[n]);
        client.send(net.Endpoint(n), "E4 60");
        auto got = client.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->from_ip, expected[n]);
        EXPECT_EQ(got->from_port, net.Port(n));
    }
}

TEST(FakeKadNode, BootstrapGivesAtMostTwentyContactsPacked) {
    FakeKadNetwork net({kNodeA});
    std::vector<KadContact> many;
    for (std::uint8_t k = 1; k <= 25; ++k)
        many.push_back(contact(k));
    net.SetContacts(0, many);
    RawKad client;
    client.send(net.Endpoint(0), "E4 01");
    auto got = client.receive();
    ASSERT_TRUE(got);
    auto o = open_datagram(got->data);
    // 20 contacts of 25 bytes after 21 bytes of header make 521 bytes, past the 200 above which a
    // payload goes out packed.
    EXPECT_EQ(o.protocol, 0xE5);
    EXPECT_EQ(o.opcode, 0x09);
    // id, TCP port, version, count, 20 contacts
    ASSERT_EQ(o.payload.size(), 16u + 2 + 1 + 2 + 20 * 25);
    // 14 00 is the contact count as a 16-bit number, 20 of the 25 known. The next 25 bytes show
    // that the list starts with the first contact set.
    EXPECT_EQ(hex(bytes(o.payload.begin() + 16, o.payload.begin() + 21)), "36 12 08 14 00");
    EXPECT_EQ(hex(bytes(o.payload.begin() + 21, o.payload.begin() + 46)), contact_wire(1));
}

TEST(FakeKadNode, Kademlia2ReqGivesTheClosestContactsUpToTheTypeCount) {
    FakeKadNetwork net({kNodeA});
    std::vector<KadContact> known;
    for (std::uint8_t k = 1; k <= 12; ++k)
        known.push_back(contact(k));
    net.SetContacts(0, known);
    RawKad client;
    // Target 05 00 ... 00: by XOR the contacts rank 05 04 07 06 01 03 02 0C 09 08 0B 0A.
    const std::string target_wire = "00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00";
    // The type byte is the number of contacts wanted: 0B asks for 11 of the 12 known, so only 0A,
    // the farthest (05 ^ 0A = 0F), is missing. A payload is 17 bytes plus 25 for each contact: 4
    // contacts make 117 bytes and go plain, 11 make 292 and go packed.
    struct Case {
        const char* type;
        std::uint8_t protocol;
        std::vector<std::uint8_t> contacts;
    };
    // clang-format off
    const Case cases[] = {
        {"02", 0xE4, {5, 4}},
        {"04", 0xE4, {5, 4, 7, 6}},
        {"0B", 0xE5, {5, 4, 7, 6, 1, 3, 2, 12, 9, 8, 11}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        client.send(net.Endpoint(0),
                    std::string("E4 21 ") + c.type + " " + target_wire + " " + kNodeAWire);
        auto got = client.receive();
        ASSERT_TRUE(got);
        auto o = open_datagram(got->data);
        EXPECT_EQ(o.protocol, c.protocol);
        EXPECT_EQ(o.opcode, 0x29);
        // The count in this answer is a single byte, unlike the two-byte one of a bootstrap
        // answer, so only the first two digits of u16_hex are used: 11 gives "0B 00", cut to "0B".
        std::string expected = target_wire + " " + u16_hex(c.contacts.size()).substr(0, 2);
        for (auto k : c.contacts)
            expected += " " + contact_wire(k);
        EXPECT_EQ(hex(o.payload), expected);
    }
    auto records = net.Requests(0);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].type, 0x0B);
    EXPECT_EQ(kad_hex(records[2].target), "05000000000000000000000000000000");
    EXPECT_EQ(records[2].receiver, kNodeA);
}

TEST(FakeKadNetwork, WireTowardsMakesLookupsIterate) {
    // Distances to the target 00..00 are the ids themselves: node 2 is farthest, node 3 closest.
    FakeKadNetwork net(
        {id_of("40000000000000000000000000000000"), id_of("20000000000000000000000000000000"),
         id_of("80000000000000000000000000000000"), id_of("01000000000000000000000000000000"),
         id_of("10000000000000000000000000000000")});
    hash16 target{};
    // From far to near the ids begin 80, 40, 20, 10, 01, which are nodes 2, 0, 1, 4 and 3.
    EXPECT_EQ(net.WireTowards(target, 2), (std::vector<int>{2, 0, 1, 4, 3}));
    RawKad client;
    // `told` lists the expected contacts closest first, the order of the answer. Node 2 knows the
    // next two on the way, 0 and 1, and names 1 before 0. Node 4 has only node 3 ahead of it, and
    // node 3 has none.
    struct Case {
        int node;
        std::vector<int> told;
    };
    // clang-format off
    const Case cases[] = {{2, {1, 0}}, {0, {4, 1}}, {1, {3, 4}}, {4, {3}}, {3, {}}};
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        // Type 0B asks for 11 contacts, more than a node knows here, so the answer shows its whole
        // list. The receiver id must be the node's own or the request is refused.
        client.send(net.Endpoint(c.node),
                    "E4 21 0B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " +
                        hex(kad_wire_id(net.Id(c.node))));
        auto got = client.receive();
        ASSERT_TRUE(got);
        auto o = open_datagram(got->data);
        // The trailing "0" and the number together spell the count byte, "02" for two contacts.
        // This holds for counts below 10.
        std::string expected =
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0" + std::to_string(c.told.size());
        for (int n : c.told)
            expected += " " + hex(kad_wire_id(net.Id(n))) + " " + u32_hex(net.Endpoint(n).ip) +
                        " " + u16_hex(net.Port(n)) + " " + u16_hex(net.TcpPort(n)) + " 08";
        EXPECT_EQ(hex(o.payload), expected);
    }
}

// ---- strictness ------------------------------------------------------------------------------

TEST(FakeKadNode, RefusesWhatAMuleRefusesAndAnswersNothing) {
    FakeKadNetwork net({kNodeA, kNodeB});
    net.SetContacts(0, {contact(1)});
    RawKad client;
    const std::string target = std::string(kMatrixWire);
    // Several cases are a valid request changed in one place. substr(3) drops the first byte of
    // the receiver id with its space, leaving 15 bytes, and the long case adds one byte. The hello
    // with a blob announces FF FF FF FF bytes and sends one.
    struct Case {
        const char* name;
        std::string datagram;
        KadOutcome outcome;
    };
    // clang-format off
    const Case cases[] = {
        {"another node's id", "E4 21 0B " + target + " " + kNodeBWire, KadOutcome::wrong_receiver},
        {"obfuscated", "9A 21 0B 44 55 66", KadOutcome::obfuscated},
        {"one byte", "E4", KadOutcome::malformed},
        {"empty", "", KadOutcome::malformed},
        {"short KADEMLIA2_REQ", "E4 21 0B " + target + " " + std::string(kNodeAWire).substr(3),
         KadOutcome::malformed},
        {"long KADEMLIA2_REQ", "E4 21 0B " + target + " " + kNodeAWire + " 00",
         KadOutcome::malformed},
        {"type 0", "E4 21 00 " + target + " " + kNodeAWire, KadOutcome::malformed},
        {"bootstrap with a payload", "E4 01 00", KadOutcome::malformed},
        {"packed garbage", "E5 21 01 02 03 04", KadOutcome::malformed},
        {"packed past 64 KiB", "E5 01 " + hex(zlib_bomb(10'000'000)), KadOutcome::malformed},
        {"hello without its tags", "E4 11 " + std::string(kNodeBWire) + " 39 30 08 05",
         KadOutcome::malformed},
        {"hello with a blob past the end",
         "E4 11 " + std::string(kNodeBWire) + " 39 30 08 01 07 01 00 F1 FF FF FF FF 00",
         KadOutcome::malformed},
        {"unknown opcode", "E4 7F 01 02", KadOutcome::not_a_request},
        {"an answer sent to a node", "E4 29 " + target + " 00", KadOutcome::not_a_request},
        {"search with bytes after the key and no expression", "E4 33 " + target + " 00 00 01",
         KadOutcome::malformed},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused datagram brings no answer to wait for, so its record is the sign that the node
        // has handled it. The count is limited to node 0 because each round's marker ping adds a
        // record for node 1.
        std::size_t before = net.Requests(0).size();
        client.send(net.Endpoint(0), c.datagram);
        ASSERT_TRUE(net.WaitForRequests([&](const std::vector<KadRequest>& all) {
            return std::count_if(all.begin(), all.end(), [](const KadRequest& r) {
                       return r.node == 0;
                   }) > static_cast<std::ptrdiff_t>(before);
        }));
        auto r = net.Requests(0).back();
        EXPECT_EQ(r.outcome, c.outcome) << to_string(r.outcome) << " " << r.error;
        EXPECT_FALSE(r.answered);
        EXPECT_EQ(client.receive_until_marker(net.Endpoint(1)).size(), 0u);
    }
    // The same request with the right id is answered: the refusal was for the id alone.
    client.send(net.Endpoint(0), "E4 21 0B " + target + " " + kNodeAWire);
    // Five earlier datagrams to this node carried opcode 21, so even if each of them counted, this
    // one is within the limit of 10 and cannot be dropped as flood.
    auto got = client.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data[1], 0x29);
}

TEST(FakeKadNode, ReadsPackedRequests) {
    FakeKadNetwork net({kNodeA});
    RawKad client;
    // E5 01 with zlib's stream of an empty payload
    bytes packed = {0xE5, 0x01};
    // Room for the few bytes zlib writes for empty input: a header, an empty block and a checksum.
    // compress then sets `size` to the real length, and only that part is appended.
    bytes empty_stream(16);
    uLongf size = empty_stream.size();
    ASSERT_EQ(::compress(empty_stream.data(), &size, nullptr, 0), Z_OK);
    packed.insert(packed.end(), empty_stream.begin(),
                  empty_stream.begin() + static_cast<std::ptrdiff_t>(size));
    client.send(net.Endpoint(0), packed);
    auto got = client.receive();
    ASSERT_TRUE(got);
    // A node that knows no contacts still answers a bootstrap, with a count of 00 00.
    EXPECT_EQ(hex(got->data), "E4 09 " + std::string(kNodeAWire) + " 36 12 08 00 00");
}

TEST(FakeKadNode, FloodLimitsPerOpcodeDropTheExcess) {
    struct Case {
        const char* name;
        std::string request;
        int limit;
    };
    // clang-format off
    const Case cases[] = {
        {"bootstrap", "E4 01", 2},
        {"hello", "E4 11 " + std::string(kNodeBWire) + " 39 30 08 00", 3},
        {"kademlia2", "E4 21 02 " + std::string(kMatrixWire) + " " + kNodeAWire, 10},
        {"search", "E4 33 " + std::string(kMatrixWire) + " 00 00", 3},
    };
    // clang-format on
    for (bool limits : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (limits ? " limited" : " unlimited"));
            // The limits are counted per sender address, and each RawKad sends from 127.0.0.1.
            // Only a new network starts a case with nothing spent; a new client socket would
            // change just the port.
            FakeKadNetwork net({kNodeA, kNodeB});
            net.SetFloodLimits(limits);
            // Without a file to find, a search ends as no_results and sends nothing, which could
            // not be told from a dropped one by counting answers.
            net.Store(0, kMatrix, KadFile::Make(kOther, "matrix.avi", 512));
            RawKad client;
            for (int k = 0; k < c.limit + 2; ++k)
                client.send(net.Endpoint(0), c.request);
            ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 0; },
                                            static_cast<std::size_t>(c.limit + 2)));
            auto got = client.receive_until_marker(net.Endpoint(1));
            EXPECT_EQ(got.size(), static_cast<std::size_t>(limits ? c.limit : c.limit + 2));
            auto records = net.Requests(0);
            EXPECT_EQ(records.back().outcome,
                      limits ? KadOutcome::flood_dropped : KadOutcome::answered);
            // The last request within the limit. For hello, with limit 3 and five sent, index 2 is
            // answered while 3 and 4 are dropped when the limits are on.
            EXPECT_EQ(records[static_cast<std::size_t>(c.limit - 1)].outcome, KadOutcome::answered);
        }
    }
}

TEST(FakeKadNode, FloodLimitsAreCountedPerOpcode) {
    FakeKadNetwork net({kNodeA});
    RawKad client;
    for (int k = 0; k < 3; ++k)
        client.send(net.Endpoint(0), "E4 01");
    ASSERT_TRUE(net.WaitForRequests(opcode_is(0x01), 3));
    // The bootstrap limit is spent; a HELLO still gets through.
    client.send(net.Endpoint(0), "E4 11 " + std::string(kNodeBWire) + " 39 30 08 00");
    std::vector<std::uint8_t> opcodes;
    // Three answers to four requests: two bootstraps and the hello. If the hello were held back as
    // well, the third receive would time out and fail the assertion.
    while (opcodes.size() < 3) {
        auto got = client.receive();
        ASSERT_TRUE(got);
        opcodes.push_back(got->data[1]);
    }
    EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{0x09, 0x09, 0x19}));
}

// ---- searches --------------------------------------------------------------------------------

TEST(FakeKadSearch, AnswersWithTheStoredFilesInKadTags) {
    FakeKadNetwork net({kNodeA});
    // The type is left empty, so no tag is sent for it and three remain. 512 = 0x0200 needs two
    // bytes and goes as 08 ... 00 02; the 3 sources fit in one and go as 09 ... 03.
    KadFile small = KadFile::Make(kOther, "a b.avi", 512);
    small.sources = 3;
    net.Store(0, kMatrix, small);
    RawKad client;
    client.send(net.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " 00 00");
    auto got = client.receive();
    ASSERT_TRUE(got);
    // sender, key, one result: hash, 3 tags: name (string), size (uint16), sources (uint8)
    EXPECT_EQ(hex(got->data), "E4 3B " + std::string(kNodeAWire) + " " + kMatrixWire + " 01 00 " +
                                  kOtherWire +
                                  " 03"
                                  " 02 01 00 01 07 00 61 20 62 2E 61 76 69"
                                  " 08 01 00 02 00 02"
                                  " 09 01 00 15 03");
    auto r = net.Requests(0).at(0);
    EXPECT_EQ(r.key, kMatrix);
    EXPECT_FALSE(r.has_expression);
    EXPECT_EQ(r.results_sent, 1u);
}

TEST(FakeKadSearch, SizesTakeTheSmallestIntegerTypeAndTypesAString) {
    // One size for each integer width: 200 fits a byte, 512 needs two, 700000000 four, and
    // 21474836480 = 5 * 2^32 eight, with the 05 in the fifth byte.
    struct Case {
        std::uint64_t size;
        const char* size_tag;
    };
    // clang-format off
    const Case cases[] = {
        {200, "09 01 00 02 C8"},
        {512, "08 01 00 02 00 02"},
        {700000000, "03 01 00 02 00 27 B9 29"},
        {21474836480ULL, "0B 01 00 02 00 00 00 00 05 00 00 00"},
    };
    // clang-format on
    RawKad client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A new network for each case, as four searches on one node would pass the limit of 3.
        FakeKadNetwork one({kNodeA});
        KadFile f = KadFile::Make(kOther, "x", c.size);
        f.type = "Video";
        // 300 = 0x012C does not fit a byte, so the sources go as a 16-bit value, 2C 01.
        f.sources = 300;
        one.Store(0, kMatrix, f);
        client.send(one.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " 00 00");
        auto got = client.receive();
        ASSERT_TRUE(got);
        auto p = open_datagram(got->data).payload;
        // Skips the sender id, the key and the result count, 16 + 16 + 2 = 34 bytes, so the
        // comparison starts at the result's hash.
        EXPECT_EQ(hex(bytes(p.begin() + 34, p.end())),
                  std::string(kOtherWire) + " 04 02 01 00 01 01 00 78 " + c.size_tag +
                      " 02 01 00 03 05 00 56 69 64 65 6F 08 01 00 15 2C 01");
    }
}

TEST(FakeKadSearch, ExpressionsFilterByWholeWordsTypesAndSizes) {
    FakeKadNetwork net({kNodeA, kNodeB});
    // Nine searches go to one node below, past the limit of 3.
    net.SetFloodLimits(false);
    auto add = [&](const char* name, std::uint64_t size, const char* type, hash16 hash) {
        KadFile f = KadFile::Make(hash, name, size);
        f.type = type;
        net.Store(0, kMatrix, f);
    };
    add("The Matrix 1999.avi", 700000000, "Video", kNodeA);
    add("Matrix Reloaded.mkv", 1400000000, "Video", kNodeB);
    add("matrix-1999-soundtrack.mp3", 5000000, "Audio", kOther);
    RawKad client;
    // Expressions are written as a tree, operator first: 00 and then 00, 01 or 02 for AND, OR,
    // NOT, followed by both sides. 01 is a string term with a 16-bit length, 02 a string matched
    // against a tag, 03 a number compared with a tag. In the size case 00 E1 F5 05 is 100000000,
    // 01 means greater and the last byte names tag 02. NOT takes two sides: it keeps what matches
    // the left and not the right.
    struct Case {
        const char* name;
        const char* expression;  // after the 0x8000 start position
        std::vector<std::string> found;
        const char* recorded;
    };
    // clang-format off
    const Case cases[] = {
        {"a word", "01 04 00 31 39 39 39",
         {"The Matrix 1999.avi", "matrix-1999-soundtrack.mp3"}, R"("1999")"},
        {"no part of a word", "01 03 00 31 39 39", {}, R"("199")"},
        {"case and punctuation", "00 00 01 04 00 31 39 39 39 01 03 00 41 56 49",
         {"The Matrix 1999.avi"}, R"(AND("1999","AVI"))"},
        {"two words in one term", "01 0F 00 72 65 6C 6F 61 64 65 64 20 6D 61 74 72 69 78",
         {"Matrix Reloaded.mkv"}, R"("reloaded matrix")"},
        {"or", "00 01 01 03 00 6D 6B 76 01 03 00 6D 70 33",
         {"Matrix Reloaded.mkv", "matrix-1999-soundtrack.mp3"}, R"(OR("mkv","mp3"))"},
        {"not", "00 02 01 06 00 6D 61 74 72 69 78 01 04 00 31 39 39 39",
         {"Matrix Reloaded.mkv"}, R"(NOT("matrix","1999"))"},
        {"file type", "02 05 00 41 75 64 69 6F 01 00 03",
         {"matrix-1999-soundtrack.mp3"}, R"([0x03="Audio"])"},
        {"extension", "02 03 00 6D 6B 76 01 00 04", {"Matrix Reloaded.mkv"}, R"([0x04="mkv"])"},
        {"size", "03 00 E1 F5 05 01 01 00 02",
         {"Matrix Reloaded.mkv", "The Matrix 1999.avi"}, "[0x02>100000000]"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = net.Requests(0).size();
        // 00 80 is 0x8000: start position 0 with the bit that announces an expression.
        client.send(net.Endpoint(0),
                    "E4 33 " + std::string(kMatrixWire) + " 00 80 " + c.expression);
        ASSERT_TRUE(
            net.WaitForRequests([](const KadRequest& r) { return r.node == 0; }, before + 1));
        EXPECT_EQ(names_of(client.receive_until_marker(net.Endpoint(1))), c.found);
        auto r = net.Requests(0).back();
        EXPECT_TRUE(r.has_expression);
        EXPECT_EQ(r.expression, c.recorded);
        EXPECT_EQ(r.outcome, c.found.empty() ? KadOutcome::no_results : KadOutcome::answered)
            << r.error;
    }
    // Record 2 belongs to the third case, since the marker pings are recorded under node 1. The
    // words keep the spelling the client sent, although matching ignores case.
    EXPECT_EQ(net.Requests(0).at(2).expression_words, (std::vector<std::string>{"1999", "AVI"}));
}

TEST(FakeKadSearch, RefusesExpressionsItCannotEvaluate) {
    FakeKadNetwork net({kNodeA, kNodeB});
    // This file would match the "matrix" terms below, so silence there comes from the refusal and
    // not from an empty result.
    net.Store(0, kMatrix, KadFile::Make(kOther, "matrix.avi", 512));
    net.SetFloodLimits(false);
    RawKad client;
    // The start position carries the 0x8000 bit in each of these cases, so an expression is
    // expected and whatever is wrong with it counts as bad_expression. Stray bytes without that
    // bit are malformed instead, as in the strictness test above.
    struct Case {
        const char* name;
        const char* expression;
    };
    // clang-format off
    const Case cases[] = {
        {"numeric term on media length", "03 10 0E 00 00 03 01 00 D3"},
        {"meta term on a named tag", "02 03 00 61 62 63 05 00 63 6F 64 65 63"},
        {"operator without its right side", "00 00 01 06 00 6D 61 74 72 69 78"},
        {"unknown node type", "07 00"},
        {"bytes after the expression", "01 06 00 6D 61 74 72 69 78 00"},
        {"no expression after the flag", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = net.Requests(0).size();
        client.send(net.Endpoint(0),
                    "E4 33 " + std::string(kMatrixWire) + " 00 80 " + c.expression);
        ASSERT_TRUE(
            net.WaitForRequests([](const KadRequest& r) { return r.node == 0; }, before + 1));
        EXPECT_EQ(client.receive_until_marker(net.Endpoint(1)).size(), 0u);
        auto r = net.Requests(0).back();
        EXPECT_EQ(r.outcome, KadOutcome::bad_expression) << to_string(r.outcome);
        EXPECT_FALSE(r.error.empty());
    }
    // The same search without the bad expression is answered.
    std::size_t before = net.Requests(0).size();
    client.send(net.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " 00 00");
    ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 0; }, before + 1));
    EXPECT_EQ(names_of(client.receive_until_marker(net.Endpoint(1))),
              (std::vector<std::string>{"matrix.avi"}));
}

TEST(FakeKadSearch, SplitsResultsIntoDatagramsOfFiftyAndStopsAtThreeHundred) {
    // With 320 files stored the cap leaves six datagrams of 50; ignoring it adds a seventh with
    // the last 20. Start 64 00 is 100, which leaves 20 of 120. A larger results_per_datagram
    // changes the split but not the cap of 300.
    struct Case {
        const char* name;
        int stored;
        const char* start;  // u16 start position as sent
        KadFaults faults;
        std::vector<std::size_t> per_datagram;
    };
    KadFaults flood;
    flood.ignore_result_cap = true;
    KadFaults big;
    big.results_per_datagram = 200;
    // clang-format off
    const Case cases[] = {
        {"one", 1, "00 00", {}, {1}},
        {"120", 120, "00 00", {}, {50, 50, 20}},
        {"320", 320, "00 00", {}, {50, 50, 50, 50, 50, 50}},
        {"from 100", 120, "64 00", {}, {20}},
        {"past the cap", 320, "00 00", flood, {50, 50, 50, 50, 50, 50, 20}},
        {"big datagrams", 250, "00 00", big, {200, 50}},
    };
    // clang-format on
    RawKad client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKadNetwork net({kNodeA, kNodeB});
        net.SetFaults(0, c.faults);
        for (int k = 0; k < c.stored; ++k) {
            hash16 h{};
            // The index goes into the last two bytes, so each file has a hash of its own: 300 =
            // 0x012C sets h[14] to 01 and h[15] to 2C.
            h[15] = static_cast<std::uint8_t>(k);
            h[14] = static_cast<std::uint8_t>(k >> 8);
            net.Store(0, kMatrix, KadFile::Make(h, "matrix " + std::to_string(k), 1000 + k));
        }
        client.send(net.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " " + c.start);
        ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 0; }, 1));
        std::vector<std::size_t> sizes;
        std::string first_name;
        for (const auto& d : client.receive_until_marker(net.Endpoint(1))) {
            // Both forms occur here. The single result makes 76 bytes and comes plain, while the
            // 20 results from position 100 make 34 + 20 * 44 = 914 bytes and come packed.
            auto o = open_datagram(d.data);
            EXPECT_EQ(o.opcode, 0x3B);
            // Packed exactly when the payload is over 200 bytes.
            EXPECT_EQ(o.protocol, o.payload.size() > 200 ? 0xE5 : 0xE4);
            auto res = read_search_res(o.payload);
            EXPECT_EQ(res.key_wire, kMatrixWire);
            sizes.push_back(res.results.size());
            if (first_name.empty())
                first_name = res.results.at(0).name;
        }
        EXPECT_EQ(sizes, c.per_datagram);
        // '6' singles out the case starting at "64 00". The first name shows that the start
        // position skips files from the front of the list and does not merely shorten it.
        EXPECT_EQ(first_name, c.start[0] == '6' ? "matrix 100" : "matrix 0");
    }
}

// ---- faults ----------------------------------------------------------------------------------

TEST(FakeKadFaults, DeadNodesRecordButNeverAnswer) {
    FakeKadNetwork net({kNodeA, kNodeB});
    net.SetContacts(0, {contact(1)});
    KadFaults dead;
    dead.dead = true;
    net.SetFaults(0, dead);
    RawKad client;
    client.send(net.Endpoint(0), "E4 21 0B " + std::string(kMatrixWire) + " " + kNodeAWire);
    client.send(net.Endpoint(0), "E4 60");
    ASSERT_TRUE(net.WaitForRequests([](const KadRequest& r) { return r.node == 0; }, 2));
    EXPECT_EQ(client.receive_until_marker(net.Endpoint(1)).size(), 0u);
    for (const auto& r : net.Requests(0)) {
        EXPECT_EQ(r.outcome, KadOutcome::dead);
        EXPECT_FALSE(r.answered);
    }
    // A dead node still decodes what it receives, so tests can check what a client asked of it.
    EXPECT_EQ(net.Requests(0).at(0).target, kMatrix);
}

TEST(FakeKadFaults, DelayedAndImpostorAnswers) {
    FakeKadNetwork net({kNodeA});
    KadFaults late;
    late.delay = 300ms;
    late.impostor = true;
    net.SetFaults(0, late);
    RawKad client;
    client.send(net.Endpoint(0), "E4 60");
    auto got = client.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(hex(got->data), "E4 61 " + u16_hex(client.port()));
    EXPECT_EQ(got->from_port, net.ImpostorPort(0));
    EXPECT_NE(net.ImpostorPort(0), net.Port(0));
    auto r = net.Requests(0).at(0);
    ASSERT_TRUE(r.answered);
    // Only a lower bound is checked, since a busy machine can make the answer later but not
    // earlier.
    EXPECT_GE(*r.answered - r.received, 300ms);
}

TEST(FakeKadFaults, JunkTagsFillTheTagCount) {
    FakeKadNetwork net({kNodeA});
    KadFaults junk;
    // More than fits: the tag count is one byte, and three tags are the file's own, so 252 are
    // added.
    junk.junk_tags = 1000;
    net.SetFaults(0, junk);
    net.Store(0, kMatrix, KadFile::Make(kOther, "matrix.avi", 512));
    RawKad client;
    client.send(net.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " 00 00");
    auto got = client.receive();
    ASSERT_TRUE(got);
    auto o = open_datagram(got->data);
    EXPECT_EQ(o.protocol, 0xE5);
    // 255 tags: name, size, sources and 252 string-named "junkN" = "filler"
    EXPECT_EQ(o.payload.at(50), 0xFF);
    // A string tag with the five-byte name "junk0" and the six-byte value "filler".
    const std::string first_junk = "02 05 00 6A 75 6E 6B 30 06 00 66 69 6C 6C 65 72";
    EXPECT_NE(hex(o.payload).find(first_junk), std::string::npos);
}

TEST(FakeKadFaults, AnswersForAnotherKey) {
    FakeKadNetwork net({kNodeA});
    KadFaults other;
    // Files are stored under both keys with the same hash, so the key and the name in the answer
    // show which list was used.
    other.answer_key = kOther;
    net.SetFaults(0, other);
    net.Store(0, kMatrix, KadFile::Make(kNodeB, "matrix.avi", 512));
    net.Store(0, kOther, KadFile::Make(kNodeB, "other.avi", 512));
    RawKad client;
    client.send(net.Endpoint(0), "E4 33 " + std::string(kMatrixWire) + " 00 00");
    auto got = client.receive();
    ASSERT_TRUE(got);
    auto res = read_search_res(open_datagram(got->data).payload);
    EXPECT_EQ(res.key_wire, kOtherWire);
    ASSERT_EQ(res.results.size(), 1u);
    EXPECT_EQ(res.results[0].name, "other.avi");
}

TEST(FakeKadFaults, UnsolicitedDatagramsGoWhereTheTestSays) {
    FakeKadNetwork net({kNodeA});
    RawKad client;
    net.SendKademliaRes(0, client.endpoint(), kMatrix, {contact(7)});
    net.SendSearchResult(0, client.endpoint(), kMatrix, {KadFile::Make(kOther, "x", 1)});
    // The bytes go out as given; 99 is none of the opcodes the fake defines.
    net.SendRaw(0, client.endpoint(), from_hex("E4 99 01 02"));
    std::vector<std::string> got;
    for (int k = 0; k < 3; ++k) {
        auto d = client.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->from_port, net.Port(0));
        got.push_back(hex(d->data));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "E4 29 " + std::string(kMatrixWire) + " 01 " + contact_wire(7),
                       "E4 3B " + std::string(kNodeAWire) + " " + kMatrixWire + " 01 00 " +
                           kOtherWire + " 03 02 01 00 01 01 00 78 09 01 00 02 01 09 01 00 15 01",
                       "E4 99 01 02"}));
    // Records are made of what nodes receive, so datagrams they send on their own leave none.
    EXPECT_TRUE(net.Requests().empty());
}

// ---- in flight -------------------------------------------------------------------------------

TEST(FakeKadNetwork, MaxInFlightCountsOverlappingRequests) {
    FakeKadNetwork net({kNodeA, kNodeB, kOther});
    KadFaults late;
    // Holds each answer back long enough for the three requests sent in a row to overlap.
    late.delay = 200ms;
    for (int n = 0; n < 3; ++n)
        net.SetFaults(n, late);
    RawKad client;
    // Each request names the id of the node it goes to; with another id it would be refused and
    // get no answer.
    auto request_to = [&](int n) {
        client.send(net.Endpoint(n),
                    "E4 21 02 " + std::string(kMatrixWire) + " " + hex(kad_wire_id(net.Id(n))));
    };
    // Three at once, then one at a time.
    for (int n = 0; n < 3; ++n)
        request_to(n);
    // All three answers must be in before the second round starts, or its first request would
    // overlap with the first round.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(client.receive());
    for (int n = 0; n < 3; ++n) {
        request_to(n);
        ASSERT_TRUE(client.receive());
    }
    auto kad2 = opcode_is(0x21);
    EXPECT_EQ(net.MaxInFlight(kad2, 10s), 3);
    auto all = net.Requests();
    // The first three records are the requests sent together, and they are answered by now, so the
    // optionals hold a value. Whatever arrives after the latest of these answers belongs to the
    // later rounds.
    auto third_answer = std::max({*all.at(0).answered, *all.at(1).answered, *all.at(2).answered});
    auto later = [third_answer](const KadRequest& r) {
        return r.opcode == 0x21 && r.received > third_answer;
    };
    EXPECT_EQ(net.MaxInFlight(later, 10s), 1);
    // A request never answered stays in flight for the hold given.
    KadFaults dead;
    dead.dead = true;
    net.SetFaults(0, dead);
    request_to(0);
    request_to(1);
    // Node 0 is dead and stays silent, so one answer is expected, node 1's.
    ASSERT_TRUE(client.receive());
    // With a hold of an hour the unanswered request to node 0 still counts as open while node 1
    // works on its own, which makes two. The one-at-a-time requests before them had all ended.
    EXPECT_EQ(net.MaxInFlight(later, 1h), 2);
}

}  // namespace
}  // namespace quillon::testing
