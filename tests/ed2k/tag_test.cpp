// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/tag.hpp"

#include <gtest/gtest.h>

namespace ed2k {
namespace {

using bytes = std::vector<std::uint8_t>;

// Reads a buffer that must hold exactly one tag, of a type that yields a value. The check for
// leftover bytes catches a reader that gets the value right but stops short of the tag's end.
tag read_one(const bytes& b) {
    byte_reader in(b);
    auto t = tag::read(in);
    EXPECT_TRUE(t.has_value());
    EXPECT_TRUE(in.empty()) << "tag left bytes unread";
    return *t;
}

// One encoded integer tag, with the id and the value it should decode to.
struct IntCase {
    const char* what;
    bytes wire;
    std::uint8_t id;
    std::uint64_t value;
};

TEST(Tag, ReadsEveryIntegerWidthInBothHeaderForms) {
    // The compact header is the type with 0x80 added, then a one-byte id: 0x89 is type 0x09. The
    // old header is the plain type, a 16-bit name length of 1 and the id. Values are
    // little-endian, so 0x34, 0x12 reads as 0x1234.
    const IntCase cases[] = {
        {"compact uint8", {0x89, 0x15, 0x07}, 0x15, 7},
        {"compact uint16", {0x88, 0x15, 0x34, 0x12}, 0x15, 0x1234},
        {"compact uint32", {0x83, 0x02, 0x00, 0x00, 0x10, 0x00}, 0x02, 0x100000},
        {"compact uint64",
         {0x8B, 0x02, 0x00, 0x4F, 0x24, 0x18, 0x01, 0x00, 0x00, 0x00},
         0x02,
         4700000000ull},
        {"old uint32", {0x03, 0x01, 0x00, 0x3A, 0x01, 0x00, 0x00, 0x00}, 0x3A, 1},
        {"old uint8", {0x09, 0x01, 0x00, 0x15, 0xFF}, 0x15, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tag t = read_one(c.wire);
        EXPECT_EQ(t.name_id(), c.id);
        EXPECT_EQ(t.asInt(), c.value);
        // A number is not converted to text; asking for the wrong type throws.
        EXPECT_THROW(t.asString(), libed2k_exception);
    }
}

TEST(Tag, ReadsStringsHashesBlobsAndStringNames) {
    EXPECT_EQ(read_one({0x02, 0x01, 0x00, 0x01, 0x03, 0x00, 'a', 'b', 'c'}).asString(), "abc");
    // Short strings carry their length in the type: 0x93 less 0x80 is 0x13, and 0x13 - 0x10 = 3
    // characters, with no length field.
    EXPECT_EQ(read_one({0x93, 0x01, 'x', 'y', 'z'}).asString(), "xyz");  // compact STR3
    // A byte order mark in front of a name is not part of it.
    EXPECT_EQ(read_one({0x82, 0x01, 0x04, 0x00, 0xEF, 0xBB, 0xBF, 'n'}).asString(), "n");
    // A name length other than 1 means a string name, here seven characters. Such a tag reports id
    // 0.
    const tag named =
        read_one({0x03, 0x07, 0x00, 'b', 'i', 't', 'r', 'a', 't', 'e', 0x80, 0, 0, 0});
    EXPECT_EQ(named.name(), "bitrate");
    EXPECT_EQ(named.name_id(), 0);
    EXPECT_EQ(named.asInt(), 128u);

    bytes hash_tag = {0x81, 0x28};
    for (int i = 0; i < 16; ++i)
        hash_tag.push_back(static_cast<std::uint8_t>(i));
    // The last byte is checked because it is right only if all 16 were read in order.
    EXPECT_EQ(read_one(hash_tag).asHash().data[15], 15);

    EXPECT_EQ(read_one({0x87, 0x10, 0x02, 0, 0, 0, 0xAA, 0xBB}).asBlob(), (bytes{0xAA, 0xBB}));
    EXPECT_FLOAT_EQ(read_one({0x84, 0x10, 0x00, 0x00, 0xC0, 0x3F}).asFloat(), 1.5f);
    EXPECT_TRUE(read_one({0x85, 0x10, 0x01}).asBool());
}

TEST(Tag, SkipsBoolArraysAndBsobsButConsumesThem) {
    // The ordinary tag comes last to prove the skipping: if the bool array were taken as one byte
    // instead of two, its 0x01 would be read as the start of the next tag.
    const bytes wire = {0x86, 0x10, 0x09, 0x00, 0xFF, 0x01,  // 9 bits: 9/8+1 = 2 bytes
                        0x8A, 0x11, 0x02, 0x01, 0x02,        // bsob of 2 bytes
                        0x89, 0x15, 0x05};
    byte_reader in(wire);
    // The count of 3 covers tags on the wire, skipped ones included, so the list ends up shorter
    // than the count.
    tag_list list = tag_list::read_counted(in, 3);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.getIntTagByNameId(0x15), 5u);
    EXPECT_TRUE(in.empty());
}

// A broken tag and the exact error it must give, so that a case cannot pass by failing for another
// reason.
struct BadCase {
    const char* what;
    bytes wire;
    errors::error_code_enum error;
};

TEST(Tag, MalformedTagsAreRefusedWithoutReadingPastTheData) {
    // The two blob cases differ in the order of checks: a length of 0xFFFFFFFF is refused as too
    // long in itself, while 5 is acceptable and fails because one byte follows. The bool array
    // claims 65,535 bits, which is 65535 / 8 + 1 = 8192 bytes. 0xA1 stands for a length of 0x21 -
    // 0x10 = 17.
    const BadCase cases[] = {
        {"unknown type 0x0C", {0x8C, 0x01, 0x00}, errors::invalid_tag_type},
        {"type 0", {0x80, 0x01}, errors::invalid_tag_type},
        {"STR17 is not readable", {0xA1, 0x01, 'a'}, errors::invalid_tag_type},
        {"string longer than the packet",
         {0x82, 0x01, 0xFF, 0xFF, 'a'},
         errors::decode_packet_error},
        {"name longer than the packet", {0x03, 0x10, 0x00, 'a'}, errors::decode_packet_error},
        {"truncated uint64", {0x8B, 0x02, 1, 2, 3}, errors::decode_packet_error},
        {"truncated hash", {0x81, 0x01, 1, 2}, errors::decode_packet_error},
        {"huge blob", {0x87, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, errors::blob_tag_too_long},
        {"blob past the end", {0x87, 0x01, 0x05, 0, 0, 0, 1}, errors::decode_packet_error},
        {"bool array past the end", {0x86, 0x01, 0xFF, 0xFF}, errors::decode_packet_error},
        {"nothing after the header", {0x82}, errors::decode_packet_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        byte_reader in(c.wire);
        // Written out instead of using EXPECT_THROW because the error code inside the exception is
        // checked too.
        try {
            tag::read(in);
            ADD_FAILURE() << "accepted";
        } catch (const libed2k_exception& e) {
            EXPECT_EQ(e.error(), make_error_code(c.error));
        }
    }
}

TEST(TagList, CountAboveTheCapIsRefusedBeforeAnyAllocation) {
    const bytes too_many = {0x01, 0x00, 0x04, 0x00};  // 262,145
    byte_reader in(too_many);
    EXPECT_THROW(tag_list::read(in), libed2k_exception);

    // This count is exactly at the cap, so it is allowed; the error comes when the data runs out
    // after the first tag.
    const bytes lying = {0x00, 0x00, 0x04, 0x00, 0x89, 0x15, 0x01};  // 262,144 claimed, one there
    byte_reader in2(lying);
    EXPECT_THROW(tag_list::read(in2), libed2k_exception);
}

TEST(TagList, RoundTripsInCompactAndOldForm) {
    // Covers strings short and long, integers of each width, and string names. 1 << 40 does not
    // fit in 32 bits, so a truncated write would show.
    tag_list list;
    list.add(tag::make_string(FT_FILENAME, "a film.avi"));
    list.add(tag::make_string(FT_FILETYPE, std::string(40, 'v')));  // too long for STRn
    list.add(tag::make_int(FT_FILESIZE, 0xFFFFFFFF));
    list.add(tag::make_int(FT_FILESIZE_HI, 1, TAGTYPE_UINT8));
    list.add(tag::make_int(FT_SOURCES, 0x1234, TAGTYPE_UINT16));
    list.add(tag::make_int(0x50, 1ull << 40, TAGTYPE_UINT64));
    list.add(tag::make_named_string("codec", "xvid"));
    list.add(tag::make_named_int("bitrate", 1411));

    // The same list is written in both forms, and the values read back must not depend on which
    // one was used.
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "old");
        byte_writer out;
        list.write(out, compact);
        byte_reader in(out.data());
        const tag_list back = tag_list::read(in);
        // Nothing may be left over, so the writer's count and lengths agree with what the reader
        // consumed.
        EXPECT_TRUE(in.empty());
        ASSERT_EQ(back.size(), list.size());
        EXPECT_EQ(back.getStringTagByNameId(FT_FILENAME), "a film.avi");
        EXPECT_EQ(back.getStringTagByNameId(FT_FILETYPE), std::string(40, 'v'));
        EXPECT_EQ(back.getIntTagByNameId(FT_FILESIZE), 0xFFFFFFFFu);
        EXPECT_EQ(back.getIntTagByNameId(FT_FILESIZE_HI), 1u);
        EXPECT_EQ(back.getIntTagByNameId(FT_SOURCES), 0x1234u);
        EXPECT_EQ(back.getIntTagByNameId(0x50), 1ull << 40);
        ASSERT_NE(back.getTagByName("codec"), nullptr);
        EXPECT_EQ(back.getTagByName("codec")->asString(), "xvid");
        EXPECT_EQ(back.getTagByName("bitrate")->asInt(), 1411u);
    }
}

// Lookups by id on a list never throw for a wrong type, unlike asString() on a tag itself: they
// give "" or 0, just as for a missing tag. A caller that must tell the cases apart needs the tag
// pointer.
TEST(TagList, LookupsGiveDefaultsForMissingOrMistypedTags) {
    tag_list list;
    list.add(tag::make_int(FT_FILENAME, 5));         // a name that is a number
    list.add(tag::make_string(FT_SOURCES, "many"));  // a count that is a string
    list.add(tag::make_named_int("x", 9));
    EXPECT_EQ(list.getStringTagByNameId(FT_FILENAME), "");
    EXPECT_EQ(list.getIntTagByNameId(FT_SOURCES), 0u);
    EXPECT_EQ(list.getIntTagByNameId(FT_FILESIZE), 0u);
    EXPECT_EQ(list.getTagByNameId(0), nullptr);  // string-named tags never match an id
}

}  // namespace
}  // namespace ed2k
