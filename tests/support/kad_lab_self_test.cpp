// SPDX-License-Identifier: GPL-3.0-or-later
// The Kad lab against the real aMule daemons it starts: what a plain (unobfuscated) client gets
// from them on the wire. The Kad datagrams are built and read here by hand, with no help from
// the program's own Kad code, so the lab is checked independently of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kad_lab.hpp"
#include "md4_reference.hpp"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts one lab of four real daemons and checks what an ordinary UDP client gets from them. A
// test builds a request with Packet and sends it through KadClient, which receives, filters and
// unpacks the answers; Reader then takes them apart, and ReadContacts and ReadTag read the
// repeated records. The lab belongs to the test suite and not to a single test, so what one test
// causes, such as filled routing tables, is still there for the next. Three further tests check
// the hash, the word splitting and the refused set-ups without starting a daemon.
std::string Hex(const KadHash& h) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : h) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes two digits per byte, so "b1e6..." gives 0xb1 first, the order in which KadHash keeps an
// MD4. The text has to hold 32 hex digits.
KadHash FromHex(const std::string& hex) {
    KadHash h{};
    for (std::size_t i = 0; i < 16; ++i)
        h[i] = std::uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return h;
}

// --- A minimal Kad encoder: little-endian integers, 128-bit values as four uint32 with the most
// significant first.
class Packet {
  public:
    // The first byte is the mark of a plain Kad packet, so it is placed here and the opcode
    // constants leave it out. The other methods append and return the packet itself, which lets a
    // request be written as one chain in wire order.
    explicit Packet(std::uint8_t opcode) : m_bytes{0xE4, opcode} {}
    Packet& U8(std::uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    // Low byte first: 4662 is 0x1236 and goes out as 36 12.
    Packet& U16(std::uint16_t v) { return U8(std::uint8_t(v)).U8(std::uint8_t(v >> 8)); }
    Packet& U128(const KadHash& h) {
        for (int word = 0; word < 4; ++word)
            for (int i = 3; i >= 0; --i)
                U8(h[std::size_t(4 * word + i)]);
        return *this;
    }
    // Writes the bytes alone. Where the format wants a length, the caller puts it in front with
    // U16.
    Packet& Text(const std::string& s) {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

  private:
    Bytes m_bytes;
};

// --- A minimal reader; every read checks the length, and ok() turns false for good after an
// overrun.
class Reader {
  public:
    // Keeps a reference and no copy, so the data has to outlive the reader.
    explicit Reader(const Bytes& data, std::size_t position = 0)
        : m_data(data), m_position(position) {}
    bool ok() const { return m_ok; }
    // Shows that no bytes are left over. After an overrun the position stays where it was, so the
    // tests ask for ok() and AtEnd() together.
    bool AtEnd() const { return m_position == m_data.size(); }
    // Reads `size` bytes, 8 at most, low byte first: 21 4e gives 0x4e21, which is 20001. After an
    // overrun it returns 0 and moves no further, so callers may read a whole record and check ok()
    // once at the end.
    std::uint64_t Int(int size) {
        if (!Has(std::size_t(size)))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= std::uint64_t(m_data[m_position + std::size_t(i)]) << (8 * i);
        m_position += std::size_t(size);
        return v;
    }
    KadHash U128() {
        KadHash h{};
        if (!Has(16))
            return h;
        for (int word = 0; word < 4; ++word)
            for (int i = 3; i >= 0; --i)
                h[std::size_t(4 * word + i)] = m_data[m_position++];
        return h;
    }
    std::string Text(std::size_t size) {
        if (!Has(size))
            return {};
        std::string s(m_data.begin() + long(m_position), m_data.begin() + long(m_position + size));
        m_position += size;
        return s;
    }

  private:
    bool Has(std::size_t n) {
        // Compares with the bytes that are left instead of adding n to the position, so a huge
        // length from the wire cannot wrap round. Once m_ok is false it stays false, even for a
        // read that would fit.
        if (!m_ok || n > m_data.size() - m_position)
            m_ok = false;
        return m_ok;
    }
    const Bytes& m_data;
    std::size_t m_position;
    bool m_ok = true;
};

// Takes the value in host order, which is also what Reader::Int(4) returns for an address in a
// contact: bytes 04 03 02 01 give 0x01020304 and print as 1.2.3.4.
std::string Ip(std::uint32_t hostOrder) {
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 255) + "." +
           std::to_string((hostOrder >> 8) & 255) + "." + std::to_string(hostOrder & 255);
}

struct Contact {
    KadHash id{};
    std::string ip;
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    std::uint8_t version = 0;
};

std::vector<Contact> ReadContacts(Reader& in, std::size_t count) {
    std::vector<Contact> contacts;
    // The count comes from the wire, so the loop also stops at the first overrun. The contact
    // being read then is still added, with zeros for what was missing; callers check in.ok()
    // before they rely on the list.
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        Contact c;
        // One statement per field keeps the reads in wire order: id, address, UDP port, TCP port,
        // version, 25 bytes in all.
        c.id = in.U128();
        c.ip = Ip(std::uint32_t(in.Int(4)));
        c.udpPort = std::uint16_t(in.Int(2));
        c.tcpPort = std::uint16_t(in.Int(2));
        c.version = std::uint8_t(in.Int(1));
        contacts.push_back(c);
    }
    return contacts;
}

