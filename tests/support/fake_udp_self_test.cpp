// SPDX-License-Identifier: GPL-3.0-or-later
// The fake servers' UDP side against a raw UDP client that sends literal datagrams: which request
// forms each server takes by its flags, status answers, matching, chaining, the result cap, the
// faults, and a farm of 200 servers answering one round of requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "closed_port.hpp"
#include "fake_ed2k_server.hpp"
#include "fake_udp_server.hpp"
#include "fake_wire.hpp"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// ---- a raw client ----------------------------------------------------------------------------

std::uint32_t U32At(const bytes& d, std::size_t at) {
    // Reads four bytes, lowest first: 34 12 AA 55 gives 0x55AA1234. The last byte is cast before
    // its shift because a byte promotes to int, and shifting it by 24 could reach the sign bit.
    // Nothing checks the length here, so the caller must know that at + 4 bytes exist.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

struct Datagram {
    // Host byte order, so it compares directly with farm.Port() and can be passed to ServerAt().
    std::uint16_t from_port = 0;
    bytes data;
};

// Owns one loopback socket that is bound for the whole life of the object. Requests to any number
// of servers leave from this one port and their answers share one receive queue, so a test that
// talks to several servers tells them apart by from_port.
class RawClient {
  public:
    RawClient() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket");
        // Room for a flood: the tests run as root in a network namespace of their own.
        int size = 16 << 20;
        // SO_RCVBUFFORCE may go beyond the system's limit for receive buffers but needs the
        // privilege to do so. The plain SO_RCVBUF below is the fallback, which the kernel silently
        // caps at that limit. With too small a buffer the kernel drops datagrams, and the tests
        // that count them would fail.
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // sin_port stays 0, so bind() lets the kernel choose a free port. Binding here rather than
        // at the first send means that endpoint() is valid before anything is sent, which a test
        // needs when the server speaks first.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind");
        // Reads back the port that the kernel chose; `a` still holds port 0 until then.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RawClient() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close the same number twice, the
    // second time perhaps under some other socket.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    UdpEndpoint endpoint() const { return {kUdpLoopback, m_port}; }

    // Sends one datagram as it stands, with nothing added. The function returns void because
    // ASSERT_EQ needs that; a failed assertion leaves only this function, and the calling test
    // goes on.
    void Send(std::uint16_t port, const bytes& d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(d.size()));
    }

    // Returns the next datagram from any sender, or nothing on a timeout or a socket error. An
    // empty datagram is not an error: it comes back as a Datagram with no data.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 10s) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        // Larger than the 65,507 bytes that a UDP datagram over IPv4 can carry, so recvfrom()
        // never cuts one short. The junk tag case, which expects 65,505 bytes, depends on this.
        std::vector<std::uint8_t> buf(70000);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n =
            ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0)
            return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return Datagram{ntohs(a.sin_port), std::move(buf)};
    }

    // Sends a status request with challenge `marker` and returns every datagram that came before
    // its answer: once the marker's answer is here, whatever the server sent for earlier requests
    // is here too. Fails the test when no answer to the marker comes.
    std::vector<Datagram> UntilMarker(std::uint16_t port, std::uint32_t marker = 0x55AAFFFF) {
        // The challenge goes out lowest byte first, so the default 0x55AAFFFF is sent as FF FF AA
        // 55. A marker must differ from the challenges a test sends itself; those here, such as
        // 0x55AA1234 or 0x55AA0000 + i with i below 200, do. The marker also adds a record of its
        // own on the server, which tests that count records must include.
        Send(port,
             {0xE3, 0x96, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(marker >> 8),
              static_cast<std::uint8_t>(marker >> 16), static_cast<std::uint8_t>(marker >> 24)});
        std::vector<Datagram> before;
        // The timeout starts anew for each datagram, so a long answer may take longer than 10 s in
        // total as long as no single pause does.
        while (auto d = Receive()) {
            // The size is tested first because the two reads after it need six bytes. The sender's
            // port is not looked at, so a marker answer from an impostor port ends the wait too.
            // Status answers with another challenge are kept in `before` like any other datagram.
            if (d->data.size() >= 6 && d->data[1] == 0x97 && U32At(d->data, 2) == marker) {
                return before;
            }
            before.push_back(std::move(*d));
        }
        // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a
        // value. The test carries on with what arrived.
        ADD_FAILURE() << "no answer to the marker status request";
        return before;
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Waits until the server's newest record, a marker status request, has its answer recorded as
// sent: the answers to everything the server received before it are recorded by then too.
bool MarkerSent(const FakeUdpServerFarm& farm) {
    // Receiving the marker's answer does not yet mean that the server has recorded it as sent, so
    // tests wait here before they compare `sent`. The marker must be the last thing the client
    // sent: any later request becomes all.back() and the condition no longer looks at the marker.
    // The test for an empty list has to come before back().
    return farm.WaitFor([](const std::vector<UdpReceived>& all) {
        return !all.empty() && all.back().form == UdpForm::status && !all.back().sent.empty();
    });
}

// ---- the test's own 0x99 reader ---------------------------------------------------------------

struct Entry {
    // One search result as read off the wire. The fields are in wire order, and ParseResults fills
    // them in that order.
    hash16 hash{};
    std::uint32_t client_id = 0;
    std::uint16_t port = 0;
    std::vector<wire_tag> tags;

    // The text of tag 0x01. A missing tag and one that is not text both give an empty string, so a
    // comparison with the expected name fails instead of reading a null pointer.
    std::string name() const {
        const wire_tag* t = find_tag(tags, 0x01);
        return t && t->is_text() ? t->as_text() : "";
    }
};

// The entries of one 0x99 datagram; fails the test on anything but E3 99 entry (E3 99 entry)*.
std::vector<Entry> ParseResults(const bytes& d) {
    // On a malformed datagram the test is marked as failed, and the entries read completely before
    // the fault are still returned; the one being read is dropped.
    std::vector<Entry> out;
    try {
        wire_reader in(d);
        // The body runs before the test for the end, so a datagram must hold at least one entry.
        // Each further entry has to start with its own E3 99, and stray bytes after the last tag
        // are taken for a bad header.
        do {
            if (in.u8() != 0xE3 || in.u8() != 0x99)
                throw wire_error("no E3 99 header");
            Entry e;
            e.hash = in.hash();
            e.client_id = in.u32();
            e.port = in.u16();
            e.tags = read_tag_list(in);
            out.push_back(std::move(e));
        } while (!in.empty());
    } catch (const wire_error& e) {
        ADD_FAILURE() << "bad 0x99 datagram: " << e.what() << ": " << hex(d);
    }
    return out;
}

// Keeps the order of arrival and, within a datagram, the order of its entries; tests compare the
// list as a whole, so order counts. A status answer among the datagrams fails the test through
// ParseResults.
std::vector<std::string> NamesOf(const std::vector<Datagram>& ds) {
    std::vector<std::string> names;
    for (const auto& d : ds)
        for (const auto& e : ParseResults(d.data))
            names.push_back(e.name());
    return names;
}

// Sixteen consecutive values starting at `first`: Hash(0xA0) is A0 A1 up to AF. The cast lets the
// values wrap past FF to 00, and different first bytes give different hashes.
hash16 Hash(std::uint8_t first) {
    hash16 h{};
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint8_t>(first + i);
    return h;
}

// The size, 700,000,000, is 0x29B92700, which appears as 00 27 B9 29 in the expected entries
// below. Changing the hash, name or size here means changing kMatrixEntry32 and kMatrixEntry64
// too.
catalogue_file Matrix() {
    return catalogue_file::make(Hash(0xA0), "The Matrix 1999.avi", 700'000'000);
}

// Joins literal pieces in the order given, so a case can pair an opcode with a shared tree, as in
// E3 98 followed by kTree64.
bytes Cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The three request forms of the query `matrix`, as eMule and aMule send them.
const bytes kSearch98 = {0xE3, 0x98, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78};
// Only the opcode differs from kSearch98. The tree is 01 for a string term, 06 00 for its length
// and the six letters.
const bytes kSearch92 = {0xE3, 0x92, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78};
// Here a tag block stands before the tree: a four-byte count of 1, then the compact tag 89 0E 01.
// 0x89 is the one-byte integer type 0x09 with the compact bit 0x80 set, 0x0E is the tag's ID and 1
// its value.
const bytes kSearch90 = {0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01,
                         0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78};
// AND("matrix", size < 5,000,000,000 as a 64-bit term).
const bytes kTree64 = {0x00, 0x00, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78, 0x08,
                       0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x02};

// The Matrix as a 0x99 entry from a server writing compact tags: the name, FT_FILESIZE as a
// uint32 (no FT_FILESIZE_HI needed), sources and complete sources.
const bytes kMatrixEntry32 = {
    0xE3, 0x99, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
    0xAC, 0xAD, 0xAE, 0xAF, 0x7F, 0x00, 0x00, 0x01, 0x36, 0x12, 0x04, 0x00, 0x00, 0x00,
    0x82, 0x01, 0x13, 0x00, 'T',  'h',  'e',  ' ',  'M',  'a',  't',  'r',  'i',  'x',
    ' ',  '1',  '9',  '9',  '9',  '.',  'a',  'v',  'i',  0x83, 0x02, 0x00, 0x27, 0xB9,
    0x29, 0x83, 0x15, 0x01, 0x00, 0x00, 0x00, 0x83, 0x30, 0x01, 0x00, 0x00, 0x00};
// The same with FT_FILESIZE as a uint64, for a 0x90 whose tag block asks for 64-bit sizes.
const bytes kMatrixEntry64 = {
    0xE3, 0x99, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
    0xAD, 0xAE, 0xAF, 0x7F, 0x00, 0x00, 0x01, 0x36, 0x12, 0x04, 0x00, 0x00, 0x00, 0x82, 0x01,
    0x13, 0x00, 'T',  'h',  'e',  ' ',  'M',  'a',  't',  'r',  'i',  'x',  ' ',  '1',  '9',
    '9',  '9',  '.',  'a',  'v',  'i',  0x8B, 0x02, 0x00, 0x27, 0xB9, 0x29, 0x00, 0x00, 0x00,
    0x00, 0x83, 0x15, 0x01, 0x00, 0x00, 0x00, 0x83, 0x30, 0x01, 0x00, 0x00, 0x00};

// ---- request forms by flags ------------------------------------------------------------------

struct FormCase {
    const char* what;
    // Must be one of the values in the test's `flags` list, since the server to ask is found by
    // its position there.
    std::uint32_t flags;
    bytes datagram;
    UdpForm form;
    // The reason the server must record; `none` means that the request is taken and `answer` is
    // expected.
    UdpRefusal refusal;
    bytes answer;  // the one datagram expected when taken
};

// Runs one farm with a server for each flag value and sends each case to the matching server. The
// client side shows whether an answer came, and the server's record shows why not.
TEST(FakeUdpServer, TakesEachRequestFormOnlyWhenItsFlagsAllowIt) {
    // Together the cases pin these rules: 0x98 needs no flag, 0x92 needs 0x0002, 0x90 needs both
    // 0x0002 and 0x0100, and a 64-bit term needs 0x0100 in a 0x98 or 0x92. The width of the size
    // in the answer follows the value of the request's 0x0E tag and not the opcode: value 1 gives
    // kMatrixEntry64, while value 0 gives kMatrixEntry32.
    const std::vector<FormCase> cases = {
        {"0x98 to a server without flags", 0x0000, kSearch98, UdpForm::search_98, UdpRefusal::none,
         kMatrixEntry32},
        {"0x92 to a server without flags",
         0x0000,
         kSearch92,
         UdpForm::search_92,
         UdpRefusal::needs_ext_getfiles,
         {}},
        {"0x92 to a server with 0x0002", 0x0002, kSearch92, UdpForm::search_92, UdpRefusal::none,
         kMatrixEntry32},
        {"0x90 to a server with 0x0002 only",
         0x0002,
         kSearch90,
         UdpForm::search_90,
         UdpRefusal::needs_large_files,
         {}},
        {"0x90 to a server with 0x0100 only",
         0x0100,
         kSearch90,
         UdpForm::search_90,
         UdpRefusal::needs_ext_getfiles,
         {}},
        {"0x90 to a server with 0x0102", 0x0102, kSearch90, UdpForm::search_90, UdpRefusal::none,
         kMatrixEntry64},
        {"0x98 with a 64-bit term to a server without 0x0100",
         0x0002,
         Cat({{0xE3, 0x98}, kTree64}),
         UdpForm::search_98,
         UdpRefusal::needs_large_files,
         {}},
        {"0x98 with a 64-bit term to a server with 0x0100", 0x0100, Cat({{0xE3, 0x98}, kTree64}),
         UdpForm::search_98, UdpRefusal::none, kMatrixEntry32},
        {"0x92 with a 64-bit term to a server with 0x0002 only",
         0x0002,
         Cat({{0xE3, 0x92}, kTree64}),
         UdpForm::search_92,
         UdpRefusal::needs_large_files,
         {}},
        {"0x92 with a 64-bit term to a server with 0x0102", 0x0102, Cat({{0xE3, 0x92}, kTree64}),
         UdpForm::search_92, UdpRefusal::none, kMatrixEntry32},
        {"0x90 with the flags tag in the old header form, value 0", 0x0102,
         Cat({{0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00},
              bytes(kSearch98.begin() + 2, kSearch98.end())}),
         UdpForm::search_90, UdpRefusal::none, kMatrixEntry32},
        {"0x90 without tags",
         0x0102,
         Cat({{0xE3, 0x90, 0x00, 0x00, 0x00, 0x00}, bytes(kSearch98.begin() + 2, kSearch98.end())}),
         UdpForm::search_90,
         UdpRefusal::bad_tag_block,
         {}},
        {"0x90 whose tag count runs past the datagram",
         0x0102,
         Cat({{0xE3, 0x90, 0x05, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01}}),
         UdpForm::search_90,
         UdpRefusal::bad_tag_block,
         {}},
        {"0x90 with a tag other than 0x0E",
         0x0102,
         Cat({{0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x89, 0x0F, 0x01},
              bytes(kSearch98.begin() + 2, kSearch98.end())}),
         UdpForm::search_90,
         UdpRefusal::bad_tag_block,
         {}},
        {"0x90 whose flags tag has an unknown bit",
         0x0102,
         Cat({{0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x03},
              bytes(kSearch98.begin() + 2, kSearch98.end())}),
         UdpForm::search_90,
         UdpRefusal::bad_tag_block,
         {}},
        {"0x98 with a byte after the tree",
         0x0102,
         Cat({kSearch98, {0x00}}),
         UdpForm::search_98,
         UdpRefusal::bad_search_tree,
         {}},
        {"0x98 without a tree",
         0x0102,
         {0xE3, 0x98},
         UdpForm::search_98,
         UdpRefusal::bad_search_tree,
         {}},
        {"0x98 with a meta term on tag 0x7F",
         0x0102,
         {0xE3, 0x98, 0x00, 0x00, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74,
          0x72, 0x69, 0x78, 0x02, 0x01, 0x00, 0x78, 0x01, 0x00, 0x7F},
         UdpForm::search_98,
         UdpRefusal::unknown_meta_term,
         {}},
        {"a status request of 3 payload bytes",
         0x0102,
         {0xE3, 0x96, 0x34, 0x12, 0xAA},
         UdpForm::status,
         UdpRefusal::bad_status_request,
         {}},
        {"OP_GLOBGETSOURCES",
         0x0102,
         Cat({{0xE3, 0x9A}, bytes(16, 0x11)}),
         UdpForm::other,
         UdpRefusal::unknown_opcode,
         {}},
        {"a 0x98 under protocol 0xC5",
         0x0102,
         {0xC5, 0x98, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78},
         UdpForm::other,
         UdpRefusal::not_ed2k,
         {}},
        {"one byte", 0x0102, {0xE3}, UdpForm::other, UdpRefusal::not_ed2k, {}},
    };
    const std::vector<std::uint32_t> flags = {0x0000, 0x0002, 0x0100, 0x0102};
    std::vector<UdpServerSetup> setups;
    for (std::uint32_t f : flags) {
        UdpServerSetup s;
        s.udp_flags = f;
        setups.push_back(s);
    }
    FakeUdpServerFarm farm(setups);
    farm.AddSharedFile(Matrix());
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in `flags` is also the server's index in the farm, because the setups were
        // pushed in the same order. For 0x0100 that is server 2.
        const int server =
            static_cast<int>(std::find(flags.begin(), flags.end(), c.flags) - flags.begin());
        // Records pile up over the cases that share a server, so this count is the index that the
        // next request's record will have.
        const std::size_t before = farm.Records(server).size();
        client.Send(farm.Port(server), c.datagram);
        const auto got = client.UntilMarker(farm.Port(server));
        // Without this wait the record could be read before its `sent` list is filled in.
        ASSERT_TRUE(MarkerSent(farm));
        const auto records = farm.Records(server);
        ASSERT_EQ(records.size(), before + 2);  // the request and the marker
        const UdpReceived& r = records[before];
        EXPECT_EQ(r.datagram, c.datagram);
        EXPECT_EQ(r.form, c.form) << to_string(r.form);
        EXPECT_EQ(r.refusal, c.refusal) << to_string(r.refusal) << ": " << r.why;
        EXPECT_EQ(r.from, client.endpoint());
        if (c.refusal == UdpRefusal::none) {
            // An assertion that stops the test, because the lines below read got[0].
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(hex(got[0].data), hex(c.answer));
            EXPECT_EQ(got[0].from_port, farm.Port(server));
            EXPECT_EQ(r.results_sent, 1u);
            EXPECT_EQ(r.sent.size(), 1u);
        } else {
            // got[0] is read only when the expectation fails, and then the list is not empty: the
            // message is not evaluated otherwise.
            EXPECT_TRUE(got.empty()) << hex(got[0].data);
            EXPECT_FALSE(r.why.empty());
            EXPECT_TRUE(r.sent.empty());
        }
    }
}

