// SPDX-License-Identifier: GPL-3.0-or-later
// eD2k TCP framing: the 6-byte header, packed (zlib) payloads and a stream decoder.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ed2k {

enum protocol_bytes : std::uint8_t {
    OP_EDONKEYPROT = 0xE3,
    OP_EMULEPROT = 0xC5,
    OP_PACKEDPROT = 0xD4,
};

constexpr std::size_t PACKET_HEADER_SIZE = 6;
// A length field (opcode byte plus payload) outside 1 .. this closes the connection.
constexpr std::uint32_t MAX_ED2K_PACKET_LEN = 524288;
// A packed payload never inflates to more than this; a zlib bomb is dropped, not allocated.
constexpr std::size_t MAX_INFLATED_PAYLOAD = 2 * 1024 * 1024;
// Payloads longer than this go out packed when the peer accepts zlib.
constexpr std::size_t PACK_THRESHOLD = 100;

struct packet {
    std::uint8_t protocol = OP_EDONKEYPROT;  // as received: 0xD4 for packed packets
    std::uint8_t opcode = 0;
    std::vector<std::uint8_t> payload;  // already inflated for packed packets
};

// Inflates a zlib stream; nothing when it is corrupt or would grow past `cap` bytes.
std::optional<std::vector<std::uint8_t>> inflate_payload(std::span<const std::uint8_t> packed,
                                                         std::size_t cap = MAX_INFLATED_PAYLOAD);

// Frames one packet. When `allow_pack` and the payload is longer than PACK_THRESHOLD, the payload
// is deflated and the packet goes out as 0xD4, unless packing would not make it smaller.
std::vector<std::uint8_t> make_packet(std::uint8_t protocol, std::uint8_t opcode,
                                      std::span<const std::uint8_t> payload,
                                      bool allow_pack = false);

// Splits a byte stream into packets. Once a header is invalid the stream cannot be trusted any
// more: error() is set, no further packet comes out and the caller closes the connection.
class packet_decoder {
  public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next complete packet, or nothing when more bytes are needed (or the stream is broken).
    // A packed packet that does not inflate is dropped and counted; the stream goes on.
    std::optional<packet> next();

    boost::system::error_code error() const { return m_error; }
    std::size_t dropped_packets() const { return m_dropped; }
    std::size_t buffered() const { return m_buffer.size() - m_start; }

  private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    boost::system::error_code m_error;
    std::size_t m_dropped = 0;
};

}  // namespace ed2k
