// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_packet.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ed2k/tag.hpp"

// The largest block allocated while a probe watches: how a test sees that a forged count is
// refused before memory is reserved for it.
namespace {
// Stays off except during one parse, so that allocations by the test framework and by the building
// of test data are not counted. Both variables are atomic because operator new can be called from
// any thread.
std::atomic<bool> g_watch_allocations{false};
// The high-water mark in bytes, not a sum. It has to be reset before each measurement.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// Replaces the global operator new for the whole test program, so allocations by standard
// containers inside the parser pass through here. Memory taken directly with malloc is not seen by
// the probe.
void* operator new(std::size_t n) {
    if (g_watch_allocations.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest_allocation.load();
        // A failed exchange reloads seen with the current value, so the loop ends either when n
        // has been stored or when another thread has recorded something at least as large.
        while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, but operator new has to return a usable pointer even for zero
    // bytes, so one byte is requested instead.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    // This form of operator new may not return null, as callers do not check for it, so failure
    // has to be an exception.
    throw std::bad_alloc();
}
// GCC takes the free() below for a mismatch with the operator new above it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form when it knows the size of the object. It is replaced as
// well, so that memory taken with malloc goes back through free whichever form is chosen.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace ed2k::kad {
namespace {

using bytes = std::vector<std::uint8_t>;

// Joins the parts in order and adds nothing between them, so counts and lengths have to be written
// out by the caller. That lets a test state a count that does not match what follows.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// compressBound gives the worst-case size for the buffer. compress then overwrites size with the
// length really used, and the resize cuts off the unused tail, which would otherwise travel as
// extra bytes after the stream.
bytes zlib(const bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    bytes out(size);
    compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()));
    out.resize(size);
    return out;
}

// Adds neither a length nor a terminating zero. The caller writes the length before it or encodes
// it in the tag type.
bytes text(std::string_view s) {
    return bytes(s.begin(), s.end());
}

// The largest single allocation made by one parse.
std::size_t largest_allocation_of_parse(const bytes& datagram) {
    // The mark is cleared before the watch is switched on, otherwise a larger block from an
    // earlier parse would be reported again.
    g_largest_allocation = 0;
    g_watch_allocations = true;
    // Only the bool is kept, so the parsed result is already destroyed when the watch ends. The
    // expectation comes after the switch-off because the test framework may allocate too.
    const bool parsed = parse_datagram(datagram).has_value();
    g_watch_allocations = false;
    EXPECT_FALSE(parsed);
    return g_largest_allocation;
}

// MD4("matrix") and the same 128 bits as they travel.
const char* const kMatrixHex = "B1E6832C7B5A1326CB61268D4F6A9944";
// Each group of four bytes is reversed while the groups keep their order: B1E6832C travels as 2C
// 83 E6 B1.
const bytes kMatrixWire = {0x2C, 0x83, 0xE6, 0xB1, 0x26, 0x13, 0x5A, 0x7B,
                           0x8D, 0x26, 0x61, 0xCB, 0x44, 0x99, 0x6A, 0x4F};
// 00112233445566778899AABBCCDDEEFF as it travels.
const char* const kNodeHex = "00112233445566778899AABBCCDDEEFF";
const bytes kNodeWire = {0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44,
                         0xBB, 0xAA, 0x99, 0x88, 0xFF, 0xEE, 0xDD, 0xCC};

// Contact 0102...10 at 100.64.1.1, UDP 4672, TCP 4662, version 8.
const bytes kContact1 = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B,
                         0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D,  // id
                         0x01, 0x01, 0x40, 0x64,              // 100.64.1.1
                         0x40, 0x12,                          // UDP 4672
                         0x36, 0x12,                          // TCP 4662
                         0x08};
// Contact A0A1...AF at 1.2.3.4, UDP 4661, TCP 0, version 9.
const bytes kContact2 = {0xA3, 0xA2, 0xA1, 0xA0, 0xA7, 0xA6, 0xA5, 0xA4, 0xAB, 0xAA,
                         0xA9, 0xA8, 0xAF, 0xAE, 0xAD, 0xAC,  // id
                         0x04, 0x03, 0x02, 0x01,              // 1.2.3.4
                         0x35, 0x12,                          // UDP 4661
                         0x00, 0x00,                          // TCP 0
                         0x09};

