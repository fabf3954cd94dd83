// SPDX-License-Identifier: GPL-3.0-or-later
// Kad 2 datagrams: the few a search-only client sends and parses.
//
// A plain datagram is `E4 <opcode> <payload>`, a packed one `E5 <opcode> <zlib payload>`. Any
// other first byte is an obfuscated or foreign datagram, which this client does not speak: it
// is dropped. Every count and length in what arrives is checked against what is really there,
// and what is kept of one datagram is capped, so a forged datagram costs at most a few hundred
// kilobytes however it is made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ed2k/archive.hpp"
#include "ed2k/md4_hash.hpp"
#include "ed2k/messages.hpp"

namespace ed2k::kad {

// A Kad id, keyword hash or file hash: 128 bits, byte 0 the most significant (MD4 byte order).
using kad_id = md4_hash;

// On the wire a 128-bit value is four uint32 little-endian, the most significant word first:
// MD4 b1 e6 83 2c 7b 5a ... travels as 2c 83 e6 b1 26 13 5a 7b ...
kad_id read_kad_id(byte_reader& in);
void write_kad_id(byte_writer& out, const kad_id& id);
// The XOR distance of two ids.
kad_id kad_distance(const kad_id& a, const kad_id& b);

constexpr std::uint8_t KADEMLIA_PROTOCOL = 0xE4;
constexpr std::uint8_t KADEMLIA_PACKED_PROTOCOL = 0xE5;

enum kad_opcode : std::uint8_t {
    KADEMLIA2_BOOTSTRAP_REQ = 0x01,
    KADEMLIA2_BOOTSTRAP_RES = 0x09,
    KADEMLIA2_HELLO_REQ = 0x11,
    KADEMLIA2_HELLO_RES = 0x19,
    KADEMLIA2_REQ = 0x21,
    KADEMLIA2_RES = 0x29,
    KADEMLIA2_SEARCH_KEY_REQ = 0x33,
    KADEMLIA2_SEARCH_RES = 0x3B,
    KADEMLIA2_PING = 0x60,
    KADEMLIA2_PONG = 0x61,
};

// The type byte of KADEMLIA2_REQ: how many contacts the asker wants back.
enum kad_request_type : std::uint8_t {
    KADEMLIA_FIND_VALUE = 0x02,
    KADEMLIA_STORE = 0x04,
    KADEMLIA_FIND_NODE = 0x0B,
};

// The Kad version this client names in its hello (aMule 2.3.3 speaks 8).
constexpr std::uint8_t KADEMLIA_VERSION = 0x08;

// A node: 25 bytes on the wire (id, IPv4, UDP port, TCP port, version).
struct contact {
    kad_id id;
    std::uint32_t ip = 0;  // the host-order value: 1.2.3.4 is 0x01020304
    std::uint16_t udp_port = 0;
    std::uint16_t tcp_port = 0;
    std::uint8_t version = 0;
    // Not on the wire: the node has answered this client, or the one that saved it in a
    // nodes.dat (version 2's verified byte). A node named by another node never is.
    bool verified = false;
    friend bool operator==(const contact&, const contact&) = default;
};
constexpr std::size_t CONTACT_WIRE_SIZE = 25;
contact read_contact(byte_reader& in);
void write_contact(byte_writer& out, const contact& c);

// What one answer may keep. A node sends up to 20 contacts and up to 50 results in a datagram;
// more is kept only up to these caps and the rest is stepped over.
constexpr std::size_t MAX_CONTACTS_PER_ANSWER = 32;
constexpr std::size_t MAX_RESULTS_PER_ANSWER = 64;
constexpr std::size_t MAX_TAGS_PER_RESULT = 64;
// A packed datagram inflates to at most this many bytes, or it is dropped.
constexpr std::size_t MAX_INFLATED_DATAGRAM = 256 * 1024;

// ---- what this client sends: whole datagrams, header included ----------------------------

std::vector<std::uint8_t> make_bootstrap_req();
// `receiver` must be the id of the node the request goes to: a node ignores a request that
// names another id.
std::vector<std::uint8_t> make_kademlia2_req(kad_request_type type, const kad_id& target,
                                             const kad_id& receiver);
// Without an expression the start position is 0; with one, bit 0x8000 is set and the
// expression (an encoded search tree) follows.
std::vector<std::uint8_t> make_search_key_req(const kad_id& key,
                                              std::span<const std::uint8_t> expression);
// Our id, our TCP port, KADEMLIA_VERSION and no tags.
std::vector<std::uint8_t> make_hello_req(const kad_id& own_id, std::uint16_t tcp_port);
std::vector<std::uint8_t> make_ping();

// ---- what this client reads --------------------------------------------------------------

struct bootstrap_res {
    kad_id sender;
    std::uint16_t tcp_port = 0;
    std::uint8_t version = 0;
    std::vector<contact> contacts;
};
struct kademlia2_res {
    kad_id target;
    std::vector<contact> contacts;
};
struct hello_res {
    kad_id sender;
    std::uint16_t tcp_port = 0;
    std::uint8_t version = 0;
};
struct pong {
    std::uint16_t udp_port = 0;  // the port the node saw us send from
};
struct search_res {
    kad_id sender;
    kad_id key;
    // Each result: its file hash in MD4 byte order (ready for an ed2k:// link) and its tags
    // (name 0x01, size 0x02, type 0x03, sources 0x15, ...). m_network_point is left zero.
    std::vector<shared_file_entry> results;
};
using kad_message = std::variant<bootstrap_res, kademlia2_res, hello_res, pong, search_res>;

// Parses one received datagram. Nothing for anything this client drops: an obfuscated or
// foreign datagram, an opcode it does not use, a packed payload that does not inflate within
// MAX_INFLATED_DATAGRAM, or a malformed or truncated payload. Never throws.
std::optional<kad_message> parse_datagram(std::span<const std::uint8_t> datagram);

}  // namespace ed2k::kad
