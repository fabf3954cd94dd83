// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_packet.hpp"

#include <algorithm>

#include "ed2k/packet.hpp"
#include "ed2k/tag.hpp"

namespace ed2k::kad {
namespace {

// The smallest result of a KADEMLIA2_SEARCH_RES: a file hash and a tag count of zero.
constexpr std::size_t kMinResultWireSize = md4_hash::size + 1;

// Builds the Kad requests this client sends and turns received datagrams into typed messages. A
// request starts from header(), appends its fields in wire order and hands the bytes over with
// take(). On the way in, parse_datagram checks the two leading bytes, inflates the payload if it
// is packed and passes a byte_reader to read_message, which picks the reader for the opcode. The
// readers advance one shared cursor, so the order of their reads is the wire format. Bad input is
// thrown through malformed(), and parse_datagram turns the exception into an empty result.
[[noreturn]] void malformed() {
    throw libed2k_exception(errors::decode_packet_error);
}

// What is left must be exactly what the message still holds: a message with a fixed end that
// carries more is not one a node sends.
void expect_end(const byte_reader& in) {
    if (!in.empty())
        malformed();
}

byte_writer header(kad_opcode opcode) {
    byte_writer out;
    out.u8(KADEMLIA_PROTOCOL);
    out.u8(opcode);
    return out;
}

// `count` contacts, each exactly CONTACT_WIRE_SIZE bytes, ending the message. The count is
// checked against the bytes before anything is reserved; past the cap they are stepped over.
std::vector<contact> read_contacts_to_end(byte_reader& in, std::size_t count) {
    // Equality, not just a lower bound, so callers need no expect_end of their own: 2 contacts
    // must leave exactly 50 bytes, and 49 or 51 are rejected.
    if (in.remaining() != count * CONTACT_WIRE_SIZE)
        malformed();
    std::vector<contact> contacts;
    contacts.reserve(std::min(count, MAX_CONTACTS_PER_ANSWER));
    for (std::size_t i = 0; i < count; ++i) {
        // Of 40 contacts, the first 32 are kept and the last 8 skipped.
        if (contacts.size() < MAX_CONTACTS_PER_ANSWER)
            contacts.push_back(read_contact(in));
        else
            in.skip(CONTACT_WIRE_SIZE);
    }
    return contacts;
}

bootstrap_res read_bootstrap_res(byte_reader& in) {
    bootstrap_res r;
    r.sender = read_kad_id(in);
    r.tcp_port = in.u16();
    r.version = in.u8();
    // The count is 16 bits wide here but 8 bits in read_kademlia2_res; reading the wrong width
    // would misplace the contacts after it.
    const std::uint16_t count = in.u16();
    r.contacts = read_contacts_to_end(in, count);
    return r;
}

kademlia2_res read_kademlia2_res(byte_reader& in) {
    kademlia2_res r;
    r.target = read_kad_id(in);
    const std::uint8_t count = in.u8();
    r.contacts = read_contacts_to_end(in, count);
    return r;
}

hello_res read_hello_res(byte_reader& in) {
    hello_res r;
    r.sender = read_kad_id(in);
    r.tcp_port = in.u16();
    r.version = in.u8();
    // The node's options (misc options, source UDP port): checked, not kept.
    const std::uint8_t tag_count = in.u8();
    // Called for its effect on the reader: it moves past the tags, which expect_end below relies
    // on.
    tag_list::read_counted(in, tag_count, 0);
    expect_end(in);
    return r;
}

pong read_pong(byte_reader& in) {
    pong p;
    p.udp_port = in.u16();
    expect_end(in);
    return p;
}

search_res read_search_res(byte_reader& in) {
    search_res r;
    r.sender = read_kad_id(in);
    r.key = read_kad_id(in);
    const std::uint16_t count = in.u16();
    // A result takes at least 17 bytes, so a count of 3 with 50 bytes left is refused before
    // memory is reserved for it.
    if (std::size_t{count} * kMinResultWireSize > in.remaining())
        malformed();
    r.results.reserve(std::min<std::size_t>(count, MAX_RESULTS_PER_ANSWER));
    for (std::size_t i = 0; i < count; ++i) {
        const kad_id file = read_kad_id(in);
        const std::uint8_t tag_count = in.u8();
        if (r.results.size() >= MAX_RESULTS_PER_ANSWER) {
            // Tags have no fixed length, so a surplus result must still be parsed to find where
            // the next one starts; the limit of 0 keeps none of its tags.
            tag_list::read_counted(in, tag_count, 0);
            continue;
        }
        shared_file_entry e;
        e.m_hFile = file;
        e.m_list = tag_list::read_counted(in, tag_count, MAX_TAGS_PER_RESULT);
        r.results.push_back(std::move(e));
    }
    expect_end(in);
    return r;
}

// Must list the same opcodes as the switch in read_message. One added only here would end in
// malformed() and be dropped; one added only there would never be reached, because parse_datagram
// asks this function first.
bool is_parsed_opcode(std::uint8_t opcode) {
    switch (opcode) {
        case KADEMLIA2_BOOTSTRAP_RES:
        case KADEMLIA2_RES:
        case KADEMLIA2_HELLO_RES:
        case KADEMLIA2_PONG:
        case KADEMLIA2_SEARCH_RES:
            return true;
        default:
            return false;
    }
}

kad_message read_message(std::uint8_t opcode, byte_reader& in) {
    switch (opcode) {
        case KADEMLIA2_BOOTSTRAP_RES:
            return read_bootstrap_res(in);
        case KADEMLIA2_RES:
            return read_kademlia2_res(in);
        case KADEMLIA2_HELLO_RES:
            return read_hello_res(in);
        case KADEMLIA2_PONG:
            return read_pong(in);
        case KADEMLIA2_SEARCH_RES:
            return read_search_res(in);
        default:
            malformed();
    }
}

}  // namespace

kad_id read_kad_id(byte_reader& in) {
    kad_id id;
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint32_t v = in.u32();
        // Unpacks the word from its high byte down: 0xB1E6832C is stored as b1, e6, 83, 2c, the
        // shifts being 24, 16, 8 and 0.
        for (std::size_t b = 0; b < 4; ++b)
            id.data[word * 4 + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    }
    return id;
}

void write_kad_id(byte_writer& out, const kad_id& id) {
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint32_t v = 0;
        // The reverse of read_kad_id: each step pushes the earlier bytes up by 8 bits, so the
        // first byte of the four ends up highest.
        for (std::size_t b = 0; b < 4; ++b)
            v = (v << 8) | id.data[word * 4 + b];
        out.u32(v);
    }
}