void expect_contact1(const contact& c) {
    EXPECT_EQ(c.id.toString(), "0102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(c.ip, 0x64400101u);
    EXPECT_EQ(c.udp_port, 4672);
    EXPECT_EQ(c.tcp_port, 4662);
    EXPECT_EQ(c.version, 8);
}
// A TCP port of 0 does not make the contact invalid; it is kept and reported as 0.
void expect_contact2(const contact& c) {
    EXPECT_EQ(c.id.toString(), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(c.ip, 0x01020304u);
    EXPECT_EQ(c.udp_port, 4661);
    EXPECT_EQ(c.tcp_port, 0);
    EXPECT_EQ(c.version, 9);
}

// The constants from here on are put together at start-up from those above. Initialization within
// one source file follows the order of definition, so a piece has to stay above the datagram that
// uses it. After the sender id come the TCP port, the version and a two-byte contact count, 02 00.
const bytes kBootstrapRes = cat({{0xE4, 0x09}, kNodeWire, {0x36, 0x12, 0x08, 0x02, 0x00},
                                 kContact1, kContact2});
// The contact count is a single byte here, unlike the two bytes in the bootstrap answer, which
// gives 2 + 16 + 1 + 2 * 25 = 69 bytes in all.
const bytes kKademlia2Res = cat({{0xE4, 0x29}, kMatrixWire, {0x02}, kContact1, kContact2});
const bytes kKademlia2ResEmpty = cat({{0xE4, 0x29}, kMatrixWire, {0x00}});
// A tag is its type, a two-byte name length, the name and the value, so 09 01 00 F5 04 is a
// one-byte number 4 under the one-byte name F5.
const bytes kHelloRes = cat({{0xE4, 0x19}, kNodeWire,
                             {0x36, 0x12,                          // TCP 4662
                              0x08,                                // version 8
                              0x02,                                // 2 tags
                              0x09, 0x01, 0x00, 0xF5, 0x04,        // u8 options
                              0x08, 0x01, 0x00, 0xFC, 0x40, 0x12}});  // u16 port
const bytes kPong = {0xE4, 0x61, 0x40, 0x12};
// After the two header bytes come the sender, the key and a two-byte result count. Each result is
// an id, a one-byte tag count and the tags. Types from 0x11 to 0x20 carry a string length in the
// type itself: 0x15 - 0x10 = 5 for "Video", 0x20 - 0x10 = 16 for the longest. A tag count has to
// be changed together with the tags below it.
const bytes kSearchRes = cat({
    {0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x02, 0x00},
    // A result as aMule stores them: the file hash is the MD4 of "matrix", sent in wire order.
    kMatrixWire, {0x05},
    cat({{0x02, 0x01, 0x00, 0x01, 0x0E, 0x00}, text("The Matrix.avi")}),  // name
    {0x08, 0x01, 0x00, 0x02, 0x00, 0x02},                                // size, u16 512
    cat({{0x15, 0x01, 0x00, 0x03}, text("Video")}),                      // type, 5-byte string
    {0x03, 0x01, 0x00, 0x15, 0x07, 0x00, 0x00, 0x00},                    // 7 sources
    {0x03, 0x01, 0x00, 0x33, 0x64, 0x00, 0x02, 0x03},                    // publish info
    // A result with every other value type.
    {0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E, 0x0D,
     0x0C},
    {0x09},
    {0x0B, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00},  // u64 20 GiB
    {0x09, 0x01, 0x00, 0xF7, 0x03},                                        // u8
    {0x04, 0x01, 0x00, 0xD3, 0x00, 0x00, 0x80, 0x3F},                      // float 1.0
    cat({{0x01, 0x01, 0x00, 0x27}, bytes(16, 0x11)}),                      // hash
    {0x07, 0x01, 0x00, 0xD5, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},        // u32-length blob
    {0x0A, 0x01, 0x00, 0xD6, 0x02, 'x', 'y'},                              // u8-length blob
    cat({{0x20, 0x01, 0x00, 0xD2}, text("0123456789abcdef")}),             // 16-byte string
    cat({{0x03, 0x07, 0x00}, text("bitrate"), {0x80, 0x00, 0x00, 0x00}}),  // string name
    {0x11, 0x01, 0x00, 0x04, 'x'},                                         // 1-byte string
});
const bytes kSearchResEmpty = cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x00, 0x00}});

