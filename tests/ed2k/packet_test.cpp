// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/packet.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "ed2k/error_code.hpp"

namespace ed2k {
namespace {

using bytes = std::vector<std::uint8_t>;

// Deflates plain into a complete zlib stream. compressBound gives the worst-case packed size, so
// the buffer has room even for data that grows; size goes into compress as the capacity and comes
// back as the bytes written, which the resize then trims to.
bytes zlib(const bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    bytes out(size);
    compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()));
    out.resize(size);
    return out;
}

// Builds a packet byte by byte, with the length in little-endian order. The length is written as
// given and not checked against body, so a test can state a false one. In a well-formed packet it
// counts the opcode too: body.size() + 1.
bytes frame(std::uint8_t protocol, std::uint32_t length, std::uint8_t opcode, const bytes& body) {
    bytes out = {protocol,
                 static_cast<std::uint8_t>(length),
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 24),
                 opcode};
    for (std::uint8_t b : body)
        out.push_back(b);
    return out;
}

TEST(MakePacket, FramesPlainAndPacksOnlyWhenAllowedLargeAndSmaller) {
    // The length of 1 covers the opcode alone, as there is no payload.
    EXPECT_EQ(make_packet(OP_EDONKEYPROT, 0x14, {}), (bytes{0xE3, 0x01, 0, 0, 0, 0x14}));

    const bytes big(500, 'a');
    EXPECT_EQ(make_packet(OP_EDONKEYPROT, 0x16, big, false)[0], OP_EDONKEYPROT);
    const bytes packed = make_packet(OP_EDONKEYPROT, 0x16, big, true);
    // Packing changes the protocol byte but leaves the opcode readable at offset 5, so the
    // compressed part starts at 6: one protocol byte, four of length, one of opcode.
    EXPECT_EQ(packed[0], OP_PACKEDPROT);
    EXPECT_EQ(packed[5], 0x16);
    EXPECT_EQ(*inflate_payload(std::span(packed).subspan(6)), big);

    const bytes exactly_threshold(PACK_THRESHOLD, 'a');
    EXPECT_EQ(make_packet(OP_EDONKEYPROT, 0x16, exactly_threshold, true)[0], OP_EDONKEYPROT);

    // A generator with a fixed seed gives the same noise on each run. The shift takes bits 16 to
    // 23, since the lowest bits of such a generator repeat in short cycles.
    bytes noise(300);
    std::uint32_t x = 12345;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    EXPECT_EQ(make_packet(OP_EDONKEYPROT, 0x16, noise, true)[0], OP_EDONKEYPROT)
        << "incompressible data must not grow by packing";
}

TEST(PacketDecoder, SplitsAStreamFedOneByteAtATime) {
    bytes stream;
    for (const bytes& p : {make_packet(OP_EDONKEYPROT, 0x34, bytes{1, 0, 0, 0, 2, 0, 0, 0}),
                           make_packet(OP_EMULEPROT, 0xA5, bytes{0}),
                           make_packet(OP_EDONKEYPROT, 0x33, bytes(1000, 7), true)}) {
        stream.insert(stream.end(), p.begin(), p.end());
    }
    packet_decoder d;
    std::vector<packet> got;
    for (std::uint8_t b : stream) {
        // Feeding single bytes splits each header and payload at every possible point; next() must
        // stay empty until a packet is whole.
        d.feed(std::span(&b, 1));
        while (auto p = d.next())
            got.push_back(std::move(*p));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].opcode, 0x34);
    EXPECT_EQ(got[0].payload.size(), 8u);
    EXPECT_EQ(got[1].protocol, OP_EMULEPROT);
    // The payload comes out inflated, yet the protocol still tells that it was packed on the wire.
    EXPECT_EQ(got[2].protocol, OP_PACKEDPROT);
    EXPECT_EQ(got[2].payload, bytes(1000, 7));
    EXPECT_FALSE(d.error());
    EXPECT_EQ(d.buffered(), 0u);
}

struct BrokenHeader {
    const char* what;
    bytes wire;
    errors::error_code_enum error;
};

TEST(PacketDecoder, BrokenHeadersStopTheStreamForGood) {
    // The oversized lengths come without a body, so they must be refused from the header alone,
    // not after waiting for data. A length of zero cannot even cover the opcode.
    const BrokenHeader cases[] = {
        {"unknown protocol", frame(0x42, 1, 0x01, {}), errors::invalid_protocol_type},
        {"kad protocol on tcp", frame(0xE4, 1, 0x01, {}), errors::invalid_protocol_type},
        {"zero length", frame(0xE3, 0, 0x01, {}), errors::invalid_packet_size},
        {"length past the maximum", frame(0xE3, MAX_ED2K_PACKET_LEN + 1, 0x33, {}),
         errors::invalid_packet_size},
        {"huge length", frame(0xE3, 0xFFFFFFFF, 0x33, {}), errors::invalid_packet_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        packet_decoder d;
        d.feed(c.wire);
        EXPECT_FALSE(d.next());
        EXPECT_EQ(d.error(), make_error_code(c.error));
        // A good packet after a broken header is not trusted either.
        d.feed(make_packet(OP_EDONKEYPROT, 0x14, {}));
        EXPECT_FALSE(d.next());
    }
}

TEST(PacketDecoder, TheLargestLegalPacketPasses) {
    packet_decoder d;
    // The length includes the opcode, so the largest payload is one byte less than the maximum.
    d.feed(frame(0xE3, MAX_ED2K_PACKET_LEN, 0x33, bytes(MAX_ED2K_PACKET_LEN - 1, 1)));
    auto p = d.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->payload.size(), MAX_ED2K_PACKET_LEN - 1);
}

TEST(PacketDecoder, BadPackedPacketsAreDroppedAndTheStreamGoesOn) {
    const bytes bomb = zlib(bytes(100 * 1024 * 1024, 0));  // 100 MiB of zeros, ~100 KiB packed
    // Past this limit the bomb would be refused for its length, and inflation would never be
    // tried.
    ASSERT_LT(bomb.size(), MAX_ED2K_PACKET_LEN);
    bytes corrupt = zlib(bytes(200, 'x'));
    corrupt[corrupt.size() / 2] ^= 0xFF;
    bytes truncated = zlib(bytes(200, 'x'));
    truncated.resize(truncated.size() / 2);

    packet_decoder d;
    // All the bad bodies are queued before the first next(), so that one call has to pass over
    // them to reach the good packet.
    for (const bytes& body : {bomb, corrupt, truncated, bytes{}}) {
        d.feed(frame(OP_PACKEDPROT, static_cast<std::uint32_t>(body.size() + 1), 0x33, body));
    }
    d.feed(make_packet(OP_EDONKEYPROT, 0x34, bytes{1, 2}));
    auto p = d.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->opcode, 0x34);
    EXPECT_EQ(d.dropped_packets(), 3u);  // the empty packed packet is ignored, not counted
    EXPECT_FALSE(d.error());
}

TEST(InflatePayload, HonoursTheCapExactly) {
    const bytes plain(4096, 'q');
    const bytes packed = zlib(plain);
    EXPECT_EQ(inflate_payload(packed, 4096), plain);
    // One byte over the cap gives no result at all, not the first 4095 bytes.
    EXPECT_FALSE(inflate_payload(packed, 4095));
    EXPECT_FALSE(inflate_payload(bytes{}, 4096));
}

}  // namespace
}  // namespace ed2k