// The catalogue is empty, so the marker's answer is the only one the client waits for; what counts
// is how the server read each request. Records are in the order of receipt: the 0x92, the 0x90,
// then the marker.
TEST(FakeUdpServer, RecordsWhatASearchAskedFor) {
    FakeUdpServer server;
    RawClient client;
    client.Send(server.Port(), Cat({{0xE3, 0x92}, kTree64}));
    client.Send(server.Port(), kSearch90);
    client.UntilMarker(server.Port());
    const auto records = server.Records();
    ASSERT_EQ(records.size(), 3u);
    // The bytes of kTree64 spelled out: 00 00 is AND, 01 06 00 starts "matrix", and 08 is a 64-bit
    // number, 00 F2 05 2A 01 00 00 00, or 0x12A05F200, which is 5,000,000,000. The 02 after it is
    // the comparison "less than", and 01 00 02 names tag 0x02.
    EXPECT_EQ(records[0].text, "AND(\"matrix\",[0x02<5000000000:64])");
    EXPECT_EQ(records[0].words, std::vector<std::string>{"matrix"});
    EXPECT_TRUE(records[0].wide);
    EXPECT_EQ(records[1].text, "\"matrix\"");
    // `wide` speaks of 64-bit terms in the tree. The 0x90's own tag asking for 64-bit sizes in the
    // answer does not set it.
    EXPECT_FALSE(records[1].wide);
    ASSERT_EQ(records[1].udp_tags.size(), 1u);
    EXPECT_EQ(records[1].udp_tags[0].id, 0x0E);
    EXPECT_TRUE(records[1].udp_tags[0].compact);
    EXPECT_EQ(records[1].udp_tags[0].as_integer(), 1u);
    EXPECT_EQ(records[2].form, UdpForm::status);
    EXPECT_EQ(records[2].challenge, 0x55AAFFFFu);
}

