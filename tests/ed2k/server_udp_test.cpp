// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/server_udp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ed2k/tag.hpp"

// The largest block allocated while a probe watches: how a test sees that a forged count is
// refused before memory is reserved for it.
namespace {
// Off except inside largest_allocation_of_read(), so allocations by gtest, the test bodies and
// start-up code leave the mark below alone.
std::atomic<bool> g_watch_allocations{false};
// A high-water mark of one request in bytes, not a sum: blocks of 200, 900 and 300 bytes leave 900
// here. It is set back to zero before a probe, or an earlier, larger read would hide the result of
// a later one.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// Replaces the allocation function for the whole test program, so the blocks that the reader's
// vectors ask for pass through here too. The body must not allocate with new itself, since that
// would call this function again without end; it keeps to atomics and malloc.
void* operator new(std::size_t n) {
    if (g_watch_allocations.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest_allocation.load();
        // A failed exchange loads the current mark into seen, so the comparison with n is made
        // afresh. With n = 300 and seen = 100, if another thread stores 500 first, the exchange
        // fails, seen becomes 500 and the loop ends with 500 kept.
        while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, which would look like running out of memory here, while operator
    // new has to give a real pointer even for zero bytes. Hence the one byte.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    // This form of operator new may not return null: its callers use the pointer without testing
    // it, so failure has to be an exception.
    throw std::bad_alloc();
}
// GCC takes the free() below for a mismatch with the operator new above it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    // Blocks come from malloc above, so they have to go back through free. Replacing new without
    // delete would hand them to a function that may expect another allocator's blocks.
    std::free(p);
}
// The sized form, which the compiler may pick when it knows the object's size. It must end in free
// like the other one; the size is not needed because malloc keeps track of it.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace ed2k {
namespace {

using bytes = std::vector<std::uint8_t>;
using entry = search_request_entry;
using kind = search_request_entry::kind;

// Copies the parts one after another, so a row can put any two header bytes before a shared body.
// A nested list such as {0xE3, 0x99} counts as one part.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes its argument by value, so shortening it leaves the shared constants whole. drop must not
// exceed the size: the subtraction is unsigned and would wrap to a huge length.
bytes cut(bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Ports and framing

TEST(ServerUdpPort, IsTheTcpPortPlusFour) {
    struct row {
        std::uint16_t tcp;
        std::optional<std::uint16_t> udp;
    };
    // 65531 is the last port whose sum still fits: 65531 + 4 = 65535. For 65532 the sum is 65536,
    // which 16 bits would turn into 0, so no port is expected. Port 0 gives none either, rather
    // than 4.
    const row rows[] = {
        {4661, 4665}, {1, 5}, {65531, 65535}, {65532, std::nullopt}, {65535, std::nullopt},
        {0, std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(server_udp_port(r.tcp), r.udp) << r.tcp;
}

// A plain status answer of 12 payload bytes and a plain one-result search answer: the readers'
// positive controls for the rows that must be dropped.
const bytes kStatus12 = {0xE3, 0x97, 0x34, 0x12, 0xAA, 0x55, 0x10, 0x27,
                         0x00, 0x00, 0x40, 0x42, 0x0F, 0x00};
// Holds no protocol byte or opcode, so that tests can put good or wrong ones in front. Its 41
// bytes are a fixed head of 26 (hash 16, address 4, port 2, tag count 4) and tags of 9 and 6
// bytes. Numbers are little-endian: 0x36, 0x12 is 0x1236, or 4662. Tests that cut or patch results
// count on these sizes.
const bytes kResultBody = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,  // hash
    0x7F, 0x00, 0x00, 0x01,                          // source 127.0.0.1
    0x36, 0x12,                                      // port 4662
    0x02, 0x00, 0x00, 0x00,                          // 2 tags
    0x82, 0x01, 0x05, 0x00, 'a',  'l',  'p',  'h',  'a',  // compact string: file name "alpha"
    0x83, 0x02, 0x00, 0x10, 0x00, 0x00,              // compact uint32: file size 4096
};

TEST(ServerUdpFraming, OnlyPlainE3DatagramsAreRead) {
    struct row {
        const char* name;
        bytes datagram;
        std::optional<std::uint8_t> opcode;
        // Only whether a reader returns a value, not whether the content was good. The search
        // reader accepts any datagram with the right two header bytes and reports bad content
        // inside its answer, which is why status bytes under opcode 0x99 still expect true.
        bool status, search;  // what each reader makes of it
    };
    // The refused rows with a body reuse ones that are read under 0xE3, so nothing but the first
    // byte can be the reason for the refusal. begin() + 2 strips the status answer's own header
    // before another is put on.
    const row rows[] = {
        {"plain status answer", kStatus12, 0x97, true, false},
        {"plain search answer", cat({{0xE3, 0x99}, kResultBody}), 0x99, false, true},
        {"empty", {}, std::nullopt, false, false},
        {"protocol byte only", {0xE3}, std::nullopt, false, false},
        {"packed search answer", cat({{0xD4, 0x99}, kResultBody}), std::nullopt, false, false},
        {"packed status", cat({{0xD4, 0x97}, bytes(kStatus12.begin() + 2, kStatus12.end())}),
         std::nullopt, false, false},
        {"eMule extension byte", cat({{0xC5, 0x99}, kResultBody}), std::nullopt, false, false},
        {"Kad datagram", cat({{0xE4, 0x99}, kResultBody}), std::nullopt, false, false},
        {"obfuscated (random first byte)", cat({{0x5A, 0x99}, kResultBody}), std::nullopt, false,
         false},
        {"obfuscated status", cat({{0x00, 0x97}, bytes(kStatus12.begin() + 2, kStatus12.end())}),
         std::nullopt, false, false},
        {"search answer opcode on status bytes",
         cat({{0xE3, 0x99}, bytes(kStatus12.begin() + 2, kStatus12.end())}), 0x99, false, true},
        {"status request echoed back", {0xE3, 0x96, 0x34, 0x12, 0xAA, 0x55}, 0x96, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The opcode is reported for plain datagrams that neither reader takes, too: the echoed
        // status request gives 0x96 while both readers refuse it.
        EXPECT_EQ(server_udp_opcode(r.datagram), r.opcode);
        EXPECT_EQ(read_server_status_answer(r.datagram).has_value(), r.status);
        EXPECT_EQ(read_global_search_answer(r.datagram).has_value(), r.search);
    }
}

// ---------------------------------------------------------------------------------------------
// Server status

TEST(ServerStatusRequest, IsSixBytesWithTheChallenge) {
    // The challenge goes out little-endian, so 0x55AA1234 becomes 34 12 AA 55. The second value
    // has four different bytes, none of them shared with the first, which also rules out a fixed
    // upper half being written by the request maker.
    EXPECT_EQ(make_server_status_request(0x55AA1234), (bytes{0xE3, 0x96, 0x34, 0x12, 0xAA, 0x55}));
    EXPECT_EQ(make_server_status_request(0x01020304), (bytes{0xE3, 0x96, 0x04, 0x03, 0x02, 0x01}));
}

TEST(ServerStatusRequest, ChallengesAre55AAWithRandomLowBits) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t c = make_server_status_challenge();
        // The upper 16 bits must be exactly 0x55AA on each draw. The assertion ends the test at
        // the first wrong value instead of reporting up to a thousand of them.
        ASSERT_EQ(c & 0xFFFF0000u, 0x55AA0000u) << std::hex << c;
        seen.insert(c);
    }
    // 1000 draws of 16 bits: about 992 distinct values; a fixed or badly seeded one gives few.
    EXPECT_GT(seen.size(), 900u);
}

// Every field distinct, then the obfuscation ports and key, then two bytes past the 40.
const bytes kStatusFull = {
    0xE3, 0x97,              //
    0x34, 0x12, 0xAA, 0x55,  // challenge 0x55AA1234
    0x10, 0x27, 0x00, 0x00,  // users 10,000
    0x40, 0x42, 0x0F, 0x00,  // files 1,000,000
    0x20, 0x4E, 0x00, 0x00,  // max users 20,000
    0x00, 0x2D, 0x31, 0x01,  // soft file limit 20,000,000
    0x00, 0x5A, 0x62, 0x02,  // hard file limit 40,000,000
    0x3B, 0x01, 0x00, 0x00,  // UDP flags 0x013B
    0xE8, 0x03, 0x00, 0x00,  // low-id users 1,000
    0x69, 0x12, 0x6A, 0x12,  // obfuscation UDP and TCP ports
    0xDE, 0xAD, 0xBE, 0xEF,  // UDP key
    0xFF, 0xFF,              // past the 40
};

TEST(ServerStatusAnswer, ReadsEachFieldOnlyWhenItsThresholdIsReached) {
    // The expected values build on each other: each copy adds what a longer payload makes
    // readable, and fields not yet reached stay 0. The base needs 12 bytes: challenge, users and
    // files, four bytes each.
    const server_udp_status base{0x55AA1234, 10000, 1000000, 0, 0, 0, 0, 0};
    server_udp_status max = base;
    max.max_users = 20000;
    server_udp_status limits = max;
    // The two limits appear together. A payload of 20 bytes already holds the whole soft limit
    // (bytes 16 to 19), yet the rows below expect it to stay 0 until 24 bytes bring the hard limit
    // as well.
    limits.soft_files = 20000000;
    limits.hard_files = 40000000;
    server_udp_status flags = limits;
    flags.udp_flags = 0x013B;
    server_udp_status full = flags;
    full.low_id_users = 1000;

    struct row {
        std::size_t payload;
        std::optional<server_udp_status> expected;
    };
    // Each threshold stands beside the length one below it: 11 and 12, 15 and 16, 23 and 24, 27
    // and 28, 31 and 32. Lengths from 34 to 42 show that the ports, the key and the bytes after
    // them change none of the fields compared here.
    const row rows[] = {
        {0, std::nullopt},  {4, std::nullopt}, {11, std::nullopt}, {12, base}, {15, base},
        {16, max},          {19, max},         {20, max},          {23, max},  {24, limits},
        {27, limits},       {28, flags},       {31, flags},        {32, full}, {34, full},
        {39, full},         {40, full},        {42, full},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("payload of " + std::to_string(r.payload) + " bytes");
        // The lengths in the rows leave out the two header bytes, hence the + 2. The longest row,
        // 42, uses all 44 bytes of kStatusFull; a larger one would read past its end.
        const bytes datagram(kStatusFull.begin(), kStatusFull.begin() + 2 + r.payload);
        EXPECT_EQ(read_server_status_answer(datagram), r.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Search requests

// AND (size > value) "matrix"
search_request sized_matrix(std::uint64_t min_size) {
    // Requests are written in prefix order, the operator before its two operands. The size term
    // comes first here, so the expected datagrams are the operator, the size and then the string.
    return {entry::make_operator(kind::op_and),
            entry::make_numeric(min_size, ED2K_SEARCH_OP_GREATER, FT_FILESIZE),
            entry::make_string("matrix")};
}

// Flag 0x0002 turns opcode 0x98 into 0x92, and together with 0x0100 into 0x90 with a tag block
// before the tree. Flag 0x0100 alone leaves the opcode at 0x98 but still lets 64-bit numbers
// through, so the two decisions have to be tested apart.
TEST(GlobalSearchRequest, FormFollowsTheServersFlags) {
    const search_request matrix = {entry::make_string("matrix")};
    // A string term: type 0x01, a 16-bit length of 6, then the text without a closing zero.
    const bytes tree = {0x01, 0x06, 0x00, 'm', 'a', 't', 'r', 'i', 'x'};
    // A 32-bit count of one tag, then that tag in compact form with the one-byte value 1. It
    // stands once before the whole tree, not before each term.
    const bytes tag_block = {0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01};
    // size > 5 GiB, as a 64-bit term and as the 32-bit one a clamp would give
    const bytes and_op = {0x00, 0x00};
    // Type 0x08, eight value bytes, the comparison, then a name of length 1. 5 GiB is 0x140000000,
    // so its low four bytes are 00 00 00 40 and the fifth is 01.
    const bytes size64 = {0x08, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,
                          0x01, 0x01, 0x00, 0x02};
    // Type 0x03 carries just four value bytes; the comparison and the name after them are the same
    // as in the 64-bit term.
    const bytes size_max32 = {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x02};
    // 0x100000000 is the smallest number that needs the 64-bit term. Its low four bytes are all
    // zero, so a writer that cut it to 32 bits would ask for size > 0.
    const bytes size_4g64 = {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                             0x01, 0x01, 0x00, 0x02};
    const bytes size_1m = {0x03, 0x40, 0x42, 0x0F, 0x00, 0x01, 0x01, 0x00, 0x02};

    struct row {
        const char* name;
        search_request request;
        std::uint32_t flags;
        std::optional<std::uint8_t> opcode;  // nothing: not sent
        bytes datagram;
    };
    // Rows without an opcode expect no request at all: leaving out the size term or lowering its
    // number would search for something else. 0xFFFFFEFF is all bits but 0x0100, which shows that
    // no other bit permits a 64-bit number.
    const row rows[] = {
        // The three forms, byte for byte.
        {"unknown server", matrix, 0x0000, 0x98,
         {0xE3, 0x98, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78}},
        {"extended files", matrix, 0x0002, 0x92,
         {0xE3, 0x92, 0x01, 0x06, 0x00, 0x6D, 0x61, 0x74, 0x72, 0x69, 0x78}},
        {"extended files and large files", matrix, 0x0102, 0x90,
         {0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01, 0x01, 0x06, 0x00, 0x6D, 0x61,
          0x74, 0x72, 0x69, 0x78}},
        // Other bits change nothing.
        {"large files only", matrix, 0x0100, 0x98, cat({{0xE3, 0x98}, tree})},
        {"every other bit", matrix, 0x0001 | 0x0008 | 0x0010 | 0x0020 | 0x0200 | 0x0400, 0x98,
         cat({{0xE3, 0x98}, tree})},
        {"extended files, obfuscation", matrix, 0x0002 | 0x0200 | 0x0400, 0x92,
         cat({{0xE3, 0x92}, tree})},
        {"all bits", matrix, 0xFFFFFFFF, 0x90, cat({{0xE3, 0x90}, tag_block, tree})},
        // A number above 32 bits goes only to servers with large files, as a 64-bit term.
        {"5 GiB, unknown server", sized_matrix(0x140000000), 0x0000, std::nullopt, {}},
        {"5 GiB, extended files", sized_matrix(0x140000000), 0x0002, std::nullopt, {}},
        {"5 GiB, every bit but large files", sized_matrix(0x140000000), 0xFFFFFEFF,
         std::nullopt, {}},
        {"5 GiB, large files only", sized_matrix(0x140000000), 0x0100, 0x98,
         cat({{0xE3, 0x98}, and_op, size64, tree})},
        {"5 GiB, extended and large files", sized_matrix(0x140000000), 0x0102, 0x90,
         cat({{0xE3, 0x90}, tag_block, and_op, size64, tree})},
        {"4 GiB, large files only", sized_matrix(0x100000000), 0x0100, 0x98,
         cat({{0xE3, 0x98}, and_op, size_4g64, tree})},
        {"4 GiB, extended files", sized_matrix(0x100000000), 0x0002, std::nullopt, {}},
        // The largest 32-bit number is still a 32-bit term, for every server.
        {"4 GiB - 1, unknown server", sized_matrix(0xFFFFFFFF), 0x0000, 0x98,
         cat({{0xE3, 0x98}, and_op, size_max32, tree})},
        {"4 GiB - 1, extended files", sized_matrix(0xFFFFFFFF), 0x0002, 0x92,
         cat({{0xE3, 0x92}, and_op, size_max32, tree})},
        {"4 GiB - 1, extended and large files", sized_matrix(0xFFFFFFFF), 0x0102, 0x90,
         cat({{0xE3, 0x90}, tag_block, and_op, size_max32, tree})},
        {"1 MB, extended files", sized_matrix(1000000), 0x0002, 0x92,
         cat({{0xE3, 0x92}, and_op, size_1m, tree})},
        // No search at all.
        {"empty, unknown server", {}, 0x0000, std::nullopt, {}},
        {"empty, all bits", {}, 0xFFFFFFFF, std::nullopt, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto made = make_global_search_request(r.request, r.flags);
        // Has to be an assertion: once both sides agree, a made request implies that the row has
        // an opcode, so *r.opcode below is valid. Rows that expect nothing leave their datagram
        // empty, and it is not compared.
        ASSERT_EQ(made.has_value(), r.opcode.has_value());
        if (made) {
            EXPECT_EQ(made->opcode, *r.opcode);
            EXPECT_EQ(made->datagram, r.datagram);
        }
    }
}

// A bigger tree keeps its bytes whatever the form: the 0x90 form is the 0x98 one with the tag
// block in front.
TEST(GlobalSearchRequest, WholeTreesAreCopiedIntoEveryForm) {
    // (type Video) AND (a OR b) NOT "cam"
    const search_request request = {
        entry::make_operator(kind::op_and),
        entry::make_meta_string("Video", FT_FILETYPE),
        entry::make_operator(kind::op_not),
        entry::make_operator(kind::op_or),
        entry::make_string("a"),
        entry::make_string("b"),
        entry::make_string("cam"),
    };
    // Each operator is 0x00 and a code, followed by its two operands. AND takes the type term and
    // the NOT; NOT takes the OR and "cam", so it means "a or b, but not cam"; OR takes "a" and
    // "b". The order alone carries the grouping, so swapping two terms would change the search.
    const bytes tree = {0x00, 0x00,                                            // AND
                        0x02, 0x05, 0x00, 'V', 'i', 'd', 'e', 'o', 0x01, 0x00, 0x03,  // type
                        0x00, 0x02,                                            // NOT
                        0x00, 0x01,                                            // OR
                        0x01, 0x01, 0x00, 'a',                                 //
                        0x01, 0x01, 0x00, 'b',                                 //
                        0x01, 0x03, 0x00, 'c', 'a', 'm'};
    // Flags 0, 0x0002 and 0x0102 select the three forms in turn. The same tree bytes are expected
    // each time, so a form that rewrote or reordered terms would show up here.
    EXPECT_EQ(make_global_search_request(request, 0)->datagram, cat({{0xE3, 0x98}, tree}));
    EXPECT_EQ(make_global_search_request(request, 0x0002)->datagram, cat({{0xE3, 0x92}, tree}));
    EXPECT_EQ(make_global_search_request(request, 0x0102)->datagram,
              cat({{0xE3, 0x90, 0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01}, tree}));
}

// ---------------------------------------------------------------------------------------------
// Search answers

const bytes kHeader = {0xE3, 0x99};
// Three results, each in another tag style.
const bytes& kAlpha = kResultBody;
// The string's length is part of the tag type, so no length field follows: 0x95 means five
// characters and 0x96 would mean six. The type sits at index 26, right after the fixed head, where
// a later test overwrites it.
const bytes kBravo = {
    0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
    0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,  // hash
    0x0A, 0x00, 0x00, 0x02,                          // source 10.0.0.2
    0x37, 0x12,                                      // port 4663
    0x01, 0x00, 0x00, 0x00,                          // 1 tag
    0x95, 0x01, 'b',  'r',  'a',  'v',  'o',         // STR5: file name "bravo"
};
// The first tag is in the old form: type 0x02, a 16-bit name length of 1, the name 0x01, a 16-bit
// text length of 7 and the text. The last two tags take three bytes each, so cutting three bytes
// removes one whole tag and leaves the count of 3 too high.
const bytes kCharlie = {
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,       // hash
    0x00, 0x00, 0x00, 0x00,                               // no source
    0x00, 0x00,                                           //
    0x03, 0x00, 0x00, 0x00,                               // 3 tags
    0x02, 0x01, 0x00, 0x01, 0x07, 0x00, 'c',  'h',  'a',  'r',  'l',  'i',  'e',  // old form
    0x89, 0x15, 0x07,                                     // sources 7
    0x89, 0x3A, 0x01,                                     // size high word 1
};

std::vector<std::string> names_of(const global_search_answer& a) {
    std::vector<std::string> names;
    for (const shared_file_entry& e : a.entries)
        names.push_back(e.m_list.getStringTagByNameId(FT_FILENAME));
    return names;
}

// Each result in a datagram carries its own two header bytes. Chaining one result of each tag
// style shows that the reader finds the exact end of each, since a slip of one byte would lose the
// next header.
TEST(GlobalSearchAnswer, ReadsEveryFieldOfChainedResults) {
    const auto a = read_global_search_answer(cat({kHeader, kAlpha, kHeader, kBravo, kHeader,
                                                  kCharlie}));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->malformed);
    ASSERT_EQ(a->entries.size(), 3u);
    const shared_file_entry& alpha = a->entries[0];
    EXPECT_EQ(alpha.m_hFile.toString(), "0102030405060708090A0B0C0D0E0F10");
    // The address keeps the byte order of the datagram: 7F 00 00 01 read as a little-endian number
    // is 0x0100007F, which is 127.0.0.1. The port is an ordinary number, 0x1236 = 4662.
    EXPECT_EQ(alpha.m_network_point.m_nIP, 0x0100007Fu);
    EXPECT_EQ(alpha.m_network_point.m_nPort, 4662);
    ASSERT_EQ(alpha.m_list.size(), 2u);
    EXPECT_EQ(alpha.m_list.getStringTagByNameId(FT_FILENAME), "alpha");
    EXPECT_EQ(alpha.m_list.getIntTagByNameId(FT_FILESIZE), 4096u);
    const shared_file_entry& bravo = a->entries[1];
    EXPECT_EQ(bravo.m_hFile.toString(), "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
    EXPECT_EQ(bravo.m_network_point.m_nIP, 0x0200000Au);
    EXPECT_EQ(bravo.m_network_point.m_nPort, 4663);
    EXPECT_EQ(bravo.m_list.getStringTagByNameId(FT_FILENAME), "bravo");
    const shared_file_entry& charlie = a->entries[2];
    EXPECT_EQ(charlie.m_hFile.toString(), "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC");
    // A result without a source is still a result: its address is 0 and its tags are read as
    // usual.
    EXPECT_EQ(charlie.m_network_point.m_nIP, 0u);
    EXPECT_EQ(charlie.m_list.getStringTagByNameId(FT_FILENAME), "charlie");
    EXPECT_EQ(charlie.m_list.getIntTagByNameId(FT_SOURCES), 7u);
    EXPECT_EQ(charlie.m_list.getIntTagByNameId(FT_FILESIZE_HI), 1u);
}

TEST(GlobalSearchAnswer, KeepsWhatCameBeforeTheFirstError) {
    bytes bad_tag_bravo = kBravo;
    // Index 26 is the first byte after the head: 16 + 4 + 2 + 4. The top bit marks the compact
    // form, so 0x8C is type 0x0C with that bit set.
    bad_tag_bravo[26] = 0x8C;  // type 0x0C does not exist
    bytes long_name_bravo = kBravo;
    long_name_bravo[26] = 0x96;  // STR6: one byte more than there is

    struct row {
        const char* name;
        bytes datagram;
        std::vector<std::string> kept;
        // True when reading stopped at something that could not be read. The results before that
        // point are still returned, so callers have to look at both.
        bool malformed;
    };
    // The cuts aim at different parts. Alpha has 41 bytes, so dropping 17 leaves 24 and ends
    // inside the tag count; bravo has 33, so dropping 25 leaves 8 of the 16 hash bytes. Nothing
    // after the first error is kept, not even a good third result, because the end of a broken one
    // is unknown.
    const row rows[] = {
        {"one", cat({kHeader, kAlpha}), {"alpha"}, false},
        {"two", cat({kHeader, kAlpha, kHeader, kBravo}), {"alpha", "bravo"}, false},
        {"three", cat({kHeader, kCharlie, kHeader, kBravo, kHeader, kAlpha}),
         {"charlie", "bravo", "alpha"}, false},
        {"header and nothing", kHeader, {}, true},
        {"first one short by a byte", cat({kHeader, cut(kAlpha, 1)}), {}, true},
        {"first one without its tag count", cat({kHeader, cut(kAlpha, 17)}), {}, true},
        {"one garbage byte after", cat({kHeader, kAlpha, {0x00}}), {"alpha"}, true},
        {"lone protocol byte after", cat({kHeader, kAlpha, {0xE3}}), {"alpha"}, true},
        {"garbage after", cat({kHeader, kAlpha, {0x12, 0x34, 0x56}}), {"alpha"}, true},
        {"header alone after", cat({kHeader, kAlpha, kHeader}), {"alpha"}, true},
        {"other opcode between", cat({kHeader, kAlpha, {0xE3, 0x98}, kBravo}), {"alpha"}, true},
        {"other protocol between", cat({kHeader, kAlpha, {0xD4, 0x99}, kBravo}), {"alpha"}, true},
        {"no header between", cat({kHeader, kAlpha, kBravo}), {"alpha"}, true},
        {"second short by a byte", cat({kHeader, kAlpha, kHeader, cut(kBravo, 1)}), {"alpha"},
         true},
        {"second cut in its hash", cat({kHeader, kAlpha, kHeader, cut(kBravo, 25)}), {"alpha"},
         true},
        {"second with a bad tag type", cat({kHeader, kAlpha, kHeader, bad_tag_bravo}), {"alpha"},
         true},
        {"second's string runs out", cat({kHeader, kAlpha, kHeader, long_name_bravo}),
         {"alpha"}, true},
        {"a good third after a bad second",
         cat({kHeader, kAlpha, kHeader, bad_tag_bravo, kHeader, kCharlie}), {"alpha"}, true},
        {"third short", cat({kHeader, kAlpha, kHeader, kBravo, kHeader, cut(kCharlie, 3)}),
         {"alpha", "bravo"}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto a = read_global_search_answer(r.datagram);
        // Even a bare header gives an answer, empty and marked malformed. Having no answer at all
        // is kept for datagrams that are not search answers.
        ASSERT_TRUE(a);
        EXPECT_EQ(names_of(*a), r.kept);
        EXPECT_EQ(a->malformed, r.malformed);
    }
}

// One result of `tags` one-byte source-count tags under a declared count of `count`, and a
// second result "bravo" after it.
bytes counted_result(std::uint32_t count, std::uint32_t tags) {
    bytes out = {0xE3, 0x99};
    out.insert(out.end(), 16, 0xAA);
    out.insert(out.end(), {0x7F, 0x00, 0x00, 0x01, 0x36, 0x12});
    // Writes the count little-endian, lowest byte first: 70 becomes 46 00 00 00. It is independent
    // of the number of tags that follow, which lets a row declare more than it sends.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    // Each tag's value is its own index, so a test can tell which tags were kept. The value is one
    // byte and starts again at 0 after 255, well beyond the 64 that are kept.
    for (std::uint32_t t = 0; t < tags; ++t)
        out.insert(out.end(), {0x89, 0x15, static_cast<std::uint8_t>(t)});
    return out;
}

TEST(GlobalSearchAnswer, TagCountsAreCheckedAndTagsCapped) {
    struct row {
        const char* name;
        std::uint32_t count, tags;
        bool with_bravo;  // a second result follows
        std::optional<std::size_t> kept_tags;  // of the first result; nothing: dropped
        std::size_t results;
    };
    // Up to 64 tags are stored, but the rest must still be walked to find the next result: of 70,
    // six are read and dropped before "bravo" is reached. With 6 declared and 5 present, the
    // missing tag must not be made up from the following result's bytes, so both results are lost.
    const row rows[] = {
        {"no tags", 0, 0, true, 0, 2},
        {"count as declared", 5, 5, true, 5, 2},
        {"at the cap", 64, 64, true, 64, 2},
        {"past the cap: walked, then the next result", 70, 70, true, 64, 2},
        {"many past the cap", 5000, 5000, true, 64, 2},
        {"one more than there is", 6, 5, false, std::nullopt, 0},
        {"one more than there is, result after", 6, 5, true, std::nullopt, 0},
        {"all ones", 0xFFFFFFFF, 5, true, std::nullopt, 0},
        {"above the largest list", 262145, 0, false, std::nullopt, 0},
        {"largest list, few bytes", 262144, 3, false, std::nullopt, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes datagram = counted_result(r.count, r.tags);
        if (r.with_bravo)
            datagram = cat({datagram, kHeader, kBravo});
        const auto a = read_global_search_answer(datagram);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->entries.size(), r.results);
        EXPECT_EQ(a->malformed, !r.kept_tags.has_value());
        if (r.kept_tags) {
            const tag_list& tags = a->entries[0].m_list;
            ASSERT_EQ(tags.size(), *r.kept_tags);
            if (*r.kept_tags > 0) {  // the first ones, in order
                // Tag i holds the value i, so the last one kept must be 63 when the cap applies.
                // Had the last 64 of 5000 been kept instead, this would read 4999 modulo 256,
                // which is 135.
                EXPECT_EQ(tags[*r.kept_tags - 1].asInt(), *r.kept_tags - 1);
            }
            EXPECT_EQ(a->entries[1].m_list.getStringTagByNameId(FT_FILENAME), "bravo");
        }
    }
}

// The order matters: the mark is cleared before watching starts, and watching stops before gtest
// is called, whose own messages could allocate. The datagram is built by the caller beforehand, so
// its blocks are not counted.
std::size_t largest_allocation_of_read(const bytes& datagram) {
    g_largest_allocation = 0;
    g_watch_allocations = true;
    const bool read = read_global_search_answer(datagram).has_value();
    g_watch_allocations = false;
    EXPECT_TRUE(read);
    return g_largest_allocation;
}

// The first probe is the control: it shows that making room for 63 tags is seen by the counter,
// without which the small numbers after it would prove nothing. The second differs by one: 64 tags
// of three bytes would need 192 bytes where 189 follow.
TEST(GlobalSearchAnswer, ACountTheBytesCannotHoldIsRefusedBeforeRoomIsMade) {
    // 63 tags there: read, so room is made for 63 tags at once.
    EXPECT_GT(largest_allocation_of_read(counted_result(63, 63)), 1024u);
    // 64 declared: refused at once, nothing the size of a few tags is allocated.
    EXPECT_LT(largest_allocation_of_read(counted_result(64, 63)), 1024u);
    EXPECT_LT(largest_allocation_of_read(counted_result(0xFFFFFFFF, 63)), 1024u);
}

// `count` minimal results (no tags) chained, result i with hash bytes i, i >> 8.
bytes minimal_results(std::size_t count) {
    bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        // The index goes into the first two hash bytes, low byte first, so each result can be told
        // apart: 999 is 0x03E7 and is written as E7 03.
        out.insert(out.end(), {0xE3, 0x99, static_cast<std::uint8_t>(i),
                               static_cast<std::uint8_t>(i >> 8)});
        // The other 14 hash bytes, then address, port and a tag count of 0. A result takes 28
        // bytes with its header, so the largest row, 2300 results, makes 64,400 bytes and still
        // fits one UDP datagram.
        out.insert(out.end(), 14 + 4 + 2 + 4, 0x00);
    }
    return out;
}

TEST(GlobalSearchAnswer, KeepsAtMostTheResultCapOfOneDatagram) {
    struct row {
        std::size_t sent, kept;
    };
    // The cap is 1000 results; the rows lie one below it, on it, one above it and far past it.
    const row rows[] = {{999, 999}, {1000, 1000}, {1001, 1000}, {2300, 1000}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.sent) + " results");
        const auto a = read_global_search_answer(minimal_results(r.sent));
        ASSERT_TRUE(a);
        ASSERT_EQ(a->entries.size(), r.kept);
        const md4_hash& last = a->entries.back().m_hFile;
        // Puts the index back together; the shift binds tighter than the or. The last result kept
        // must be number 999 when more are sent, which shows that the first 1000 are kept and not
        // the last.
        EXPECT_EQ(last.data[0] | last.data[1] << 8, static_cast<int>(r.kept - 1));
    }
}

}  // namespace
}  // namespace ed2k