TEST(KadIds, TravelAsFourLittleEndianWordsMostSignificantFirst) {
    byte_writer out;
    write_kad_id(out, md4_hash::fromString(kMatrixHex));
    EXPECT_EQ(out.data(), kMatrixWire);
    byte_reader in(kMatrixWire);
    EXPECT_EQ(read_kad_id(in).toString(), kMatrixHex);
    // An empty reader shows that exactly the 16 id bytes were consumed.
    EXPECT_TRUE(in.empty());

    // The distance is the XOR of the two ids in their printed order, not in wire order: 00112233 ^
    // B1E6832C = B1F7A11F for the first word.
    EXPECT_EQ(kad_distance(md4_hash::fromString(kNodeHex), md4_hash::fromString(kMatrixHex))
                  .toString(),
              "B1F7A11F3F0F755143F88C3683B777BB");
    EXPECT_TRUE(kad_distance(md4_hash::fromString(kMatrixHex), md4_hash::fromString(kMatrixHex))
                    .is_zero());
}

// The size is 16 bytes of id, 4 of address, 2 for each port and 1 of version. Reading and writing
// back has to reproduce the same bytes, so both directions are tied to one layout.
TEST(KadContacts, AreTwentyFiveBytes) {
    byte_reader in(kContact1);
    const contact c = read_contact(in);
    EXPECT_TRUE(in.empty());
    expect_contact1(c);
    byte_writer out;
    write_contact(out, c);
    EXPECT_EQ(out.data(), kContact1);
}