// One search result with the tags a keyword search shows.
struct Result {
    KadHash hash{};
    std::string name;
    std::uint64_t size = 0;
    std::uint8_t sizeType = 0;  // the tag type the size came in
    std::string type;
    std::uint64_t sources = 0;
    bool publishInfo = false;
};

// A tag of a Kad packet: type, u16 name length + name, value. Only the ids a search result
// carries are kept; other values are skipped by their type's size.
bool ReadTag(Reader& in, Result& r) {
    const auto type = std::uint8_t(in.Int(1));
    const auto nameLength = std::size_t(in.Int(2));
    const std::string name = in.Text(nameLength);
    // Names of other lengths get -1 and match none of the ids below. If the name itself was cut
    // off, name[0] of the empty string is a zero byte and the id becomes 0, which matches nothing
    // either.
    const int id = nameLength == 1 ? std::uint8_t(name[0]) : -1;
    std::uint64_t number = 0;
    std::string text;
    // Each case has to consume exactly its value, also when the value is not kept, or the next tag
    // would be read from the wrong place.
    switch (type) {
        case 0x02:
            text = in.Text(std::size_t(in.Int(2)));
            break;
        case 0x03:
            number = in.Int(4);
            break;
        case 0x08:
            number = in.Int(2);
            break;
        case 0x09:
            number = in.Int(1);
            break;
        case 0x0B:
            number = in.Int(8);
            break;
        case 0x04:
            in.Int(4);
            break;
        case 0x01:
            in.Text(16);
            break;
        case 0x0A:
            in.Text(std::size_t(in.Int(1)));
            break;
        case 0x07:
            in.Text(std::size_t(in.Int(4)));
            break;
        default:
            // These types carry a short text whose length is part of the type: 0x15 means 5 bytes,
            // enough for "Video", and 0x20 means 16. Other types have an unknown size, so reading
            // cannot go on and the result is false.
            if (type < 0x11 || type > 0x20)
                return false;
            text = in.Text(std::size_t(type - 0x10));
    }
    if (id == 0x01)
        r.name = text;
    else if (id == 0x02) {
        // The type is kept beside the value because KeywordSearchReturnsEveryFileAsWritten checks
        // in which width a size was sent.
        r.size = number;
        r.sizeType = type;
    } else if (id == 0x03)
        r.type = text;
    else if (id == 0x15)
        r.sources = number;
    else if (id == 0x33)
        r.publishInfo = true;
    return in.ok();
}

// --- A datagram as it came: first byte, opcode, and the payload (unpacked for E5).
struct Datagram {
    std::string from;
    std::uint8_t protocol = 0;
    std::uint8_t opcode = 0;
    Bytes payload;
    long elapsedMs = 0;  // since the last request this client sent
};

std::optional<Bytes> Inflate(const std::uint8_t* data, std::size_t size) {
    // The unpacked size is not known beforehand, so this is a fixed upper limit. uncompress
    // reports an error when the data needs more, and the result is then nullopt, the same as for
    // damaged data.
    constexpr std::size_t kMax = 256 * 1024;
    Bytes out(kMax);
    uLongf length = kMax;
    if (uncompress(out.data(), &length, data, uLong(size)) != Z_OK)
        return std::nullopt;
    // uncompress has put the real length here; the rest of the buffer is cut off so that AtEnd()
    // works.
    out.resize(length);
    return out;
}