// Zero only when both ids are equal. Byte 0 stays the most significant, so comparing two distances
// byte by byte also compares them as numbers.
kad_id kad_distance(const kad_id& a, const kad_id& b) {
    kad_id d;
    for (std::size_t i = 0; i < kad_id::size; ++i)
        d.data[i] = a.data[i] ^ b.data[i];
    return d;
}

// Leaves `verified` at its default of false, since the wire format has no such field.
contact read_contact(byte_reader& in) {
    contact c;
    c.id = read_kad_id(in);
    c.ip = in.u32();
    c.udp_port = in.u16();
    c.tcp_port = in.u16();
    c.version = in.u8();
    return c;
}

// Must keep the field order and widths of read_contact: 16 + 4 + 2 + 2 + 1 bytes make up
// CONTACT_WIRE_SIZE.
void write_contact(byte_writer& out, const contact& c) {
    write_kad_id(out, c.id);
    out.u32(c.ip);
    out.u16(c.udp_port);
    out.u16(c.tcp_port);
    out.u8(c.version);
}

std::vector<std::uint8_t> make_bootstrap_req() {
    return header(KADEMLIA2_BOOTSTRAP_REQ).take();
}

std::vector<std::uint8_t> make_kademlia2_req(kad_request_type type, const kad_id& target,
                                             const kad_id& receiver) {
    byte_writer out = header(KADEMLIA2_REQ);
    out.u8(type);
    write_kad_id(out, target);
    write_kad_id(out, receiver);
    return out.take();
}

std::vector<std::uint8_t> make_search_key_req(const kad_id& key,
                                              std::span<const std::uint8_t> expression) {
    byte_writer out = header(KADEMLIA2_SEARCH_KEY_REQ);
    write_kad_id(out, key);
    out.u16(expression.empty() ? 0 : 0x8000);
    out.bytes(expression);
    return out.take();
}

std::vector<std::uint8_t> make_hello_req(const kad_id& own_id, std::uint16_t tcp_port) {
    byte_writer out = header(KADEMLIA2_HELLO_REQ);
    write_kad_id(out, own_id);
    out.u16(tcp_port);
    out.u8(KADEMLIA_VERSION);
    out.u8(0);  // no tags
    return out.take();
}

std::vector<std::uint8_t> make_ping() {
    return header(KADEMLIA2_PING).take();
}

std::optional<kad_message> parse_datagram(std::span<const std::uint8_t> datagram) {
    // Both header bytes must exist before they are read; a datagram of exactly 2 bytes goes on
    // with an empty payload.
    if (datagram.size() < 2)
        return std::nullopt;
    const std::uint8_t protocol = datagram[0];
    const std::uint8_t opcode = datagram[1];
    if (protocol != KADEMLIA_PROTOCOL && protocol != KADEMLIA_PACKED_PROTOCOL)
        return std::nullopt;
    // Known before anything is inflated: a packed datagram of another kind costs nothing.
    if (!is_parsed_opcode(opcode))
        return std::nullopt;
    try {
        std::span<const std::uint8_t> payload = datagram.subspan(2);
        // Declared outside the `if` because `payload` may come to point into it; it has to live
        // until read_message returns.
        std::vector<std::uint8_t> inflated;
        if (protocol == KADEMLIA_PACKED_PROTOCOL) {
            auto unpacked = inflate_payload(payload, MAX_INFLATED_DATAGRAM);
            if (!unpacked)
                return std::nullopt;
            inflated = std::move(*unpacked);
            payload = inflated;
        }
        byte_reader in(payload);
        return read_message(opcode, in);
    } catch (...) {
        // A malformed payload (libed2k_exception) or, for a datagram that is all counts,
        // memory: either way the datagram is dropped, never the thread that read it.
        return std::nullopt;
    }
}

}  // namespace ed2k::kad