// ---- status ----------------------------------------------------------------------------------

struct StatusCase {
    const char* what;
    UdpStatusAnswer mode;
    // Makes the server answer with a challenge other than the one it was sent: 0x55AA1235 for
    // 0x55AA1234 here.
    bool wrong_challenge;
    bytes answer;  // empty: none
};

TEST(FakeUdpServer, AnswersStatusRequestsAsItsModeSays) {
    // After E3 97 and the challenge come four-byte figures, lowest byte first: DC 05 00 00 is 1500
    // users, 90 D0 03 00 is 250000 files. The short form ends there, at 14 bytes. The full one
    // goes on with 5000, 1000, 1500, the flags 0x0102 and 300, then eight zero bytes, 42 bytes in
    // all.
    const std::vector<StatusCase> cases = {
        {"full",
         UdpStatusAnswer::full,
         false,
         {0xE3, 0x97, 0x34, 0x12, 0xAA, 0x55, 0xDC, 0x05, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00,
          0x88, 0x13, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xDC, 0x05, 0x00, 0x00, 0x02, 0x01,
          0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"short",
         UdpStatusAnswer::short_form,
         false,
         {0xE3, 0x97, 0x34, 0x12, 0xAA, 0x55, 0xDC, 0x05, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}},
        {"wrong challenge",
         UdpStatusAnswer::short_form,
         true,
         {0xE3, 0x97, 0x35, 0x12, 0xAA, 0x55, 0xDC, 0x05, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}},
        {"none", UdpStatusAnswer::none, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UdpServerSetup setup;
        setup.udp_flags = 0x0102;
        setup.status = c.mode;
        setup.faults.wrong_challenge = c.wrong_challenge;
        setup.figures = {.users = 1500,
                         .files = 250000,
                         .max_users = 5000,
                         .soft_files = 1000,
                         .hard_files = 1500,
                         .low_id_users = 300};
        // A new server for each case, so records[0] is that case's request and no setting carries
        // over.
        FakeUdpServer server(setup);
        RawClient client;
        client.Send(server.Port(), {0xE3, 0x96, 0x34, 0x12, 0xAA, 0x55});
        if (c.answer.empty()) {
            // The request has to be on record before the mode changes; otherwise the server might
            // handle it under the new mode and answer it.
            ASSERT_TRUE(server.WaitForCount(
                [](const UdpReceived& r) { return r.form == UdpForm::status; }, 1));
            server.SetStatus(UdpStatusAnswer::full);  // for the marker
            EXPECT_TRUE(client.UntilMarker(server.Port()).empty());
        } else {
            // Receives the answer directly instead of using a marker: with a wrong challenge the
            // marker's answer would not match either, and UntilMarker would wait until its
            // timeout.
            auto d = client.Receive();
            ASSERT_TRUE(d);
            EXPECT_EQ(hex(d->data), hex(c.answer));
            EXPECT_EQ(d->from_port, server.Port());
        }
        const auto records = server.Records();
        // At least one and not exactly one, because the silent case has the marker's record as
        // well.
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(records[0].challenge, 0x55AA1234u);
        // Staying silent is not a refusal: the request counts as taken in each mode, and only
        // `sent` tells whether an answer left.
        EXPECT_TRUE(records[0].taken());
        EXPECT_EQ(records[0].sent.size(), c.answer.empty() ? 0u : 1u);
    }
}

// A UDP port on 127.0.0.1 that nobody holds at this moment, of the system's choice: tests never
// take a fixed port, which an eD2k server or another program on the machine may hold (4665, the
// servers' own UDP port, say).
std::uint16_t FreeUdpPort() {
    // The port is free only until somebody else binds it, since the socket is closed before
    // returning. Callers therefore go through OnFreePorts, which copes with losing that race. A
    // failed bind or getsockname gives 0.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Makes what `make` builds on free ports (`make` is given a fresh list of `count` of them each
// time), trying again while one of them was taken in between.
template <class T, class Make>
std::unique_ptr<T> OnFreePorts(std::size_t count, Make make) {
    // Each attempt starts with an empty list, so a port that proved to be taken is not insisted
    // on.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::vector<std::uint16_t> ports;
        while (ports.size() < count) {
            const std::uint16_t p = FreeUdpPort();
            // Ports up to 4 are skipped because callers subtract 4 to get a TCP port, which must
            // stay above zero; this also skips the 0 of a failed lookup. The second test keeps the
            // ports distinct, as the kernel may offer the same one again once it is closed.
            if (p > 4 && std::find(ports.begin(), ports.end(), p) == ports.end())
                ports.push_back(p);
        }
        try {
            // `make` reports a port taken in between by throwing std::runtime_error, which starts
            // the next attempt. Any other type of exception leaves the function.
            return make(ports);
        } catch (const std::runtime_error&) {
        }
    }
    // Reached after 16 failed attempts, so the caller has to check the pointer before using it.
    return nullptr;
}

// Checks the relation UDP port = TCP port + 4 in both directions: from a given TCP port, from a
// running TCP server, and from a given UDP port back to the TCP port.
TEST(FakeUdpServer, BindsTheTcpPortPlusFourWhenGivenATcpPort) {
    std::uint16_t free = 0;
    auto fixed = OnFreePorts<FakeUdpServer>(1, [&](const std::vector<std::uint16_t>& p) {
        // Assigned on every attempt, so after success it holds the port of the attempt that
        // worked.
        free = p[0];
        return std::make_unique<FakeUdpServer>(
            UdpServerSetup{.tcp_port = static_cast<std::uint16_t>(p[0] - 4)});
    });
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->Port(), free);
    EXPECT_EQ(fixed->TcpPort(), free - 4);

    fake_ed2k_server tcp;
    FakeUdpServer beside(UdpServerSetup{.tcp_port = tcp.port()});
    EXPECT_EQ(beside.Port(), tcp.port() + 4);

    auto explicitPort = OnFreePorts<FakeUdpServer>(1, [&](const std::vector<std::uint16_t>& p) {
        free = p[0];
        return std::make_unique<FakeUdpServer>(UdpServerSetup{.udp_port = p[0]});
    });
    ASSERT_TRUE(explicitPort);
    EXPECT_EQ(explicitPort->Port(), free);
    EXPECT_EQ(explicitPort->TcpPort(), free - 4);

    // `fixed` is still alive and holds its port, so a second server on the same one must fail to
    // bind rather than share it.
    EXPECT_THROW(FakeUdpServer(UdpServerSetup{.udp_port = fixed->Port()}), std::runtime_error);
}

// A dead server's address stays dead while tests run beside this one: no fake UDP server (of this
// test or another) can take the port + 4 where status requests and global searches go.
TEST(FakeUdpServer, CannotAnswerForADeadServer) {
    // Must stay alive until the check below is done. The expected exception shows that the UDP
    // port is not to be had even though no fake UDP server of this test holds it.
    const closed_port dead;
    ASSERT_NE(dead.port(), 0);
    EXPECT_THROW(FakeUdpServer(UdpServerSetup{.tcp_port = dead.port()}), std::runtime_error);
}

// ---- matching --------------------------------------------------------------------------------

struct MatchCase {
    const char* what;
    // Decides whether a search word must equal a whole word of the name or may occur anywhere in
    // it. The letter "o" finds nothing in the first mode, but in the second it finds "one two.avi"
    // and "Matrix Reloaded.mkv".
    word_match words;
    bytes datagram;
    std::vector<std::vector<std::string>> names;  // per server of the farm below
};

// Each query goes to three servers with different views of the catalogue. Expected names are
// listed with the shared files before the server's own, and the query `matrix` is to match
// regardless of case.
TEST(FakeUdpServer, MatchesItsCatalogueViewAsTheTcpServerDoes) {
    // Server 0 sees the shared files, server 1 those and one of its own, server 2 only its own.
    const std::vector<MatchCase> cases = {
        {"a word",
         word_match::whole_words,
         kSearch98,
         {{"The Matrix 1999.avi"},
          {"The Matrix 1999.avi", "Matrix Reloaded.mkv"},
          {"matrix revolutions.avi"}}},
        {"a letter, as whole words",
         word_match::whole_words,
         {0xE3, 0x98, 0x01, 0x01, 0x00, 0x6F},
         {{}, {}, {}}},
        {"a letter, as substrings",
         word_match::substrings,
         {0xE3, 0x98, 0x01, 0x01, 0x00, 0x6F},
         {{"one two.avi"}, {"one two.avi", "Matrix Reloaded.mkv"}, {"matrix revolutions.avi"}}},
        {"AND with a type term",
         word_match::whole_words,
         {0xE3, 0x98, 0x00, 0x00, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69,
          0x78, 0x02, 0x05, 0x00, 0x56, 0x69, 0x64, 0x65, 0x6F, 0x01, 0x00, 0x03},
         {{"The Matrix 1999.avi"}, {"The Matrix 1999.avi"}, {}}},
        {"NOT",
         word_match::whole_words,
         {0xE3, 0x98, 0x00, 0x02, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74,
          0x72, 0x69, 0x78, 0x01, 0x04, 0x00, 0x31, 0x39, 0x39, 0x39},
         {{}, {"Matrix Reloaded.mkv"}, {"matrix revolutions.avi"}}},
        {"nothing matches",
         word_match::whole_words,
         {0xE3, 0x98, 0x01, 0x07, 0x00, 0x6E, 0x6F, 0x74, 0x68, 0x69, 0x6E, 0x67},
         {{}, {}, {}}},
    };
    FakeUdpServerFarm farm(3);
    auto matrix = Matrix();
    // The AND case asks for this type. "Matrix Reloaded.mkv" gets none here, so on server 1 that
    // case finds only the shared file although the word matches both.
    matrix.file_type = "Video";
    farm.AddSharedFile(matrix);
    farm.AddSharedFile(catalogue_file::make(Hash(0x10), "one two.avi", 1000));
    farm.AddFile(1, catalogue_file::make(Hash(0x20), "Matrix Reloaded.mkv", 2000));
    farm.AddFile(2, catalogue_file::make(Hash(0x30), "matrix revolutions.avi", 3000));
    farm.SetSeesShared(2, false);
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int server = 0; server < 3; ++server) {
            SCOPED_TRACE(server);
            // Starts from the server's present settings and changes only the word matching, so the
            // other search settings stay as they are.
            auto search = farm.Setup(server).search;
            search.words = c.words;
            farm.SetSearch(server, search);
            client.Send(farm.Port(server), c.datagram);
            EXPECT_EQ(NamesOf(client.UntilMarker(farm.Port(server))),
                      c.names[static_cast<std::size_t>(server)]);
            const auto records = farm.Records(server);
            // The last record is the marker's, so the search is the one before it.
            EXPECT_EQ(records[records.size() - 2].matches,
                      c.names[static_cast<std::size_t>(server)].size());
        }
    }
}

