// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/packet.hpp"

#include <zlib.h>

#include <algorithm>

#include "ed2k/error_code.hpp"

namespace ed2k {

// Inflates in passes into a buffer that starts at four times the packed size, at least 256 bytes,
// and doubles up to `cap`. With the default cap, 100 packed bytes start at 400, reach 1638400
// after twelve doublings and are then clamped to 2097152.
std::optional<std::vector<std::uint8_t>> inflate_payload(std::span<const std::uint8_t> packed,
                                                         std::size_t cap) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    // Grow as the data really inflates, never by what the sender claims.
    out.resize(std::min<std::size_t>(cap, std::max<std::size_t>(packed.size() * 4, 256)));
    // zlib declares next_in without const unless ZLIB_CONST is defined; inflate only reads through
    // it.
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());

    int rc = Z_OK;
    std::size_t produced = 0;
    while (rc == Z_OK) {
        if (produced == out.size()) {
            if (out.size() >= cap)
                break;  // would grow past the cap: a bomb or a lie
            // reserve first: resize alone may double the capacity, past the cap.
            const std::size_t grown = std::min(cap, out.size() * 2);
            out.reserve(grown);
            out.resize(grown);
        }
        // Set again on each pass, because growing `out` may have moved its storage.
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;  // truncated stream
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    inflateEnd(&zs);
    // Only Z_STREAM_END means the stream was complete and its checksum matched. Stopping at the
    // cap leaves Z_OK here; truncated or corrupt input leaves an error code.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::vector<std::uint8_t> make_packet(std::uint8_t protocol, std::uint8_t opcode,
                                      std::span<const std::uint8_t> payload, bool allow_pack) {
    std::vector<std::uint8_t> body;
    if (allow_pack && payload.size() > PACK_THRESHOLD) {
        uLongf packed_size = compressBound(static_cast<uLong>(payload.size()));
        body.resize(packed_size);
        // compress takes the buffer's capacity in packed_size and puts the real length back. A
        // result of equal size does not count as smaller, so the payload then goes out plain.
        if (compress(body.data(), &packed_size, payload.data(),
                     static_cast<uLong>(payload.size())) == Z_OK &&
            packed_size < payload.size()) {
            body.resize(packed_size);
            protocol = OP_PACKEDPROT;
        } else {
            body.clear();
        }
    }
    if (protocol != OP_PACKEDPROT)
        body.assign(payload.begin(), payload.end());

    // The length covers the opcode but not the protocol byte or itself: a 299-byte body gives 300,
    // written low byte first as 2C 01 00 00, in a packet of 305 bytes.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
    std::vector<std::uint8_t> out;
    out.reserve(PACKET_HEADER_SIZE + body.size());
    out.push_back(protocol);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.push_back(opcode);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void packet_decoder::feed(std::span<const std::uint8_t> bytes) {
    // After a bad header the packet boundaries are lost, so later bytes are discarded instead of
    // piling up.
    if (m_error)
        return;
    // Drop what was consumed before growing, so the buffer never holds more than one packet
    // plus the last read.
    if (m_start > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

// Steps m_start past each packet instead of erasing it; the next feed() reclaims the space. It
// loops only to skip packed packets that are empty or do not inflate.
std::optional<packet> packet_decoder::next() {
    while (!m_error) {
        const std::size_t available = m_buffer.size() - m_start;
        if (available < PACKET_HEADER_SIZE)
            return std::nullopt;
        const std::uint8_t* h = m_buffer.data() + m_start;

        const std::uint8_t protocol = h[0];
        if (protocol != OP_EDONKEYPROT && protocol != OP_EMULEPROT && protocol != OP_PACKEDPROT) {
            m_error = make_error_code(errors::invalid_protocol_type);
            return std::nullopt;
        }
        const std::uint32_t length = std::uint32_t{h[1]} | std::uint32_t{h[2]} << 8 |
                                     std::uint32_t{h[3]} << 16 | std::uint32_t{h[4]} << 24;
        // A zero length would make `length - 1` wrap below, and without the upper bound one header
        // could keep the decoder buffering for gigabytes.
        if (length < 1 || length > MAX_ED2K_PACKET_LEN) {
            m_error = make_error_code(errors::invalid_packet_size);
            return std::nullopt;
        }
        // The length counts the opcode byte, which the 6-byte header already holds.
        const std::size_t total = PACKET_HEADER_SIZE + length - 1;
        // Nothing is consumed yet, so the header is parsed again once more bytes arrive. Length 4
        // needs 9 bytes in all; with 8 this returns.
        if (available < total)
            return std::nullopt;

        packet p;
        p.protocol = protocol;
        p.opcode = h[5];
        std::span<const std::uint8_t> body(h + PACKET_HEADER_SIZE, length - 1);
        // Moved before inflating, so that `continue` lands on the next packet. `h` and `body` stay
        // valid because m_buffer itself is not changed here.
        m_start += total;

        if (protocol == OP_PACKEDPROT) {
            if (body.empty())
                continue;  // a packed packet with nothing in it carries nothing
            auto inflated = inflate_payload(body);
            if (!inflated) {
                ++m_dropped;
                continue;
            }
            p.payload = std::move(*inflated);
        } else {
            p.payload.assign(body.begin(), body.end());
        }
        return p;
    }
    return std::nullopt;
}

}  // namespace ed2k