// A plain Kad client on one source address. It opens its socket in the constructor and closes it
// in the destructor; tests check bound() before they send. Receive filters what comes in, and
// all() keeps a trace of what the filter dropped.
class KadClient {
  public:
    explicit KadClient(const std::string& address) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        // The port is left at 0, so the kernel picks a free one. getsockname reads it back,
        // because the PING test compares it with the port in the PONG.
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        if (m_bound && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~KadClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    std::uint16_t port() const { return m_port; }

    void Send(const std::string& address, std::uint16_t port, const Packet& packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        ::sendto(m_fd, packet.bytes().data(), packet.bytes().size(), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Each send restarts the clock, so after two requests in a row the times count from the
        // second.
        m_sent.start();
    }

    // The next datagram, or nullopt after `timeoutMs`. Every datagram that came is also kept in
    // all() as it was, first byte included.
    std::optional<Datagram> Receive(int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // The wait covers only what is left of timeoutMs, so datagrams that are dropped do not
            // prolong the call.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(timeoutMs - timer.elapsed())) <= 0)
                continue;
            // Larger than the largest UDP payload, so no datagram is cut short.
            std::uint8_t buffer[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            Datagram d;
            d.from = Ip(ntohl(from.sin_addr.s_addr)) + ":" + std::to_string(ntohs(from.sin_port));
            d.protocol = buffer[0];
            d.elapsedMs = long(m_sent.elapsed());
            m_all.push_back({buffer[0], n > 1 ? buffer[1] : std::uint8_t(0)});
            if (n < 2 || (d.protocol != 0xE4 && d.protocol != 0xE5))
                continue;  // obfuscated or not Kad: a plain client drops it
            d.opcode = buffer[1];
            if (d.protocol == 0xE4) {
                d.payload.assign(buffer + 2, buffer + n);
            } else {
                auto unpacked = Inflate(buffer + 2, std::size_t(n - 2));
                // A packed datagram that cannot be unpacked is passed over, and the wait goes on
                // for the next one.
                if (!unpacked)
                    continue;
                d.payload = std::move(*unpacked);
            }
            return d;
        }
        return std::nullopt;
    }

    // Datagrams until one with `opcode` comes; nullopt after `timeoutMs`.
    std::optional<Datagram> Await(std::uint8_t opcode, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // timeoutMs covers the whole search, not each datagram. Datagrams with another opcode
            // are used up here and a later Await will not find them; only their first two bytes
            // remain in all().
            auto d = Receive(int(timeoutMs - timer.elapsed()));
            if (d && d->opcode == opcode)
                return d;
        }
        return std::nullopt;
    }

    // First byte and second byte (the opcode when plain) of every datagram that came.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& all() const { return m_all; }

  private:
    int m_fd = -1;
    bool m_bound = false;
    std::uint16_t m_port = 0;
    QElapsedTimer m_sent;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> m_all;
};

// --- The files the lab serves. Hashes are written out in MD4 byte order.
const std::vector<LabFile> kFiles = {
    {"The Matrix 1999 DVDRip.avi", 733421568, FromHex("0123456789abcdef0123456789abcdef"), 12,
     "Video"},
    {"Matrix Reloaded 2003.mkv", 1468006400, FromHex("1111111122222222333333334444444a"), 5,
     "Video"},
    {"matrix_1999_soundtrack.mp3", 8388608, FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"), 3,
     "Audio"},
    {"Matrix Revolutions 2003 Remux.mkv", 21474836480ull,
     FromHex("fedcba9876543210fedcba9876543210"), 2, "Video"},
    {"Matrix Café notes.txt", 512, FromHex("00000000000000000000000000000001"), 1, "Doc"},
    {"Ubuntu 24.04 desktop amd64.iso", 6114656256ull, FromHex("5555aaaa5555aaaa5555aaaa5555aaaa"),
     40, ""},
};

constexpr std::uint8_t kBootstrapReq = 0x01, kBootstrapRes = 0x09, kHelloReq = 0x11,
                       kHelloRes = 0x19, kReq = 0x21, kRes = 0x29, kSearchKeyReq = 0x33,
                       kSearchRes = 0x3B, kPing = 0x60, kPong = 0x61;

// Runs its tests against a single lab, since starting daemons and filling their routing tables
// takes far longer than a question to them. Nodes 0 and 1 store the files under "matrix" and
// "ubuntu"; nodes 2 and 3 store none.
class KadLabTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        QElapsedTimer timer;
        timer.start();
        s_lab = new KadLab(s_dir->path(), kFiles, {"matrix", "ubuntu"});
        // The result is only kept here. SetUp checks it, so when the lab does not come up each
        // test fails with the lab's problem and logs.
        s_ready = s_lab->WaitReady(120000);
        s_readyMs = timer.elapsed();
        std::cout << "[ lab ] start to ready: " << s_readyMs << " ms" << std::endl;
    }
    static void TearDownTestSuite() {
        // The lab goes first: its destructor stops the daemons, which work in the folder that the
        // next line removes.
        delete s_lab;
        delete s_dir;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ready) << s_lab->Problem().toStdString() << s_lab->Log().toStdString();
    }
    // Every test sends from client addresses of its own, so aMule's per-address limits never
    // carry from one test into the next.
    static std::string ClientAddress() { return s_lab->ClientAddress(s_nextClient++); }

    static void SendTo(KadClient& client, int node, const Packet& packet) {
        client.Send(s_lab->NodeAddress(node), s_lab->NodeUdpPort(node), packet);
    }

    // The results a storing node sends for one SEARCH_KEY_REQ, with the first byte of every
    // datagram that carried them.
    struct Search {
        std::vector<Result> results;
        std::set<std::uint8_t> protocols;
        KadHash sender{}, key{};
        long firstMs = -1;
        bool parsed = true;
    };
    static Search Collect(KadClient& client, int waitMs) {
        Search s;
        // Ends when Await finds nothing more, so a search that got an answer takes about three
        // seconds longer than its last datagram. With no answer, results stay empty, firstMs stays
        // -1 and parsed stays true, so tests must look at the results as well.
        while (auto d = client.Await(kSearchRes, waitMs)) {
            s.protocols.insert(d->protocol);
            if (s.firstMs < 0)
                s.firstMs = d->elapsedMs;
            Reader in(d->payload);
            // The payload starts with the sender's id, the key and a u16 count. Each result is a
            // hash, a one-byte tag count and the tags.
            s.sender = in.U128();
            s.key = in.U128();
            const auto count = std::size_t(in.Int(2));
            for (std::size_t i = 0; i < count && in.ok(); ++i) {
                Result r;
                r.hash = in.U128();
                const auto tags = std::size_t(in.Int(1));
                for (std::size_t t = 0; t < tags && in.ok(); ++t)
                    s.parsed = ReadTag(in, r) && s.parsed;
                s.results.push_back(r);
            }
            // A datagram counts as understood only when its last result ends exactly at the end of
            // the payload.
            s.parsed = s.parsed && in.ok() && in.AtEnd();
            waitMs = 3000;  // further datagrams of the same answer come right after
        }
        return s;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline KadLab* s_lab = nullptr;
    static inline bool s_ready = false;
    static inline qint64 s_readyMs = 0;
    // Counts on through the whole suite. The tests here take ten addresses, three of them in
    // SearchExpressionKeepsOnlyMatchingFiles, and the lab has 20.
    static inline int s_nextClient = 0;
};