// ---- chaining and the cap --------------------------------------------------------------------

TEST(FakeUdpServer, ChainsResultsAsManyPerDatagramAsConfigured) {
    // Five matching files are sent with different limits per datagram. With a limit of 2 they
    // arrive as 2, 2 and 1; with 50 the single datagram is simply not full. The names must keep
    // the order in which the files were added.
    struct Case {
        std::size_t per_datagram;
        std::vector<std::size_t> entries;  // per datagram
    };
    const std::vector<Case> cases = {
        {1, {1, 1, 1, 1, 1}},
        {2, {2, 2, 1}},
        {5, {5}},
        {50, {5}},
    };
    FakeUdpServer server;
    for (int k = 0; k < 5; ++k) {
        // Multiplying by 16 keeps the hash ranges apart: 00 to 0F, 10 to 1F and so on.
        server.AddFile(catalogue_file::make(Hash(static_cast<std::uint8_t>(k * 16)),
                                            "matrix part " + std::to_string(k) + ".avi", 1000));
    }
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.per_datagram);
        server.SetSearch({.per_datagram = c.per_datagram});
        client.Send(server.Port(), kSearch98);
        const auto got = client.UntilMarker(server.Port());
        std::vector<std::size_t> per;
        std::vector<std::string> names;
        for (const auto& d : got) {
            auto entries = ParseResults(d.data);
            per.push_back(entries.size());
            for (const auto& e : entries)
                names.push_back(e.name());
        }
        EXPECT_EQ(per, c.entries);
        EXPECT_EQ(names, (std::vector<std::string>{"matrix part 0.avi", "matrix part 1.avi",
                                                   "matrix part 2.avi", "matrix part 3.avi",
                                                   "matrix part 4.avi"}));
    }
    // Two chained entries, byte for byte: the second follows the first's last tag with E3 99.
    FakeUdpServer two;
    // Both files have the same hash on purpose of the comparison below, which uses one entry_head
    // for both. It also shows that results with equal hashes are not merged.
    two.AddFile(catalogue_file::make(Hash(0x00), "a matrix", 1));
    two.AddFile(catalogue_file::make(Hash(0x00), "b matrix", 2));
    two.SetSearch({.per_datagram = 2});
    client.Send(two.Port(), kSearch98);
    const auto got = client.UntilMarker(two.Port());
    ASSERT_EQ(got.size(), 1u);
    // The hash 00 to 0F, then the client ID 7F 00 00 01, the port 36 12, which is 4662, and a
    // count of 4 tags.
    const bytes entry_head = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x7F, 0x00,
                              0x00, 0x01, 0x36, 0x12, 0x04, 0x00, 0x00, 0x00};
    // The names here are eight characters long, so their length is part of the compact type byte,
    // 0x98, and no length field follows. "The Matrix 1999.avi" has 19 characters, too many for
    // that, so its entry has type 0x82 and the length 13 00.
    EXPECT_EQ(hex(got[0].data),
              hex(Cat({{0xE3, 0x99},
                       entry_head,
                       {0x98, 0x01, 'a',  ' ',  'm',  'a',  't',  'r',  'i',  'x',
                        0x83, 0x02, 0x01, 0x00, 0x00, 0x00, 0x83, 0x15, 0x01, 0x00,
                        0x00, 0x00, 0x83, 0x30, 0x01, 0x00, 0x00, 0x00},
                       {0xE3, 0x99},
                       entry_head,
                       {0x98, 0x01, 'b',  ' ',  'm',  'a',  't',  'r',  'i',  'x',
                        0x83, 0x02, 0x02, 0x00, 0x00, 0x00, 0x83, 0x15, 0x01, 0x00,
                        0x00, 0x00, 0x83, 0x30, 0x01, 0x00, 0x00, 0x00}})));
}