TEST(KadRequests, AreWrittenAsNodesExpectThem) {
    const md4_hash matrix = md4_hash::fromString(kMatrixHex);
    const md4_hash node = md4_hash::fromString(kNodeHex);
    const bytes expression = {0x01, 0x04, 0x00, '1', '9', '9', '9'};
    struct request_case {
        const char* name;
        bytes made;
        bytes expected;
    };
    // The two lookup rows swap target and node as well as the lookup type, so a mix-up of the two
    // ids would show. In a key search the two bytes after the key are 00 00 without an expression
    // and 00 80, little-endian 0x8000, when one follows; the expression itself has no length in
    // front. The hello request ends with a tag count of zero.
    const request_case cases[] = {
        {"bootstrap", make_bootstrap_req(), {0xE4, 0x01}},
        {"ping", make_ping(), {0xE4, 0x60}},
        // The target, then the id of the node asked.
        {"find_value", make_kademlia2_req(KADEMLIA_FIND_VALUE, matrix, node),
         cat({{0xE4, 0x21, 0x02}, kMatrixWire, kNodeWire})},
        {"find_node", make_kademlia2_req(KADEMLIA_FIND_NODE, node, matrix),
         cat({{0xE4, 0x21, 0x0B}, kNodeWire, kMatrixWire})},
        {"search_key_alone", make_search_key_req(matrix, {}),
         cat({{0xE4, 0x33}, kMatrixWire, {0x00, 0x00}})},
        {"search_key_with_expression", make_search_key_req(matrix, expression),
         cat({{0xE4, 0x33}, kMatrixWire, {0x00, 0x80}, expression})},
        {"hello", make_hello_req(node, 4662),
         cat({{0xE4, 0x11}, kNodeWire, {0x36, 0x12, 0x08, 0x00}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.made, c.expected) << c.name;
    }
}

TEST(KadAnswers, BootstrapResCarriesTheSenderAndItsContacts) {
    const auto m = parse_datagram(kBootstrapRes);
    // The assertion checks both that something was parsed and which alternative it holds. It
    // leaves the test on failure, because std::get on another alternative would throw.
    ASSERT_TRUE(m && std::holds_alternative<bootstrap_res>(*m));
    const auto& r = std::get<bootstrap_res>(*m);
    EXPECT_EQ(r.sender.toString(), kNodeHex);
    EXPECT_EQ(r.tcp_port, 4662);
    EXPECT_EQ(r.version, 8);
    // The size is asserted, not merely expected, since the lines below index into the vector.
    ASSERT_EQ(r.contacts.size(), 2u);
    expect_contact1(r.contacts[0]);
    expect_contact2(r.contacts[1]);
}

TEST(KadAnswers, Kademlia2ResCarriesTheTargetAndContacts) {
    const auto m = parse_datagram(kKademlia2Res);
    ASSERT_TRUE(m && std::holds_alternative<kademlia2_res>(*m));
    const auto& r = std::get<kademlia2_res>(*m);
    EXPECT_EQ(r.target.toString(), kMatrixHex);
    ASSERT_EQ(r.contacts.size(), 2u);
    expect_contact1(r.contacts[0]);
    expect_contact2(r.contacts[1]);

    // An answer without contacts is valid and yields an empty list, which callers can tell from a
    // dropped datagram by the optional having a value.
    const auto empty = parse_datagram(kKademlia2ResEmpty);
    ASSERT_TRUE(empty && std::holds_alternative<kademlia2_res>(*empty));
    EXPECT_TRUE(std::get<kademlia2_res>(*empty).contacts.empty());
}

TEST(KadAnswers, HelloResAndPong) {
    const auto hello = parse_datagram(kHelloRes);
    ASSERT_TRUE(hello && std::holds_alternative<hello_res>(*hello));
    EXPECT_EQ(std::get<hello_res>(*hello).sender.toString(), kNodeHex);
    EXPECT_EQ(std::get<hello_res>(*hello).tcp_port, 4662);
    EXPECT_EQ(std::get<hello_res>(*hello).version, 8);

    const auto p = parse_datagram(kPong);
    ASSERT_TRUE(p && std::holds_alternative<pong>(*p));
    EXPECT_EQ(std::get<pong>(*p).udp_port, 4672);
}

// The two results together cover the tag types: the first uses the tags of an ordinary file, the
// second the remaining value types and a tag with a string name.
TEST(KadAnswers, SearchResResultsHaveMd4OrderHashesAndTheirTags) {
    const auto m = parse_datagram(kSearchRes);
    ASSERT_TRUE(m && std::holds_alternative<search_res>(*m));
    const auto& r = std::get<search_res>(*m);
    EXPECT_EQ(r.sender.toString(), kNodeHex);
    EXPECT_EQ(r.key.toString(), kMatrixHex);
    ASSERT_EQ(r.results.size(), 2u);

    const shared_file_entry& first = r.results[0];
    EXPECT_EQ(first.m_hFile.toString(), kMatrixHex);  // ready for an ed2k:// link
    // The result carries no address, so the entry's network point keeps its default value.
    EXPECT_EQ(first.m_network_point, net_identifier{});
    EXPECT_EQ(first.m_list.size(), 5u);
    EXPECT_EQ(first.m_list.getStringTagByNameId(FT_FILENAME), "The Matrix.avi");
    // The size was sent as a two-byte number here and as an eight-byte one in the second result;
    // the same getter reads both.
    EXPECT_EQ(first.m_list.getIntTagByNameId(FT_FILESIZE), 512u);
    EXPECT_EQ(first.m_list.getStringTagByNameId(FT_FILETYPE), "Video");
    EXPECT_EQ(first.m_list.getIntTagByNameId(FT_SOURCES), 7u);
    EXPECT_EQ(first.m_list.getIntTagByNameId(0x33), 0x03020064u);

    const shared_file_entry& second = r.results[1];
    EXPECT_EQ(second.m_hFile.toString(), "000102030405060708090A0B0C0D0E0F");
    // The u8-length blob is checked and stepped over; the other eight are kept.
    ASSERT_EQ(second.m_list.size(), 8u);
    // The low four bytes are zero and the high word is 5, so the value is 5 * 2^32 = 21474836480
    // and would be lost in 32 bits.
    EXPECT_EQ(second.m_list.getIntTagByNameId(FT_FILESIZE), 21474836480u);
    EXPECT_EQ(second.m_list.getIntTagByNameId(0xF7), 3u);
    // The pointer is asserted first because the next line dereferences it; a tag that was not kept
    // is reported as null.
    ASSERT_NE(second.m_list.getTagByNameId(FT_MEDIA_LENGTH), nullptr);
    EXPECT_EQ(second.m_list.getTagByNameId(FT_MEDIA_LENGTH)->asFloat(), 1.0f);
    ASSERT_NE(second.m_list.getTagByNameId(0x27), nullptr);
    EXPECT_EQ(second.m_list.getTagByNameId(0x27)->asHash().toString(),
              "11111111111111111111111111111111");
    ASSERT_NE(second.m_list.getTagByNameId(FT_MEDIA_CODEC), nullptr);
    EXPECT_EQ(second.m_list.getTagByNameId(FT_MEDIA_CODEC)->asBlob(), text("abc"));
    // The lookup finds nothing for the tag that was stepped over. The tags after it are still read
    // correctly, so its two value bytes were skipped by the length it states.
    EXPECT_EQ(second.m_list.getTagByNameId(0xD6), nullptr);
    EXPECT_EQ(second.m_list.getStringTagByNameId(0xD2), "0123456789abcdef");
    // This tag has a seven-byte name in place of a one-byte id, so it is found by string.
    ASSERT_NE(second.m_list.getTagByName("bitrate"), nullptr);
    EXPECT_EQ(second.m_list.getTagByName("bitrate")->asInt(), 128u);
    EXPECT_EQ(second.m_list.getStringTagByNameId(FT_FILEFORMAT), "x");

    const auto empty = parse_datagram(kSearchResEmpty);
    ASSERT_TRUE(empty && std::holds_alternative<search_res>(*empty));
    EXPECT_TRUE(std::get<search_res>(*empty).results.empty());
}

TEST(KadAnswers, EveryTruncationAndEveryExtraByteIsDropped) {
    // Pointers avoid copying the datagrams. Every kind of answer has at least one row, and the
    // answers with a list also have an empty one where the count is the last field.
    const std::pair<const char*, const bytes*> cases[] = {
        {"bootstrap_res", &kBootstrapRes},   {"kademlia2_res", &kKademlia2Res},
        {"kademlia2_res_empty", &kKademlia2ResEmpty}, {"hello_res", &kHelloRes},
        {"pong", &kPong},                    {"search_res", &kSearchRes},
        {"search_res_empty", &kSearchResEmpty},
    };
    for (const auto& [name, datagram] : cases) {
        // The whole datagram has to parse first, otherwise the refusals below would prove nothing
        // about the cuts.
        ASSERT_TRUE(parse_datagram(*datagram).has_value()) << name << " whole";
        for (std::size_t length = 0; length < datagram->size(); ++length) {
            // The span is shortened over the same buffer, so the missing bytes still lie behind
            // it. A parser reading past the end would find them and accept the datagram, which
            // fails the expectation.
            EXPECT_FALSE(parse_datagram(std::span(datagram->data(), length)).has_value())
                << name << " cut to " << length << " bytes";
        }
        bytes longer = *datagram;
        // One zero byte is enough to break the rule that a parse has to use up the datagram
        // exactly.
        longer.push_back(0x00);
        EXPECT_FALSE(parse_datagram(longer).has_value()) << name << " with a byte more";
    }
}

TEST(KadAnswers, CountsTheBytesCannotHoldAreRefusedBeforeAnythingIsReserved) {
    struct count_case {
        const char* name;
        bytes datagram;
    };
    // Too high a count claims data that is not there: FFFF contacts would need 65535 * 25 =
    // 1638375 bytes where 50 follow. Too low a count is refused for the opposite reason, as one
    // whole contact or result is left over at the end.
    const count_case cases[] = {
        {"bootstrap_one_contact_short",
         cat({{0xE4, 0x09}, kNodeWire, {0x36, 0x12, 0x08, 0x03, 0x00}, kContact1, kContact2})},
        {"bootstrap_count_ffff",
         cat({{0xE4, 0x09}, kNodeWire, {0x36, 0x12, 0x08, 0xFF, 0xFF}, kContact1, kContact2})},
        {"bootstrap_count_one_less",
         cat({{0xE4, 0x09}, kNodeWire, {0x36, 0x12, 0x08, 0x01, 0x00}, kContact1, kContact2})},
        {"res_one_contact_short", cat({{0xE4, 0x29}, kMatrixWire, {0x03}, kContact1, kContact2})},
        {"res_count_ff", cat({{0xE4, 0x29}, kMatrixWire, {0xFF}, kContact1, kContact2})},
        {"res_count_one_less", cat({{0xE4, 0x29}, kMatrixWire, {0x01}, kContact1, kContact2})},
        {"search_count_ffff_nothing_after",
         cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0xFF, 0xFF}})},
        {"search_count_ffff_one_result",
         cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0xFF, 0xFF}, kMatrixWire, {0x00}})},
        {"search_count_one_more",
         cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x02, 0x00}, kMatrixWire, {0x00}})},
        {"search_count_one_less",
         cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x01, 0x00}, kMatrixWire, {0x00},
              kMatrixWire, {0x00}})},
        {"search_tag_count_ff",
         cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x01, 0x00}, kMatrixWire,
              {0xFF, 0x09, 0x01, 0x00, 0xF7, 0x03}})},
        {"hello_tag_count_ff", cat({{0xE4, 0x19}, kNodeWire, {0x36, 0x12, 0x08, 0xFF}})},
    };
    for (const auto& c : cases) {
        // Nothing the size of even a few contacts or results is allocated for them.
        EXPECT_LT(largest_allocation_of_parse(c.datagram), 512u) << c.name;
    }
}