// The lab and the tests get their keys from the same ReferenceMd4, so a mistake in it would cancel
// out elsewhere. Fixed digests rule that out, among them the one for "matrix" that the other tests
// build on.
TEST(Md4ReferenceTest, Rfc1320VectorsAndAKeyword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {"matrix", "b1e6832c7b5a1326cb61268d4f6a9944"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Hex(ReferenceMd4(text)), digest) << '"' << text << '"';
}

// In the third case a, b, cd and kk are shorter than 3 bytes and vanish, while the words between
// other separators stay.
TEST(KadLabWordsTest, SplitsNamesAsAKeywordSearchDoes) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"The Matrix 1999 DVDRip.avi", {"the", "matrix", "1999", "dvdrip", "avi"}},
        {"matrix_1999_soundtrack.mp3", {"matrix", "1999", "soundtrack", "mp3"}},
        {"a.b-cd (xyz)[UVW]{kk}<qqq>!?:;\\/\"end\"", {"xyz", "uvw", "qqq", "end"}},
        {"", {}},
    };
    for (const auto& [name, words] : cases)
        EXPECT_EQ(KadLab::Words(name), words) << name;
}

// These problems are found before the network is touched, so the test needs neither root nor a
// private namespace.
TEST(KadLabSetUpTest, RefusesWhatItCannotServe) {
    QTemporaryDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"matrix", "ubuntu", "third"}, "more keywords than nodes"},
        {{"Matrix"}, "not a keyword"},
        {{"ab"}, "not a keyword"},
    };
    for (const auto& [keywords, problem] : cases) {
        KadLab lab(dir.path(), kFiles, keywords, 2);
        EXPECT_TRUE(lab.Problem().contains(QString::fromStdString(problem)))
            << lab.Problem().toStdString();
        // Returns at once, because a lab with a problem does not wait.
        EXPECT_FALSE(lab.WaitReady(1000));
    }
}