TEST(FakeUdpServer, SendsAtMost255ResultsUnlessToldOtherwise) {
    struct Case {
        std::size_t max_results;
        std::size_t received;
    };
    // With 300 files that match, the smaller of the cap and 300 decides: a cap of 10 gives 10
    // results, one of 1000 gives all 300.
    const std::vector<Case> cases = {{255, 255}, {10, 10}, {1000, 300}};
    FakeUdpServer server;
    for (int k = 0; k < 300; ++k) {
        hash16 h{};
        // One byte can tell only 256 files apart, so the index is spread over two: 299 is 0x12B
        // and becomes 2B 01.
        h[0] = static_cast<std::uint8_t>(k);
        h[1] = static_cast<std::uint8_t>(k >> 8);
        server.AddFile(catalogue_file::make(h, "matrix " + std::to_string(k) + ".avi", 1000));
    }
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_results);
        // Up to 40 entries share a datagram, so 255 results take seven datagrams, six full ones
        // and one of 15.
        server.SetSearch({.per_datagram = 40, .max_results = c.max_results});
        client.Send(server.Port(), kSearch98);
        const auto names = NamesOf(client.UntilMarker(server.Port()));
        ASSERT_EQ(names.size(), c.received);
        EXPECT_EQ(names.front(), "matrix 0.avi");
        // The cap keeps the first matches in the order they were added and cuts the tail; with 255
        // the last name is "matrix 254.avi".
        EXPECT_EQ(names.back(), "matrix " + std::to_string(c.received - 1) + ".avi");
        const auto records = server.Records();
        // `matches` is counted before the cap and stays 300, while `results_sent` is what went
        // out.
        EXPECT_EQ(records[records.size() - 2].matches, 300u);
        EXPECT_EQ(records[records.size() - 2].results_sent, c.received);
    }
}