// Contact number i: every id byte i, IP 10.0.0.i.
bytes numbered_contact(std::uint8_t i) {
    // The address bytes are written low byte first, so i = 32 gives 20 00 00 0A, read back as
    // 0x0A000020.
    return cat({bytes(16, i), {i, 0x00, 0x00, 0x0A, 0x40, 0x12, 0x36, 0x12, 0x08}});
}

TEST(KadAnswers, ContactsPastTheCapAreSteppedOverNotKept) {
    // The count 28 00 is 40 in little-endian, matching the forty contacts appended below.
    bytes forty = cat({{0xE4, 0x09}, kNodeWire, {0x36, 0x12, 0x08, 0x28, 0x00}});
    for (std::uint8_t i = 1; i <= 40; ++i)
        forty = cat({forty, numbered_contact(i)});
    const auto m = parse_datagram(forty);
    ASSERT_TRUE(m && std::holds_alternative<bootstrap_res>(*m));
    const auto& kept = std::get<bootstrap_res>(*m).contacts;
    // The first 32 are kept in the order they arrived, so the last one kept is number 32, whose id
    // bytes are 0x20.
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept.front().id.toString(), "01010101010101010101010101010101");
    EXPECT_EQ(kept.front().ip, 0x0A000001u);
    EXPECT_EQ(kept.back().id.toString(), "20202020202020202020202020202020");
    EXPECT_EQ(kept.back().ip, 0x0A000020u);
    // The contacts stepped over still have to be there.
    forty.pop_back();
    // The byte removed belongs to contact 40, well past the 32 that are kept, and the datagram is
    // still refused.
    EXPECT_FALSE(parse_datagram(forty).has_value());

    bytes many = cat({{0xE4, 0x29}, kMatrixWire, {0xFF}});
    // The counter is an int because a std::uint8_t is at most 255 and would wrap to 0, so the loop
    // would not end.
    for (int i = 1; i <= 255; ++i)
        many = cat({many, numbered_contact(static_cast<std::uint8_t>(i))});
    const auto res = parse_datagram(many);
    ASSERT_TRUE(res && std::holds_alternative<kademlia2_res>(*res));
    EXPECT_EQ(std::get<kademlia2_res>(*res).contacts.size(), 32u);
}