TEST_F(KadLabTest, TheStoringNodesIdsShareTheTopOfTheirKeywordsHash) {
    // MD4("matrix") = b1e6832c..., MD4("ubuntu") = its own.
    EXPECT_EQ(Hex(s_lab->NodeId(0)).substr(0, 8), "b1e6832c");
    EXPECT_EQ(Hex(s_lab->NodeId(1)).substr(0, 8), Hex(ReferenceMd4("ubuntu")).substr(0, 8));
    // The lower 96 bits differ, so the node is near the key without having it as its own id.
    EXPECT_NE(s_lab->NodeId(0), ReferenceMd4("matrix"));
    EXPECT_EQ(s_lab->StoringNode("matrix"), 0);
    EXPECT_EQ(s_lab->StoringNode("ubuntu"), 1);
    EXPECT_EQ(s_lab->StoringNode("nothing"), -1);
    EXPECT_EQ(s_lab->BootstrapEndpoint(), "100.64.1.1:20001");
    // One address and ten port numbers further for each node, in node order.
    EXPECT_EQ(s_lab->NodeEndpoints(),
              (std::vector<std::string>{"100.64.1.1:20001", "100.64.2.1:20011", "100.64.3.1:20021",
                                        "100.64.4.1:20031"}));
    EXPECT_EQ(s_lab->ClientAddress(0), "100.64.200.1");
    EXPECT_EQ(s_lab->ClientAddress(19), "100.64.200.20");
    EXPECT_EQ(s_lab->ClientAddress(20), "");
    // The encoder's order of a 128-bit value: four uint32, little-endian, most significant first.
    const Bytes key = Packet(0).U128(ReferenceMd4("matrix")).bytes();
    // Two bytes are passed over, the packet's first byte and its opcode. The next eight are two
    // words: b1e6832c becomes 2c 83 e6 b1, and 7b5a1326 becomes 26 13 5a 7b.
    EXPECT_EQ(Bytes(key.begin() + 2, key.begin() + 10),
              (Bytes{0x2c, 0x83, 0xe6, 0xb1, 0x26, 0x13, 0x5a, 0x7b}));
}