// ---- faults ----------------------------------------------------------------------------------

TEST(FakeUdpServer, DeadServerRecordsButNeverAnswers) {
    FakeUdpServer server(UdpServerSetup{.faults = {.dead = true}});
    server.AddFile(Matrix());
    RawClient client;
    client.Send(server.Port(), {0xE3, 0x96, 0x34, 0x12, 0xAA, 0x55});
    client.Send(server.Port(), kSearch90);
    // Both requests must be recorded while the server is still dead. If the faults were cleared
    // earlier, a request still waiting in the socket would be answered.
    ASSERT_TRUE(server.WaitForCount([](const UdpReceived&) { return true; }, 2));
    server.SetFaults({});  // alive again for the marker
    EXPECT_TRUE(client.UntilMarker(server.Port()).empty());
    ASSERT_TRUE(MarkerSent(server.farm()));
    const auto records = server.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].sent.empty());
    // A dead server still runs the search and records its matches; only the sending is left out.
    EXPECT_EQ(records[1].matches, 1u);
    EXPECT_TRUE(records[1].sent.empty());
    EXPECT_EQ(server.farm().DatagramsSent(0), 1u);  // the marker's answer
}

TEST(FakeUdpServer, DelayedServerAnswersLate) {
    FakeUdpServer server(UdpServerSetup{.faults = {.delay = 300ms}});
    server.AddFile(Matrix());
    RawClient client;
    client.Send(server.Port(), kSearch98);
    auto d = client.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(hex(d->data), hex(kMatrixEntry32));
    // all[0] can be read without a size check because the answer has already arrived, so its
    // request is on record. The wait is for the send time, which may be noted after the client has
    // the datagram.
    ASSERT_TRUE(
        server.WaitFor([](const std::vector<UdpReceived>& all) { return !all[0].sent.empty(); }));
    const auto records = server.Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].sent.size(), 1u);
    // Both times are taken by the server, so how long the client took to wake up does not enter
    // into it.
    EXPECT_GE(records[0].sent[0] - records[0].received, 300ms);
}

TEST(FakeUdpServer, ImpostorAnswersFromAnotherPort) {
    FakeUdpServer server(UdpServerSetup{.faults = {.impostor = true}});
    server.AddFile(Matrix());
    RawClient client;
    client.Send(server.Port(), kSearch98);
    // The marker works here as well, since UntilMarker accepts its answer from any port.
    const auto got = client.UntilMarker(server.Port());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].data), hex(kMatrixEntry32));
    EXPECT_NE(server.ImpostorPort(), server.Port());
    EXPECT_EQ(got[0].from_port, server.ImpostorPort());
    // Both ports lead back to the same server, so a test can still tell which server an impostor's
    // answer belongs to.
    EXPECT_EQ(server.farm().ServerAt(server.ImpostorPort()), 0);
    EXPECT_EQ(server.farm().ServerAt(server.Port()), 0);
}

TEST(FakeUdpServer, AnswersTwiceWhenToldTo) {
    FakeUdpServer server(UdpServerSetup{.faults = {.twice = true}});
    server.AddFile(Matrix());
    RawClient client;
    client.Send(server.Port(), {0xE3, 0x96, 0x01, 0x00, 0xAA, 0x55});
    client.Send(server.Port(), kSearch98);
    const auto got = client.UntilMarker(server.Port());
    // Two copies each of the status answer and the result, with the copies next to each other.
    // UntilMarker returns at the first copy of the marker's own answer, so a second one is not
    // counted here.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].data, got[1].data);
    EXPECT_EQ(got[0].data[1], 0x97);
    EXPECT_EQ(hex(got[2].data), hex(kMatrixEntry32));
    EXPECT_EQ(hex(got[3].data), hex(kMatrixEntry32));
    ASSERT_TRUE(MarkerSent(server.farm()));
    EXPECT_EQ(server.Records()[0].sent.size(), 2u);
    EXPECT_EQ(server.Records()[1].sent.size(), 2u);
}

TEST(FakeUdpServer, FloodsWithMadeUpResults) {
    FakeUdpServer server(
        UdpServerSetup{.search = {.per_datagram = 100}, .faults = {.flood_results = 3000}});
    server.AddFile(Matrix());
    RawClient client;
    client.Send(server.Port(), kSearch98);
    const auto got = client.UntilMarker(server.Port());
    // The real match comes first and the made-up ones follow: 30 full datagrams and a last one
    // with a single entry. The setup leaves max_results at its default, which does not limit the
    // flood.
    EXPECT_EQ(got.size(), 31u);  // 3001 entries, 100 a datagram
    const auto names = NamesOf(got);
    ASSERT_EQ(names.size(), 3001u);
    EXPECT_EQ(names[0], "The Matrix 1999.avi");
    EXPECT_EQ(names[1], "flood 00001.bin");
    EXPECT_EQ(names[3000], "flood 03000.bin");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3001u);
    EXPECT_EQ(server.Records()[0].results_sent, 3001u);
}

TEST(FakeUdpServer, FloodsWithHugeOrForgedTagLists) {
    struct Case {
        const char* what;
        UdpFaults faults;
        std::size_t size;  // of the datagram
        bytes tag_count;   // as on the wire
        bool parses;       // by a reader that checks the count against the bytes left
    };
    // The sizes come from the 69 bytes of kMatrixEntry32. Two junk tags add 6 bytes, giving 75,
    // and raise the tag count from 4 to 6. For the full datagram, (65507 - 69) / 3 leaves room for
    // 21812 tags, so the size is 69 + 65436 = 65505 and the count 21816, or 0x5538. The forged
    // count changes no length.
    const std::vector<Case> cases = {
        // As many 3-byte junk tags as fit after E3 99 and the entry's own 67 bytes into 65,507.
        {"junk tags", {.junk_tags = 100000}, 65505, {0x38, 0x55, 0x00, 0x00}, true},
        {"a few junk tags", {.junk_tags = 2}, 75, {0x06, 0x00, 0x00, 0x00}, true},
        {"forged count", {.forged_tag_count = 0xFFFFFFFF}, 69, {0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    FakeUdpServer server;
    server.AddFile(Matrix());
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetFaults(c.faults);
        // One server serves all the cases and its records add up, so the wait below needs the
        // number from before this request.
        const std::size_t before = server.Records().size();
        client.Send(server.Port(), kSearch98);
        ASSERT_TRUE(server.WaitFor(
            [before](const std::vector<UdpReceived>& all) { return all.size() > before; }));
        // Cleared only once the search is on record, so that the fault applies to the search and
        // the marker is sent to a server without faults.
        server.SetFaults({});
        const auto got = client.UntilMarker(server.Port());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data.size(), c.size);
        // The tag count lies at offset 24, after 2 bytes of header, 16 of hash, 4 of client ID and
        // 2 of port. What comes before it must be the same as in an ordinary entry.
        EXPECT_EQ(hex(bytes(got[0].data.begin() + 24, got[0].data.begin() + 28)), hex(c.tag_count));
        EXPECT_EQ(hex(bytes(got[0].data.begin(), got[0].data.begin() + 24)),
                  hex(bytes(kMatrixEntry32.begin(), kMatrixEntry32.begin() + 24)));
        if (c.parses) {
            const auto entries = ParseResults(got[0].data);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].name(), "The Matrix 1999.avi");
        } else {
            wire_reader in(got[0].data);
            // Skips to the tag count. With 0xFFFFFFFF announced and only four tags present, the
            // reader has to throw instead of trusting the count.
            in.raw(24);
            EXPECT_THROW(read_tag_list(in), wire_error);
        }
    }
}