// A result with the file hash i... and one tag: `sources` as a u32, or a tag of the unknown
// type 0x0C.
bytes numbered_result(std::uint8_t i, bool broken_tag = false) {
    // Both branches are spelled as std::uint8_t because a conditional over plain ints has type
    // int, and narrowing that inside the braces does not compile.
    return cat({bytes(16, i), {0x01, broken_tag ? std::uint8_t{0x0C} : std::uint8_t{0x03}, 0x01,
                               0x00, 0x15, i, 0x00, 0x00, 0x00}});
}

TEST(KadAnswers, ResultsAndTagsPastTheCapsAreCheckedButNotKept) {
    const bytes head = cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x46, 0x00}});  // 70 results
    bytes seventy = head;
    for (std::uint8_t i = 1; i <= 70; ++i)
        seventy = cat({seventy, numbered_result(i)});
    const auto m = parse_datagram(seventy);
    ASSERT_TRUE(m && std::holds_alternative<search_res>(*m));
    const auto& results = std::get<search_res>(*m).results;
    // The cap for results is 64, twice that for contacts. The last one kept is number 64, which is
    // 0x40 in each byte of its hash and also its source count.
    ASSERT_EQ(results.size(), 64u);
    EXPECT_EQ(results.front().m_hFile.toString(), "01010101010101010101010101010101");
    EXPECT_EQ(results.back().m_hFile.toString(), "40404040404040404040404040404040");
    EXPECT_EQ(results.back().m_list.getIntTagByNameId(FT_SOURCES), 64u);

    // A broken tag in a result past the cap still spoils the datagram.
    bytes broken = head;
    // Only result 70 has the unknown tag type, six places past the last one kept.
    for (std::uint8_t i = 1; i <= 70; ++i)
        broken = cat({broken, numbered_result(i, i == 70)});
    EXPECT_FALSE(parse_datagram(broken).has_value());

    // 255 tags in one result: the first 64 are kept, the rest still checked.
    auto one_result_with_tags = [](std::size_t broken_at) {
        // The tag count is FF, so the loop has to append exactly 255 tags of five bytes. Tag i has
        // i as both its name and its value, which shows which tags were kept.
        bytes d = cat({{0xE4, 0x3B}, kNodeWire, kMatrixWire, {0x01, 0x00}, kMatrixWire, {0xFF}});
        for (std::size_t i = 0; i < 255; ++i) {
            d = cat({d, {i == broken_at ? std::uint8_t{0x0C} : std::uint8_t{0x09}, 0x01, 0x00,
                         static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)}});
        }
        return d;
    };
    // An index of 1000 is beyond the 255 tags, so no tag is broken in this datagram.
    const auto tags = parse_datagram(one_result_with_tags(1000));
    ASSERT_TRUE(tags && std::holds_alternative<search_res>(*tags));
    const auto& list = std::get<search_res>(*tags).results.at(0).m_list;
    ASSERT_EQ(list.size(), 64u);
    // Name 63 at index 63 shows that the kept tags are the first ones in their original order.
    EXPECT_EQ(list[63].name_id(), 63);
    // Tag 200 lies past the 64 kept, yet its unknown type still has the whole datagram refused.
    EXPECT_FALSE(parse_datagram(one_result_with_tags(200)).has_value());
}