TEST_F(KadLabTest, BootstrapListsTheOtherNodes) {
    KadClient client(ClientAddress());
    ASSERT_TRUE(client.bound());
    SendTo(client, 0, Packet(kBootstrapReq));
    const auto answer = client.Await(kBootstrapRes);
    ASSERT_TRUE(answer.has_value()) << s_lab->Log().toStdString();
    std::cout << "[ lab ] BOOTSTRAP_RES in " << answer->elapsedMs << " ms, first byte " << std::hex
              << int(answer->protocol) << std::dec << ", " << answer->payload.size() << " bytes"
              << std::endl;
    EXPECT_EQ(answer->from, "100.64.1.1:20001");
    Reader in(answer->payload);
    EXPECT_EQ(in.U128(), s_lab->NodeId(0));
    EXPECT_EQ(in.Int(2), 20000u);  // its TCP port
    EXPECT_EQ(in.Int(1), 8u);      // Kad version
    // The count is a u16 here, but a single byte in KADEMLIA2_RES.
    const auto contacts = ReadContacts(in, std::size_t(in.Int(2)));
    EXPECT_TRUE(in.ok() && in.AtEnd());
    // Keyed by address, so the order of the answer does not matter and a repeated contact counts
    // once. Three entries that match the expected ones leave no room for the node itself.
    std::map<std::string, Contact> byIp;
    for (const Contact& c : contacts)
        byIp[c.ip] = c;
    const std::vector<std::tuple<std::string, std::uint16_t, std::uint16_t, int>> expected = {
        {"100.64.2.1", 20011, 20010, 1},
        {"100.64.3.1", 20021, 20020, 2},
        {"100.64.4.1", 20031, 20030, 3},
    };
    ASSERT_EQ(byIp.size(), 3u);
    for (const auto& [ip, udp, tcp, node] : expected) {
        ASSERT_EQ(byIp.count(ip), 1u) << ip;
        EXPECT_EQ(byIp[ip].udpPort, udp) << ip;
        EXPECT_EQ(byIp[ip].tcpPort, tcp) << ip;
        EXPECT_EQ(byIp[ip].version, 8) << ip;
        EXPECT_EQ(byIp[ip].id, s_lab->NodeId(node)) << ip;
    }
}

TEST_F(KadLabTest, FindValueRequestLeadsToTheStoringNode) {
    // A node lists only contacts that answered it since it started, one more about every
    // minute; until then its KADEMLIA2_RES carries no contacts.
    QElapsedTimer routing;
    routing.start();
    // Up to five minutes. Without this wait the answers below could come without contacts although
    // the node works.
    ASSERT_TRUE(s_lab->WaitRouting(3, 300000))
        << s_lab->Problem().toStdString() << s_lab->Log().toStdString();
    std::cout << "[ lab ] every node lists the 3 others after another " << routing.elapsed()
              << " ms" << std::endl;
    KadClient client(ClientAddress());
    ASSERT_TRUE(client.bound());
    const KadHash key = ReferenceMd4("matrix");
    // A request that names another id than the receiver's gets nothing; the PING after it shows
    // that the node still answers this client.
    SendTo(client, 2, Packet(kReq).U8(0x02).U128(key).U128(s_lab->NodeId(3)));
    SendTo(client, 2, Packet(kPing));
    // Receive and not Await: an answer to the first request would arrive before the PONG and fail
    // the opcode check, where Await would skip it.
    const auto first = client.Receive(10000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->opcode, kPong);

    SendTo(client, 2, Packet(kReq).U8(0x02).U128(key).U128(s_lab->NodeId(2)));
    const auto answer = client.Await(kRes);
    ASSERT_TRUE(answer.has_value()) << s_lab->Log().toStdString();
    std::cout << "[ lab ] KADEMLIA2_RES in " << answer->elapsedMs << " ms, first byte " << std::hex
              << int(answer->protocol) << std::dec << std::endl;
    Reader in(answer->payload);
    EXPECT_EQ(in.U128(), key);
    const auto contacts = ReadContacts(in, std::size_t(in.Int(1)));
    EXPECT_TRUE(in.ok() && in.AtEnd());
    std::set<std::string> ips;
    for (const Contact& c : contacts)
        ips.insert(c.ip + ":" + std::to_string(c.udpPort));
    std::string listed;
    for (const std::string& ip : ips)
        listed += " " + ip;
    // Node 2 knows three others and is asked for two. Node 0 has to be one of them, because its id
    // shares the top 32 bits with the key.
    EXPECT_EQ(contacts.size(), 2u) << listed;  // type 0x02 asks for two
    EXPECT_EQ(ips.count("100.64.1.1:20001"), 1u) << "the storing node is not among:" << listed;
    EXPECT_EQ(ips.count("100.64.3.1:20021"), 0u) << "a node never lists itself";
}