TEST(FakeUdpServer, SpacesAnAnswersDatagramsWhenGivenAGap) {
    // No file is added, so the answer consists of the three made-up results alone, each in a
    // datagram of its own.
    FakeUdpServer server(UdpServerSetup{.faults = {.flood_results = 3, .gap = 50ms}});
    RawClient client;
    client.Send(server.Port(), kSearch98);
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(client.Receive()) << k;
    ASSERT_TRUE(server.WaitFor(
        [](const std::vector<UdpReceived>& all) { return all[0].sent.size() == 3; }));
    const auto r = server.Records()[0];
    ASSERT_EQ(r.sent.size(), 3u);
    // Compares the server's own send times, because arrival times at the client would include
    // scheduling delays.
    EXPECT_GE(r.sent[1] - r.sent[0], 50ms);
    EXPECT_GE(r.sent[2] - r.sent[1], 50ms);
}

TEST(FakeUdpServer, SendsResultsNobodyAskedFor) {
    FakeUdpServerFarm farm(2);
    RawClient client;
    // The client has sent nothing, so the server knows the address only from this argument.
    farm.SendResults(1, client.endpoint(), {Matrix()});
    auto d = client.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(hex(d->data), hex(kMatrixEntry32));
    EXPECT_EQ(d->from_port, farm.Port(1));
    // Raw bytes go out unchanged and unchecked, even though this is only the start of an entry; a
    // reader under test can be given broken datagrams in this way.
    farm.SendRaw(0, client.endpoint(), {0xE3, 0x99, 0x01});
    d = client.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(hex(d->data), "E3 99 01");
    EXPECT_EQ(d->from_port, farm.Port(0));
    // Records describe requests received, so datagrams sent unasked leave none.
    EXPECT_TRUE(farm.Records().empty());
}

TEST(FakeUdpServer, HoldsAnswersUntilReleased) {
    const bytes reloaded = {0xE3, 0x98, 0x01, 0x08, 0x00, 'r', 'e', 'l', 'o', 'a', 'd', 'e', 'd'};
    FakeUdpServer server(UdpServerSetup{.faults = {.hold_answers = true}});
    server.AddFile(Matrix());
    server.AddFile(catalogue_file::make(Hash(0x20), "Matrix Reloaded.mkv", 2000));
    RawClient client;
    client.Send(server.Port(), kSearch98);
    client.Send(server.Port(), reloaded);
    EXPECT_TRUE(client.UntilMarker(server.Port()).empty());  // status answers are not held
    EXPECT_TRUE(server.Records()[0].sent.empty());
    // Counts held answers, not datagrams: two searches were held, but three datagrams follow,
    // because `matrix` matches both files and `reloaded` only one.
    EXPECT_EQ(server.ReleaseHeld(), 2u);
    std::vector<Datagram> got;
    // Counts datagrams instead of using a marker, since the release has already happened and the
    // number is known.
    while (got.size() < 3) {
        auto d = client.Receive();
        ASSERT_TRUE(d);
        got.push_back(std::move(*d));
    }
    EXPECT_EQ(NamesOf(got), (std::vector<std::string>{"The Matrix 1999.avi", "Matrix Reloaded.mkv",
                                                      "Matrix Reloaded.mkv"}));
    ASSERT_TRUE(server.WaitFor([](const std::vector<UdpReceived>& all) {
        return all[0].sent.size() == 2 && all[1].sent.size() == 1;
    }));
    // Record 2 is the marker's. The first held result left no earlier than the marker arrived,
    // which shows that it really was held back.
    EXPECT_GE(server.Records()[0].sent[0], server.Records()[2].received);
    // A release empties the store, so a second one finds nothing to send.
    EXPECT_EQ(server.ReleaseHeld(), 0u);
}

TEST(FakeUdpServer, AnswersAnEarlierSearchWhenTheNextArrives) {
    const bytes reloaded = {0xE3, 0x98, 0x01, 0x08, 0x00, 'r', 'e', 'l', 'o', 'a', 'd', 'e', 'd'};
    FakeUdpServer server(
        UdpServerSetup{.faults = {.hold_answers = true, .release_on_next_search = true}});
    server.AddFile(Matrix());
    server.AddFile(catalogue_file::make(Hash(0x20), "Matrix Reloaded.mkv", 2000));
    RawClient client;
    client.Send(server.Port(), kSearch98);
    // The marker is a status request and not a search, so it gets its answer without releasing the
    // held one.
    EXPECT_TRUE(client.UntilMarker(server.Port()).empty());
    client.Send(server.Port(), reloaded);
    const auto got = client.UntilMarker(server.Port());
    // Both names belong to the answer to the first search, which the second search set free. The
    // second search's own answer, which would repeat "Matrix Reloaded.mkv", is now the one held.
    EXPECT_EQ(NamesOf(got),
              (std::vector<std::string>{"The Matrix 1999.avi", "Matrix Reloaded.mkv"}));
    ASSERT_TRUE(MarkerSent(server.farm()));
    const auto records = server.Records();
    // Search, marker, search, marker: so records[2] is the second search.
    ASSERT_EQ(records.size(), 4u);
    ASSERT_EQ(records[0].sent.size(), 2u);
    EXPECT_GE(records[0].sent[0], records[2].received);
    EXPECT_TRUE(records[2].sent.empty());
    // Only the second search's answer is left to release.
    EXPECT_EQ(server.ReleaseHeld(), 1u);
}

// ---- the farm --------------------------------------------------------------------------------