TEST(KadAnswers, PackedAnswersInflateWithinTheCap) {
    // aMule packs answers longer than 200 bytes: eleven contacts make 292.
    bytes res_payload = cat({kMatrixWire, {0x0B}});
    for (std::uint8_t i = 1; i <= 11; ++i)
        res_payload = cat({res_payload, numbered_contact(i)});
    // Only the payload is compressed. The protocol byte 0xE5 and the opcode stay in front of it as
    // they are.
    const auto packed = parse_datagram(cat({{0xE5, 0x29}, zlib(res_payload)}));
    ASSERT_TRUE(packed && std::holds_alternative<kademlia2_res>(*packed));
    EXPECT_EQ(std::get<kademlia2_res>(*packed).target.toString(), kMatrixHex);
    ASSERT_EQ(std::get<kademlia2_res>(*packed).contacts.size(), 11u);
    EXPECT_EQ(std::get<kademlia2_res>(*packed).contacts[10].ip, 0x0A00000Bu);

    // One result whose blob tag makes the payload 200 kB, then 300 kB: past 256 KiB inflated,
    // the datagram is dropped however well it would parse.
    auto search_with_blob = [](std::uint32_t blob) {
        // Everything but the blob takes 16 + 16 + 2 + 16 + 1 + 8 = 59 bytes, so the payloads are
        // 200059 and 300059 bytes against a cap of 262144. The top length byte is fixed at zero,
        // which holds for blobs below 16 MiB.
        const bytes payload =
            cat({kNodeWire, kMatrixWire, {0x01, 0x00}, kMatrixWire, {0x01},
                 {0x07, 0x01, 0x00, 0xD5, static_cast<std::uint8_t>(blob),
                  static_cast<std::uint8_t>(blob >> 8), static_cast<std::uint8_t>(blob >> 16),
                  0x00},
                 bytes(blob, 'z')});
        return cat({{0xE5, 0x3B}, zlib(payload)});
    };
    const auto fits = parse_datagram(search_with_blob(200000));
    ASSERT_TRUE(fits && std::holds_alternative<search_res>(*fits));
    // Below the cap a blob is kept in full, with no smaller limit of its own at this size.
    EXPECT_EQ(std::get<search_res>(*fits).results.at(0).m_list[0].asBlob().size(), 200000u);
    EXPECT_FALSE(parse_datagram(search_with_blob(300000)).has_value());

    // 64 MiB of zeros in some 64 kB: nothing larger than the cap is ever allocated.
    const bytes bomb = cat({{0xE5, 0x3B}, zlib(bytes(64 * 1024 * 1024, 0))});
    // The zeros and their compressed form are built before the watch starts, so the figure covers
    // the parse alone. A buffer of exactly the cap is still allowed.
    EXPECT_LE(largest_allocation_of_parse(bomb), 262144u);

    bytes corrupt = cat({{0xE5, 0x29}, zlib(res_payload)});
    // Index 10 is eight bytes into the compressed stream, behind the two header bytes, so the
    // damage hits the packed data and not the protocol byte or opcode.
    corrupt[10] ^= 0xFF;
    EXPECT_FALSE(parse_datagram(corrupt).has_value());
    const bytes cut = cat({{0xE5, 0x29}, zlib(res_payload)});
    // A zlib stream ends with a four-byte checksum, so cutting five bytes also takes the last byte
    // of the compressed data.
    EXPECT_FALSE(parse_datagram(std::span(cut.data(), cut.size() - 5)).has_value());
    EXPECT_FALSE(parse_datagram(cat({{0xE5, 0x29}, res_payload})).has_value());  // not zlib
}