TEST_F(KadLabTest, PingIsAnsweredPlainAndHelloOnlyObfuscated) {
    KadClient client(ClientAddress());
    ASSERT_TRUE(client.bound());
    SendTo(client, 3, Packet(kPing));
    const auto pong = client.Await(kPong);
    ASSERT_TRUE(pong.has_value());
    std::cout << "[ lab ] PONG in " << pong->elapsedMs << " ms" << std::endl;
    EXPECT_EQ(pong->protocol, 0xE4);
    Reader pongIn(pong->payload);
    // Client and node are in the same network namespace with nothing between them that changes
    // ports, so the two numbers must be equal.
    EXPECT_EQ(pongIn.Int(2), client.port()) << "PONG carries the UDP port the node saw";
    EXPECT_TRUE(pongIn.ok() && pongIn.AtEnd());

    // HELLO_REQ: the sender's id, TCP port, Kad version, no tags. The node knows the sender's
    // id from it, and answers obfuscated with that id as the key: a plain client cannot read
    // the HELLO_RES. The node may also ask plainly for a firewall check (0x53) and PING.
    KadClient hello(ClientAddress());
    SendTo(
        hello, 3,
        Packet(kHelloReq).U128(FromHex("0f0e0d0c0b0a09080706050403020100")).U16(4662).U8(8).U8(0));
    // Reads until nothing usable has come for 3 s. The datagrams themselves are dropped here;
    // their first bytes are looked at below.
    while (hello.Receive(3000)) {
    }
    // The PONG after it shows that anything the node had sent in between came first.
    SendTo(hello, 3, Packet(kPing));
    ASSERT_TRUE(hello.Await(kPong).has_value());
    std::string seen;
    bool obfuscated = false, plainHelloRes = false;
    for (const auto& [first, second] : hello.all()) {
        char text[16];
        std::snprintf(text, sizeof text, " %02x %02x", first, second);
        seen += text;
        // The second byte is an opcode only after a plain first byte, which is why kHelloRes is
        // compared in the other branch alone.
        if (first != 0xE4 && first != 0xE5)
            obfuscated = true;
        else if (second == kHelloRes)
            plainHelloRes = true;
    }
    std::cout << "[ lab ] after HELLO_REQ came (first two bytes):" << seen << std::endl;
    EXPECT_TRUE(obfuscated) << seen;
    EXPECT_FALSE(plainHelloRes) << seen;
}

TEST_F(KadLabTest, KeywordSearchReturnsEveryFileAsWritten) {
    KadClient client(ClientAddress());
    ASSERT_TRUE(client.bound());
    const KadHash key = ReferenceMd4("matrix");
    // The u16 after the key is the start position; 0 asks from the beginning, with no further
    // condition on the names.
    SendTo(client, 0, Packet(kSearchKeyReq).U128(key).U16(0));
    const Search s = Collect(client, 10000);
    std::cout << "[ lab ] SEARCH_RES (all) first after " << s.firstMs << " ms, first bytes";
    for (const std::uint8_t p : s.protocols)
        std::cout << " " << std::hex << int(p) << std::dec;
    std::cout << ", " << s.results.size() << " results" << std::endl;
    ASSERT_FALSE(s.results.empty()) << s_lab->Log().toStdString();
    EXPECT_TRUE(s.parsed);
    EXPECT_EQ(s.sender, s_lab->NodeId(0));
    EXPECT_EQ(s.key, key);
    // Over 200 bytes: aMule packs the answer.
    EXPECT_EQ(s.protocols, (std::set<std::uint8_t>{0xE5}));
    for (const auto& [first, second] : client.all())
        EXPECT_TRUE(first == 0xE4 || first == 0xE5) << int(first) << " " << int(second);

    // sizeType is the width used on the wire, not the one in key_index.dat: the lab writes 512 as
    // a four-byte tag (0x03), and the node sends it in two bytes (0x08). The 20 GiB file needs
    // eight (0x0B).
    struct Expected {
        std::string hash, name;
        std::uint64_t size;
        std::uint8_t sizeType;
        std::string type;
        std::uint64_t sources;
    };
    const std::vector<Expected> expected = {
        {"0123456789abcdef0123456789abcdef", "The Matrix 1999 DVDRip.avi", 733421568, 0x03, "Video",
         12},
        {"1111111122222222333333334444444a", "Matrix Reloaded 2003.mkv", 1468006400, 0x03, "Video",
         5},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "matrix_1999_soundtrack.mp3", 8388608, 0x03, "Audio",
         3},
        {"fedcba9876543210fedcba9876543210", "Matrix Revolutions 2003 Remux.mkv", 21474836480ull,
         0x0B, "Video", 2},
        {"00000000000000000000000000000001", "Matrix Caf\xC3\xA9 notes.txt", 512, 0x08, "Doc", 1},
    };
    // Five of the six files have "matrix" in their name; the Ubuntu image must not turn up.
    ASSERT_EQ(s.results.size(), expected.size());
    for (const Expected& e : expected) {
        // Looked up by hash, because the order of the results is not part of what is checked.
        const auto r = std::find_if(s.results.begin(), s.results.end(),
                                    [&](const Result& x) { return Hex(x.hash) == e.hash; });
        ASSERT_NE(r, s.results.end()) << e.hash;
        EXPECT_EQ(r->name, e.name) << e.hash;
        EXPECT_EQ(r->size, e.size) << e.hash;
        EXPECT_EQ(int(r->sizeType), int(e.sizeType)) << e.hash;
        EXPECT_EQ(r->type, e.type) << e.hash;
        EXPECT_EQ(r->sources, e.sources) << e.hash;
    }
}