std::size_t ThreadCount() {
    // Linux lists one directory per thread of the process under /proc/self/task, so the number of
    // entries is the number of threads.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

TEST(FakeUdpServerFarm, TwoHundredServersOnOneThreadAnswerARoundOfRequests) {
    // Taken before the farm exists, so the difference is what the farm itself started: one thread
    // for all 200 servers.
    const std::size_t threads_before = ThreadCount();
    FakeUdpServerFarm farm(200);
    EXPECT_EQ(ThreadCount(), threads_before + 1);
    farm.AddSharedFile(Matrix());
    // Each server gets one file of its own besides the shared one. At i = 160 its hash,
    // Hash(0xA0), equals that of the shared file, and both results are still expected.
    for (int i = 0; i < 200; ++i) {
        farm.AddFile(i, catalogue_file::make(Hash(static_cast<std::uint8_t>(i)),
                                             "matrix only at " + std::to_string(i) + ".avi", 5000));
    }
    farm.SetFlags(7, 0x0000);  // takes only 0x98: its 0x90 is refused
    const auto endpoints = farm.Endpoints();
    ASSERT_EQ(endpoints.size(), 200u);
    std::set<std::uint16_t> ports;
    for (const auto& e : endpoints) {
        EXPECT_EQ(e.ip, 0x7F000001u);
        ports.insert(e.port);
    }
    EXPECT_EQ(ports.size(), 200u);

    RawClient client;
    for (int i = 0; i < 200; ++i) {
        // The index is the low byte of the challenge, so server 5 must answer with 0x55AA0005. A
        // mix-up between servers then shows in the check below.
        client.Send(farm.Port(i), {0xE3, 0x96, static_cast<std::uint8_t>(i), 0x00, 0xAA, 0x55});
        client.Send(farm.Port(i), kSearch90);
    }
    ASSERT_TRUE(farm.WaitForCount([](const UdpReceived&) { return true; }, 400));
    // 200 status answers and two results from each server but the one that refused.
    std::map<int, std::vector<std::string>> names;
    std::map<int, std::uint32_t> challenges;
    // 200 + 398 = 598 datagrams, in any order between servers; each is assigned by the port it
    // came from. Names and challenges are collected first and compared afterwards.
    for (std::size_t n = 0; n < 200 + 2 * 199; ++n) {
        auto d = client.Receive();
        ASSERT_TRUE(d) << n;
        const int server = farm.ServerAt(d->from_port);
        ASSERT_GE(server, 0);
        if (d->data[1] == 0x97) {
            ASSERT_EQ(d->data.size(), 42u);
            challenges[server] = U32At(d->data, 2);
        } else {
            for (const auto& e : ParseResults(d->data))
                names[server].push_back(e.name());
        }
    }
    ASSERT_EQ(challenges.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(challenges[i], 0x55AA0000u + static_cast<std::uint32_t>(i));
        if (i == 7) {
            // count() rather than names[i], which would insert an empty entry for the server.
            EXPECT_FALSE(names.count(i));
        } else {
            EXPECT_EQ(names[i],
                      (std::vector<std::string>{"The Matrix 1999.avi",
                                                "matrix only at " + std::to_string(i) + ".avi"}));
        }
    }
    // Must come before the marker below, which adds a record of its own.
    EXPECT_EQ(farm.Records().size(), 400u);
    EXPECT_TRUE(client.UntilMarker(farm.Port(0)).empty()) << "more datagrams than expected";
    EXPECT_EQ(farm.Count([](const UdpReceived& r) {
        return r.form == UdpForm::search_90 && r.taken() && r.results_sent == 2;
    }),
              199u);
    // Record 0 is the status request, record 1 the 0x90. With flags of 0 both needed bits are
    // missing, and the missing 0x0002 is the one reported.
    EXPECT_EQ(farm.Records(7)[1].refusal, UdpRefusal::needs_ext_getfiles);
}

TEST(FakeUdpServerFarm, WritesAServerMetNamingItsServers) {
    // Server 0 is given its UDP port, server 1 its TCP port: free ones, never fixed.
    std::vector<std::uint16_t> free;
    auto made = OnFreePorts<FakeUdpServerFarm>(2, [&](const std::vector<std::uint16_t>& p) {
        // Keeps the ports of the latest attempt, so that the checks below compare with those the
        // farm really bound.
        free = p;
        std::vector<UdpServerSetup> setups(2);
        setups[0].udp_port = p[0];
        setups[0].udp_flags = 0x0102;
        setups[1].tcp_port = static_cast<std::uint16_t>(p[1] - 4);
        setups[1].udp_flags = 0x0000;
        return std::make_unique<FakeUdpServerFarm>(setups);
    });
    ASSERT_TRUE(made);
    FakeUdpServerFarm& farm = *made;
    EXPECT_EQ(farm.TcpPort(0), free[0] - 4);
    EXPECT_EQ(farm.Port(1), free[1]);
    // Ports stand in the file lowest byte first, and they change from run to run, so the expected
    // bytes are put together from these two halves.
    const auto lo = [](std::uint16_t port) { return static_cast<std::uint8_t>(port & 0xFF); };
    const auto hi = [](std::uint16_t port) { return static_cast<std::uint8_t>(port >> 8); };
    const std::uint16_t tcp0 = farm.TcpPort(0);
    const std::uint16_t tcp1 = farm.TcpPort(1);
    // After the header byte and the four-byte server count, each server has its address, TCP port,
    // a tag count of 1 and the name tag: type 02, ID 01 and "udp " with the server's index added.
    const bytes plain = {0x0E, 0x02, 0x00, 0x00, 0x00,  // header, 2
                         0x7F, 0x00, 0x00, 0x01, lo(tcp0), hi(tcp0), 0x01, 0x00,     0x00,
                         0x00, 0x02, 0x01, 0x00, 0x01,     0x05,     0x00, 'u',      'd',
                         'p',  ' ',  '0',  0x7F, 0x00,     0x00,     0x01, lo(tcp1), hi(tcp1),
                         0x01, 0x00, 0x00, 0x00, 0x02,     0x01,     0x00, 0x01,     0x05,
                         0x00, 'u',  'd',  'p',  ' ',      '1'};
    EXPECT_EQ(hex(farm.ServerMet("udp ")), hex(plain));
    // With the second argument true each server has a second tag, 03 01 00 92, holding its UDP
    // flags as four bytes: 02 01 00 00 is 0x0102. Server 1 has flags of 0, and its tag is written
    // all the same.
    const bytes flagged = {0x0E,     0x02,     0x00,     0x00,     0x00, 0x7F, 0x00, 0x00, 0x01,
                           lo(tcp0), hi(tcp0), 0x02,     0x00,     0x00, 0x00, 0x02, 0x01, 0x00,
                           0x01,     0x05,     0x00,     'u',      'd',  'p',  ' ',  '0',  0x03,
                           0x01,     0x00,     0x92,     0x02,     0x01, 0x00, 0x00, 0x7F, 0x00,
                           0x00,     0x01,     lo(tcp1), hi(tcp1), 0x02, 0x00, 0x00, 0x00, 0x02,
                           0x01,     0x00,     0x01,     0x05,     0x00, 'u',  'd',  'p',  ' ',
                           '1',      0x03,     0x01,     0x00,     0x92, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(hex(farm.ServerMet("udp ", true)), hex(flagged));

    const auto path = std::filesystem::temp_directory_path() / "fake_udp_self_test.server.met";
    ASSERT_TRUE(farm.WriteServerMet(path.string(), "udp ", true));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(hex(written), hex(flagged));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quillon::testing
