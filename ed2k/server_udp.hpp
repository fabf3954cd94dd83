// SPDX-License-Identifier: GPL-3.0-or-later
// eD2k server datagrams: the status ping and the global keyword search that go to servers the
// client is not logged in to, and the answers that come back.
//
// A datagram is `E3 <opcode> <payload>`: no length field, no compression. A datagram with any
// other first byte is obfuscated or foreign and is dropped, as this client sends and reads only
// plain datagrams. Servers answer a search with one or more results chained in one datagram;
// every length in them is checked against what is really there and what is kept is capped as
// on TCP.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ed2k/messages.hpp"
#include "ed2k/search_request.hpp"

namespace ed2k {

// Client <-> server datagram opcodes (protocol 0xE3).
enum server_udp_opcodes : std::uint8_t {
    OP_GLOBSEARCHREQ3 = 0x90,   // tag block + search tree
    OP_GLOBSEARCHREQ2 = 0x92,   // search tree
    OP_GLOBSERVSTATREQ = 0x96,  // challenge
    OP_GLOBSERVSTATRES = 0x97,  // challenge echoed, counts, limits, flags
    OP_GLOBSEARCHREQ = 0x98,    // search tree
    OP_GLOBSEARCHRES = 0x99,    // one or more results
};

// What a server says it takes over UDP, in its status answer.
enum server_udp_flags : std::uint32_t {
    SRV_UDPFLG_EXT_GETSOURCES = 0x0001,
    SRV_UDPFLG_EXT_GETFILES = 0x0002,  // takes OP_GLOBSEARCHREQ2 (and REQ3 with LARGEFILES)
    SRV_UDPFLG_NEWTAGS = 0x0008,
    SRV_UDPFLG_UNICODE = 0x0010,
    SRV_UDPFLG_EXT_GETSOURCES2 = 0x0020,
    SRV_UDPFLG_LARGEFILES = 0x0100,  // 64-bit search terms and sizes
    SRV_UDPFLG_UDPOBFUSCATION = 0x0200,
    SRV_UDPFLG_TCPOBFUSCATION = 0x0400,
};

// The one tag of the OP_GLOBSEARCHREQ3 tag block and its only defined value: the client reads
// compact tags and 64-bit sizes in the answers.
constexpr std::uint8_t CT_SERVER_UDPSEARCH_FLAGS = 0x0E;
constexpr std::uint8_t SRVCAP_UDP_NEWTAGS_LARGEFILES = 0x01;

// A server listens for plain datagrams on its TCP port + 4. Nothing for a TCP port with no
// such neighbour (0, or above 65531).
std::optional<std::uint16_t> server_udp_port(std::uint16_t tcp_port);

// The protocol byte and opcode of a datagram from a server: nothing when it is shorter than two
// bytes or does not start with 0xE3 (obfuscated, packed or foreign).
std::optional<std::uint8_t> server_udp_opcode(std::span<const std::uint8_t> datagram);

// A fresh status challenge: 0x55AA0000 plus 16 random bits, never 0.
std::uint32_t make_server_status_challenge();
// OP_GLOBSERVSTATREQ, the whole 6-byte datagram.
std::vector<std::uint8_t> make_server_status_request(std::uint32_t challenge);

// What OP_GLOBSERVSTATRES tells. Fields the server left out are 0.
struct server_udp_status {
    std::uint32_t challenge = 0;  // the caller compares it with the one it sent
    std::uint32_t users = 0;
    std::uint32_t files = 0;
    std::uint32_t max_users = 0;
    std::uint32_t soft_files = 0;
    std::uint32_t hard_files = 0;
    std::uint32_t udp_flags = 0;
    std::uint32_t low_id_users = 0;
    friend bool operator==(const server_udp_status&, const server_udp_status&) = default;
};
// Reads a whole datagram as OP_GLOBSERVSTATRES. Nothing when it is not `E3 97` or its payload is
// shorter than 12 bytes. Later fields are read only when complete: max users from 16 payload
// bytes, the file limits from 24, the UDP flags from 28, low-id users from 32. The obfuscation
// ports and key (payload bytes 32 to 39) and anything past them are ignored.
std::optional<server_udp_status> read_server_status_answer(std::span<const std::uint8_t> datagram);

struct global_search_request {
    std::uint8_t opcode = OP_GLOBSEARCHREQ;
    std::vector<std::uint8_t> datagram;  // whole, from the 0xE3
};
// The search datagram for a server with these UDP flags (0 for a server that never answered a
// status request):
//   EXT_GETFILES and LARGEFILES  OP_GLOBSEARCHREQ3, tag block then the tree
//   EXT_GETFILES only            OP_GLOBSEARCHREQ2, the tree
//   otherwise                    OP_GLOBSEARCHREQ, the tree
// Numbers above 32 bits are written as 64-bit terms only for a server with LARGEFILES. Nothing
// when the request has such a number and the server lacks LARGEFILES (the clamped term would
// ask for other files), or when the request is empty.
std::optional<global_search_request> make_global_search_request(const search_request& request,
                                                                std::uint32_t server_udp_flags);

struct global_search_answer {
    std::vector<shared_file_entry> entries;
    // Something after the entries kept was not a whole result: a short or forged entry, or
    // bytes other than `E3 99` between entries. The rest of the datagram was dropped.
    bool malformed = false;
};
// Reads a whole datagram as OP_GLOBSEARCHRES: results (hash, source id and port, tag list) one
// after another, each following one introduced by `E3 99`. Keeps the first
// MAX_SEARCH_RESULT_ENTRIES results with their first MAX_SEARCH_RESULT_TAGS tags; a tag count
// larger than the bytes left could hold ends the datagram before anything is reserved for it.
// On the first error the results read so far are kept. Nothing when the datagram is not
// `E3 99`. Malformed bytes never make it throw.
std::optional<global_search_answer> read_global_search_answer(
    std::span<const std::uint8_t> datagram);

}  // namespace ed2k