TEST_F(KadLabTest, SearchExpressionKeepsOnlyMatchingFiles) {
    // Second word "1999" as `01 <u16 length> word` with 0x8000 set in the start position.
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"1999", {"The Matrix 1999 DVDRip.avi", "matrix_1999_soundtrack.mp3"}},
        {"2003", {"Matrix Reloaded 2003.mkv", "Matrix Revolutions 2003 Remux.mkv"}},
        {"notes", {"Matrix Caf\xC3\xA9 notes.txt"}},
    };
    for (const auto& [word, names] : cases) {
        // Each word is asked from a fresh address, so the three searches do not add up to one
        // client's limit, and a late datagram of one cannot count for the next.
        KadClient client(ClientAddress());
        ASSERT_TRUE(client.bound());
        SendTo(client, 0,
               Packet(kSearchKeyReq)
                   .U128(ReferenceMd4("matrix"))
                   .U16(0x8000)
                   .U8(0x01)
                   .U16(std::uint16_t(word.size()))
                   .Text(word));
        const Search s = Collect(client, 10000);
        std::cout << "[ lab ] SEARCH_RES (\"" << word << "\") after " << s.firstMs << " ms"
                  << std::endl;
        EXPECT_TRUE(s.parsed) << word;
        // Compared as a set, so the order does not matter, and a file missing or too many still
        // shows.
        std::set<std::string> got;
        for (const Result& r : s.results)
            got.insert(r.name);
        EXPECT_EQ(got, names) << word;
    }
}

TEST_F(KadLabTest, EachKeywordHasItsStoringNodeAndAnUnknownKeyGetsNothing) {
    KadClient client(ClientAddress());
    ASSERT_TRUE(client.bound());
    SendTo(client, 1, Packet(kSearchKeyReq).U128(ReferenceMd4("ubuntu")).U16(0));
    const Search s = Collect(client, 10000);
    // ASSERT and not EXPECT, since the lines below use results[0].
    ASSERT_EQ(s.results.size(), 1u) << s_lab->Log().toStdString();
    EXPECT_EQ(s.results[0].name, "Ubuntu 24.04 desktop amd64.iso");
    EXPECT_EQ(s.results[0].size, 6114656256ull);
    // The lab writes no type tag for this file, so the field keeps its empty default.
    EXPECT_EQ(s.results[0].type, "");
    EXPECT_EQ(s.sender, s_lab->NodeId(1));

    // A key nobody stores: no answer at all; the PONG after it shows the node heard the client.
    KadClient other(ClientAddress());
    SendTo(other, 0, Packet(kSearchKeyReq).U128(ReferenceMd4("nothing")).U16(0));
    SendTo(other, 0, Packet(kPing));
    // The first datagram has to be the PONG; an answer to the search would have come ahead of it.
    const auto next = other.Receive(10000);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->opcode, kPong);
    // Three more seconds of silence rule out an answer that was only slower than the PONG.
    const auto late = other.Receive(3000);
    EXPECT_FALSE(late.has_value()) << "opcode " << int(late ? late->opcode : 0);
}

}  // namespace
}  // namespace quillon::testing

int main(int argc, char** argv) {
    // Created first and on the main thread, since the lab uses Qt's process classes. The tests run
    // on this thread as well, so the daemons live as long as the test program does.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