TEST(KadAnswers, ObfuscatedForeignAndUnusedDatagramsAreDropped) {
    struct drop_case {
        const char* name;
        bytes datagram;
    };
    // The datagram is taken by value, so the shared constants stay unchanged. It has to hold at
    // least one byte, as d[0] is written unconditionally.
    auto with_first = [](std::uint8_t first, bytes d) {
        d[0] = first;
        return d;
    };
    // Most rows reuse a body that parses under its proper first byte or is well formed as a
    // request, so the refusal comes from the protocol byte or the opcode and not from a damaged
    // payload. The request rows hold the same bytes that the make_ functions are expected to
    // write.
    const drop_case cases[] = {
        {"empty", {}},
        {"protocol_only", {0xE4}},
        {"packed_protocol_only", {0xE5}},
        // What an obfuscating node or another protocol sends starts with other bytes.
        {"obfuscated_pong", with_first(0x4B, kPong)},
        {"obfuscated_res", with_first(0x00, kKademlia2Res)},
        {"ed2k_tcp_protocol", with_first(0xE3, kKademlia2Res)},
        {"emule_protocol", with_first(0xC5, kSearchRes)},
        {"ed2k_packed", with_first(0xD4, kSearchRes)},
        {"next_protocol_byte", with_first(0xE6, kBootstrapRes)},
        // Opcodes this client does not read: requests, and answers it never asks for.
        {"bootstrap_req", {0xE4, 0x01}},
        {"hello_req", cat({{0xE4, 0x11}, kNodeWire, {0x36, 0x12, 0x08, 0x00}})},
        {"kademlia2_req", cat({{0xE4, 0x21, 0x02}, kMatrixWire, kNodeWire})},
        {"search_key_req", cat({{0xE4, 0x33}, kMatrixWire, {0x00, 0x00}})},
        {"ping", {0xE4, 0x60}},
        {"firewalled_ack", {0xE4, 0x59}},
        {"opcode_zero", {0xE4, 0x00, 0x40, 0x12}},
        {"opcode_ff", {0xE4, 0xFF, 0x40, 0x12}},
        {"packed_unknown_opcode", cat({{0xE5, 0x2A}, zlib(cat({kMatrixWire, {0x00}}))})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_datagram(c.datagram).has_value()) << c.name;
    }
    // The same bytes with the plain Kad byte are read.
    EXPECT_TRUE(parse_datagram(with_first(0xE4, with_first(0x4B, kPong))).has_value());
    // The counterpart of the packed row with opcode 0x2A: the same compressed payload is read
    // under 0x29, so there it was the opcode that led to the refusal.
    EXPECT_TRUE(parse_datagram(cat({{0xE5, 0x29}, zlib(cat({kMatrixWire, {0x00}}))})).has_value());
}

}  // namespace
}  // namespace ed2k::kad
