// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/archive.hpp"

#include <gtest/gtest.h>

namespace ed2k {
namespace {

// The eleven bytes split into 01, then 34 12 for 0x1234, then 78 56 34 12 for 0x12345678, then the
// length 02 00 with "hi". The last read must throw rather than return a zero.
TEST(ByteReader, ReadsLittleEndianAndStopsAtTheEnd) {
    const std::vector<std::uint8_t> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34,
                                             0x12, 0x02, 0x00, 'h',  'i'};
    byte_reader in(bytes);
    EXPECT_EQ(in.u8(), 0x01);
    EXPECT_EQ(in.u16(), 0x1234);
    EXPECT_EQ(in.u32(), 0x12345678u);
    EXPECT_EQ(in.string16(), "hi");
    EXPECT_TRUE(in.empty());
    EXPECT_THROW(in.u8(), libed2k_exception);
}

TEST(ByteReader, ShortReadThrowsWithoutMovingOrOverrunning) {
    const std::vector<std::uint8_t> bytes = {0x05, 0x00, 'a', 'b'};  // claims 5 bytes, has 2
    byte_reader in(bytes);
    try {
        in.string16();
        FAIL() << "a string longer than the data was read";
    } catch (const libed2k_exception& e) {
        EXPECT_EQ(e.error(), make_error_code(errors::decode_packet_error));
        EXPECT_STREQ(e.name(), "decode_packet_error");
    }
    // The two length bytes were consumed and the failed body read took nothing: 4 - 2 = 2, so the
    // reader still stands at 'a'.
    EXPECT_EQ(in.remaining(), 2u);
    EXPECT_THROW(in.bytes(SIZE_MAX), libed2k_exception);  // no overflow in the bounds check
}

// The values carry no type marks, so the reads below must follow the writes in the same order and
// widths.
TEST(ByteWriter, RoundTripsEveryWidth) {
    byte_writer out;
    out.u8(0xAB);
    out.u16(0xBEEF);
    out.u32(0xDEADBEEF);
    out.u64(0x0123456789ABCDEFull);
    out.f32(1.5f);
    out.string16("ed2k");
    md4_hash h = md4_hash::fromString("31D6CFE0D16AE931B73C59D7E0C089C0");
    out.hash(h);

    byte_reader in(out.data());
    EXPECT_EQ(in.u8(), 0xAB);
    EXPECT_EQ(in.u16(), 0xBEEF);
    EXPECT_EQ(in.u32(), 0xDEADBEEFu);
    EXPECT_EQ(in.u64(), 0x0123456789ABCDEFull);
    // 1.5 has an exact binary form, so plain equality holds.
    EXPECT_EQ(in.f32(), 1.5f);
    EXPECT_EQ(in.string16(), "ed2k");
    EXPECT_EQ(in.hash(), h);
    EXPECT_TRUE(in.empty());
}

TEST(Md4Hash, HexIsUpperCaseHighNibbleFirstAndParsingIsStrict) {
    md4_hash h;
    // Byte 0 makes the first two digits and byte 15 the last two, with the leading zero of 0x0F
    // kept.
    h.data[0] = 0xAB;
    h.data[15] = 0x0F;
    EXPECT_EQ(h.toString(), "AB00000000000000000000000000000F");
    EXPECT_EQ(md4_hash::fromString("ab00000000000000000000000000000f"), h);
    // Too short a string, or one with a digit outside hex, yields the zero hash and no exception.
    EXPECT_TRUE(md4_hash::fromString("AB").is_zero());
    EXPECT_TRUE(md4_hash::fromString("XB00000000000000000000000000000F").is_zero());
}

TEST(Md4Hash, RandomUserHashesCarryTheEmuleMarksAndDiffer) {
    const md4_hash a = md4_hash::random_emule_user_hash();
    const md4_hash b = md4_hash::random_emule_user_hash();
    EXPECT_EQ(a.data[5], 14);
    EXPECT_EQ(a.data[14], 111);
    // Bytes 5 and 14 are fixed, so the difference has to come from the others.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ed2k
