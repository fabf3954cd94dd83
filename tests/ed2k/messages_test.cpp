// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/messages.hpp"

#include <gtest/gtest.h>

namespace ed2k {
namespace {

using bytes = std::vector<std::uint8_t>;

// The whole packet is compared, so tag order, widths and the tag count are pinned along with the
// values. In this form a tag spends four bytes before its value: a type, a 16-bit name length and
// a one-byte name, as in 03, 01 00, 11 for the version. Integers are little-endian, so port 4662
// (0x1236) goes out as 36 12.
TEST(LoginRequest, CarriesItsTagsInTheOldFormAsEmuleDoes) {
    md4_hash user = md4_hash::fromString("31D6CFE0D10EE931B73C59D7E0C06FC0");
    const bytes expected = {
        0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x0E, 0xE9, 0x31,
        0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x6F, 0xC0,  // user hash
        0x00, 0x00, 0x00, 0x00,                          // client id
        0x36, 0x12,                                      // port 4662
        0x04, 0x00, 0x00, 0x00,                          // 4 tags
        0x02, 0x01, 0x00, 0x01, 0x07, 0x00,              // name: string, id 1, length 7
        'l',  'i',  'b',  'e',  'd',  '2',  'k',         //
        0x03, 0x01, 0x00, 0x11, 0x3C, 0x00, 0x00, 0x00,  // version: uint32 0x3C
        0x03, 0x01, 0x00, 0x20, 0x1D, 0x01, 0x00, 0x00,  // zlib, aux, new tags, unicode, large
        0x03, 0x01, 0x00, 0xFB, 0x80, 0x00, 0x02, 0x01,  // eMule version
    };
    EXPECT_EQ(make_login_request(user, 4662, "libed2k"), expected);
}

TEST(ServerAnswers, IdChangeReadsOptionalFieldsOnlyWhenPresent) {
    EXPECT_EQ(read_id_change(bytes{1, 0, 0, 0}).tcp_flags, 0u);
    // Thirteen bytes: id 1, flags 0x19, port 0x1235 in a four-byte field, and a stray 9 at the
    // end, which must not make the read fail.
    const id_change full = read_id_change(bytes{1, 0, 0, 0, 0x19, 0, 0, 0, 0x35, 0x12, 0, 0, 9});
    EXPECT_EQ(full.client_id, 1u);
    EXPECT_EQ(full.tcp_flags, 0x19u);
    EXPECT_EQ(full.aux_port, 0x1235u);
    EXPECT_EQ(read_id_change(bytes{1, 0, 0, 0, 0x19, 0}).tcp_flags, 0u);  // partial flags ignored
    // The id itself is not optional: two of its four bytes are an error.
    EXPECT_THROW(read_id_change(bytes{1, 0}), libed2k_exception);
}

TEST(ServerAnswers, StatusMessageIdentAndList) {
    const server_status s = read_server_status(bytes{10, 0, 0, 0, 20, 0, 0, 0});
    EXPECT_EQ(s.users_count, 10u);
    EXPECT_EQ(s.files_count, 20u);
    EXPECT_THROW(read_server_status(bytes{10, 0, 0, 0}), libed2k_exception);

    EXPECT_EQ(read_server_message(bytes{3, 0, 'h', 'i', '!'}), "hi!");
    // Servers that write a C string count its NUL.
    EXPECT_EQ(read_server_message(bytes{4, 0, 'h', 'i', '!', 0}), "hi!");
    // A length of 1 that covers nothing but the NUL gives an empty string, not one holding a NUL.
    EXPECT_EQ(read_server_message(bytes{1, 0, 0}), "");
    EXPECT_THROW(read_server_message(bytes{9, 0, 'h'}), libed2k_exception);

    byte_writer ident;
    ident.hash(md4_hash::fromString("2A2A2A2A000000000000000000000001"));
    ident.u32(0x0100007F);
    ident.u16(4661);
    tag_list tags;
    tags.add(tag::make_string(ST_SERVERNAME, "Test server"));
    tags.add(tag::make_string(ST_DESCRIPTION, "for tests"));
    tags.add(tag::make_int(0x87, 5000));
    tags.write(ident, false);
    const server_ident id = read_server_ident(ident.data());
    EXPECT_EQ(id.hash.toString(), "2A2A2A2A000000000000000000000001");
    EXPECT_EQ(id.address.m_nPort, 4661);
    EXPECT_EQ(id.name, "Test server");
    EXPECT_EQ(id.description, "for tests");

    // One count byte, then six bytes a server: four of address and two of port. The same six bytes
    // under a count of 2 leave the second server missing, which throws.
    EXPECT_EQ(read_server_list(bytes{1, 127, 0, 0, 1, 0x35, 0x12}).size(), 1u);
    EXPECT_THROW(read_server_list(bytes{2, 127, 0, 0, 1, 0x35, 0x12}), libed2k_exception);
}

// The announced count and the number of entries written are separate parameters so that a test can
// make them disagree. An empty `more` leaves the last byte out altogether, which is a different
// packet from one ending in 0.
bytes search_result_payload(std::uint32_t count, int entries, std::optional<std::uint8_t> more) {
    byte_writer out;
    out.u32(count);
    for (int i = 0; i < entries; ++i) {
        md4_hash h;
        h.data[0] = static_cast<std::uint8_t>(i);
        out.hash(h);
        out.u32(0);
        out.u16(0);
        tag_list tags;
        tags.add(tag::make_string(FT_FILENAME, "file" + std::to_string(i)));
        tags.add(tag::make_int(FT_FILESIZE, 1000u + i));
        tags.write(out, true);
    }
    if (more)
        out.u8(*more);
    return out.take();
}

TEST(SearchResult, ReadsEntriesAndTheOptionalMoreFlag) {
    const search_result r = read_search_result(search_result_payload(3, 3, std::nullopt));
    ASSERT_EQ(r.files.m_collection.size(), 3u);
    EXPECT_EQ(r.files.m_size, 3u);
    EXPECT_EQ(r.files.m_collection[2].m_hFile.data[0], 2);
    EXPECT_EQ(r.files.m_collection[2].m_list.getStringTagByNameId(FT_FILENAME), "file2");
    EXPECT_FALSE(r.more);
    EXPECT_TRUE(read_search_result(search_result_payload(1, 1, 1)).more);
    EXPECT_FALSE(read_search_result(search_result_payload(1, 1, 0)).more);
    EXPECT_TRUE(
        read_search_result(search_result_payload(0, 0, std::nullopt)).files.m_collection.empty());
}

TEST(SearchResult, ForgedCountsAreRefused) {
    EXPECT_THROW(read_search_result(search_result_payload(262145, 0, std::nullopt)),
                 libed2k_exception);
    // A count the packet cannot hold fails on the missing bytes, not on an allocation.
    EXPECT_THROW(read_search_result(search_result_payload(262144, 1, std::nullopt)),
                 libed2k_exception);
    EXPECT_THROW(read_search_result(search_result_payload(4, 3, std::nullopt)), libed2k_exception);
}

// An answer of `entries` entries with `tags` one-byte integer tags each (source counts).
bytes flood_payload(std::uint32_t entries, std::uint32_t tags, std::optional<std::uint8_t> more) {
    // An entry takes 26 bytes before its tags (16 of hash, 4 and 2 zero bytes, 4 of tag count) and
    // then 3 bytes a tag. Two entries of 50'000 tags thus come to 4 + 2 * (26 + 150'000) = 300'056
    // bytes.
    byte_writer out;
    out.u32(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        md4_hash h;
        h.data[0] = static_cast<std::uint8_t>(i);
        h.data[1] = static_cast<std::uint8_t>(i >> 8);
        out.hash(h);
        out.u32(0);
        out.u16(0);
        out.u32(tags);
        for (std::uint32_t t = 0; t < tags; ++t) {
            out.u8(0x89);  // compact uint8
            out.u8(FT_SOURCES);
            // The value is the tag's position modulo 256, so the tag at position 256 carries 0
            // again. The caps test uses it to tell which tags were kept.
            out.u8(static_cast<std::uint8_t>(t));
        }
    }
    if (more)
        out.u8(*more);
    return out.take();
}

TEST(SearchResult, KeepsAtMostItsCapsAndStillReadsTheMoreFlag) {
    struct row {
        std::uint32_t entries, tags;
        std::size_t kept_entries, kept_tags;
    };
    const row rows[] = {
        {1000, 64, 1000, 64},  // exactly the caps
        {1001, 1, 1000, 1},
        {3, 65, 3, 64},
        {2, 50'000, 2, 64},
        {60'000, 0, 1000, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.entries) + " entries of " + std::to_string(r.tags) + " tags");
        for (std::optional<std::uint8_t> more :
             {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{1}}) {
            // The flag is the last byte, behind the surplus entries and tags. A reader that
            // stopped at a cap would take a byte of the next entry for it, so the surplus has to
            // be walked to its end.
            const search_result result = read_search_result(flood_payload(r.entries, r.tags, more));
            ASSERT_EQ(result.files.m_collection.size(), r.kept_entries);
            EXPECT_EQ(result.files.m_size, r.kept_entries);
            EXPECT_EQ(result.more, more.has_value());
            const auto& last = result.files.m_collection.back();
            // The last kept entry must be the one at index kept - 1, which shows that the front of
            // the list survives. For 1000 entries that index is 999, or 0x3E7, so the low byte is
            // 0xE7.
            EXPECT_EQ(last.m_hFile.data[0], static_cast<std::uint8_t>(r.kept_entries - 1));
            ASSERT_EQ(last.m_list.size(), r.kept_tags);
            if (r.kept_tags > 0) {  // the first ones are kept, in order
                // With 64 tags kept the last value is 63. Keeping the final 64 of 50'000 instead
                // would give 79.
                EXPECT_EQ(last.m_list[r.kept_tags - 1].asInt(), (r.kept_tags - 1) & 0xFF);
            }
        }
    }
}

TEST(SearchResult, SkippedPartsAreCheckedLikeReadOnes) {
    // Past the caps nothing is built, but a tag that cannot be walked still makes the answer
    // malformed, and so does one that runs past the end.
    bytes bad_type = flood_payload(1001, 0, std::nullopt);
    bytes bad_tag = {0x8C, 0x01};  // type 0x0C does not exist
    // The last four bytes are the tag count of entry 1001, the first one past the cap. Replacing
    // its 0 with 1 and adding the bad tag puts the fault where entries are walked but not kept.
    bad_type.resize(bad_type.size() - 4);
    byte_writer count;
    count.u32(1);
    bad_type.insert(bad_type.end(), count.data().begin(), count.data().end());
    bad_type.insert(bad_type.end(), bad_tag.begin(), bad_tag.end());
    EXPECT_THROW(read_search_result(bad_type), libed2k_exception);

    // Tags 65 to 70 are past the cap. The byte removed is the value of the seventieth, so a reader
    // that ignored the surplus would miss the cut.
    bytes cut = flood_payload(1, 70, std::nullopt);
    cut.pop_back();
    EXPECT_THROW(read_search_result(cut), libed2k_exception);

    // Entry 1002 loses 10 of its 26 bytes, which leaves its 16-byte hash and nothing after it.
    bytes short_entry = flood_payload(1002, 0, std::nullopt);
    short_entry.resize(short_entry.size() - 10);
    EXPECT_THROW(read_search_result(short_entry), libed2k_exception);
}

TEST(Hello, RoundTripsWithAndWithoutTheHashLength) {
    hello h;
    h.user_hash = md4_hash::random_emule_user_hash();
    h.client = {0x0100007F, 4662};
    h.tags = make_hello_tags("libed2k", "libed2k", 0x3C);
    h.server = {0x0200007F, 4661};
    for (bool with_length : {true, false}) {
        // Both calls must be given the same flag, since it decides whether the packet starts with
        // the hash length, 0x10 for 16 bytes.
        const bytes wire = make_hello(h, with_length);
        if (with_length) {
            EXPECT_EQ(wire[0], 0x10);
        }
        const hello back = read_hello(wire, with_length);
        EXPECT_EQ(back.user_hash, h.user_hash);
        EXPECT_EQ(back.client, h.client);
        EXPECT_EQ(back.server, h.server);
        EXPECT_EQ(back.tags.getStringTagByNameId(CT_NAME), "libed2k");
        EXPECT_EQ(back.tags.getIntTagByNameId(CT_EMULE_MISCOPTIONS2) & 0x800, 0x800u);  // captcha
    }
    bytes wrong_length = make_hello(h, true);
    wrong_length[0] = 15;
    EXPECT_THROW(read_hello(wrong_length, true), libed2k_exception);
}

// Every byte of both hello packets, with the eMule version as the uint32 eMule and aMule send:
// a server's connect-back check that reads it as such refuses any other width.
TEST(Hello, BothPacketsAreByteExact) {
    hello h;
    h.user_hash = md4_hash::fromString("31D6CFE0D10EE931B73C59D7E0C06FC0");
    h.client = {0x2A000000, 4668};
    h.tags = make_hello_tags("libed2k", "libed2k", 0x3C);
    h.server = {0x0100007F, 4661};
    // The tags here are in the short form: the type has its top bit set and the name is one byte
    // with no length before it. 0x97 is 0x80 plus 0x17, a string type that already says the length
    // is 7, so the letters follow the name directly.
    const bytes body = {
        0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x0E, 0xE9, 0x31,
        0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x6F, 0xC0,        // user hash
        0x00, 0x00, 0x00, 0x2A,                                // client id
        0x3C, 0x12,                                            // port 4668
        0x07, 0x00, 0x00, 0x00,                                // 7 tags
        0x97, 0x01, 'l',  'i',  'b',  'e',  'd',  '2',  'k',   // name: STR7
        0x97, 0x55, 'l',  'i',  'b',  'e',  'd',  '2',  'k',   // mod version: STR7
        0x88, 0x11, 0x3C, 0x00,                                // version: uint16 0x3C
        0x83, 0xF9, 0x00, 0x00, 0x00, 0x00,                    // UDP ports: uint32 0
        0x83, 0xFB, 0x00, 0x00, 0x00, 0x03,                    // eMule version: uint32
        0x83, 0xFA, 0x00, 0x00, 0x00, 0x10,                    // misc options 1: unicode
        0x83, 0xFE, 0x10, 0x0C, 0x00, 0x00,                    // misc options 2: captcha, ...
        0x7F, 0x00, 0x00, 0x01, 0x35, 0x12,                    // server 127.0.0.1:4661
    };
    bytes with_length = {0x10};
    with_length.insert(with_length.end(), body.begin(), body.end());
    EXPECT_EQ(make_hello(h, true), with_length);  // OP_HELLO
    EXPECT_EQ(make_hello(h, false), body);        // OP_HELLOANSWER
}

TEST(PeerMessages, ChatIsCutAndCaptchasAreCapped) {
    byte_writer chat;
    chat.string16(std::string(600, 'c'));
    EXPECT_EQ(read_chat_message(chat.data()).size(), MAX_CHAT_MESSAGE);

    bytes captcha = {0};  // no tags
    captcha.insert(captcha.end(), {'B', 'M', 1, 2, 3});
    EXPECT_EQ(read_captcha_request(captcha), (bytes{'B', 'M', 1, 2, 3}));

    bytes with_tag = {1, 0x89, 0x01, 0x05, 'B', 'M'};
    EXPECT_EQ(read_captcha_request(with_tag), (bytes{'B', 'M'}));

    bytes big = {0};
    // The extra 1 is the tag-count byte, which the limit does not include. An image of exactly the
    // limit passes, and one byte more gives an empty result, not an exception.
    big.resize(1 + MAX_CAPTCHA_SIZE, 0x42);
    EXPECT_TRUE(read_captcha_request(big));
    big.push_back(0x42);
    EXPECT_FALSE(read_captcha_request(big));
}

}  // namespace
}  // namespace ed2k
