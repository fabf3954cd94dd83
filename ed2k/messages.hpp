// SPDX-License-Identifier: GPL-3.0-or-later
// The eD2k messages a search client sends and reads: login, server answers, search results,
// and the few peer messages it answers. Readers take a payload (already inflated) and throw
// libed2k_exception(decode_packet_error) when it is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ed2k/md4_hash.hpp"
#include "ed2k/tag.hpp"

namespace ed2k {

// Client <-> server opcodes (protocol 0xE3).
enum server_opcodes : std::uint8_t {
    OP_LOGINREQUEST = 0x01,
    OP_REJECT = 0x05,
    OP_GETSERVERLIST = 0x14,
    OP_OFFERFILES = 0x15,
    OP_SEARCHREQUEST = 0x16,
    OP_DISCONNECT = 0x18,
    OP_QUERY_MORE_RESULT = 0x21,
    OP_SERVERLIST = 0x32,
    OP_SEARCHRESULT = 0x33,
    OP_SERVERSTATUS = 0x34,
    OP_SERVERMESSAGE = 0x38,
    OP_IDCHANGE = 0x40,
    OP_SERVERIDENT = 0x41,
};

// Client <-> client opcodes.
enum peer_opcodes : std::uint8_t {
    OP_HELLO = 0x01,           // 0xE3
    OP_HELLOANSWER = 0x4C,     // 0xE3
    OP_MESSAGE = 0x4E,         // 0xE3
    OP_CHATCAPTCHAREQ = 0xA5,  // 0xC5
    OP_CHATCAPTCHARES = 0xA6,  // 0xC5
};

// Capability bits a client announces at login.
enum client_capabilities : std::uint32_t {
    SRVCAP_ZLIB = 0x0001,
    SRVCAP_AUXPORT = 0x0004,
    SRVCAP_NEWTAGS = 0x0008,
    SRVCAP_UNICODE = 0x0010,
    SRVCAP_LARGEFILES = 0x0100,
};

// Flags a server announces in OP_IDCHANGE.
enum server_tcp_flags : std::uint32_t {
    SRV_TCPFLG_COMPRESSION = 0x0001,
    SRV_TCPFLG_NEWTAGS = 0x0008,
    SRV_TCPFLG_UNICODE = 0x0010,
    SRV_TCPFLG_LARGEFILES = 0x0100,
};

constexpr std::uint32_t CLIENT_LOGIN_CAPABILITIES =
    SRVCAP_ZLIB | SRVCAP_AUXPORT | SRVCAP_NEWTAGS | SRVCAP_UNICODE | SRVCAP_LARGEFILES;
constexpr std::uint32_t LIBED2K_EMULE_VERSION = 0x01020080;
// An eMule chat captcha picture larger than this is dropped.
constexpr std::size_t MAX_CAPTCHA_SIZE = 64 * 1024;
// Received chat texts are cut to this many bytes.
constexpr std::size_t MAX_CHAT_MESSAGE = 450;

// A 32-bit client id or IPv4 address (octets in order in the little-endian bytes) and a port.
struct net_identifier {
    std::uint32_t m_nIP = 0;
    std::uint16_t m_nPort = 0;
    friend bool operator==(const net_identifier&, const net_identifier&) = default;
};

std::vector<std::uint8_t> make_login_request(const md4_hash& user_hash, std::uint16_t port,
                                             const std::string& client_name);

struct id_change {
    std::uint32_t client_id = 0;
    std::uint32_t tcp_flags = 0;
    std::uint32_t aux_port = 0;
};
id_change read_id_change(std::span<const std::uint8_t> payload);

struct server_status {
    std::uint32_t users_count = 0;
    std::uint32_t files_count = 0;
};
server_status read_server_status(std::span<const std::uint8_t> payload);

std::string read_server_message(std::span<const std::uint8_t> payload);

struct server_ident {
    md4_hash hash;
    net_identifier address;
    std::string name;
    std::string description;
};
server_ident read_server_ident(std::span<const std::uint8_t> payload);

std::vector<net_identifier> read_server_list(std::span<const std::uint8_t> payload);

struct shared_file_entry {
    md4_hash m_hFile;
    net_identifier m_network_point;
    tag_list m_list;
};

struct shared_files_list {
    std::uint32_t m_size = 0;  // entries kept; equals m_collection.size()
    std::vector<shared_file_entry> m_collection;

    // Bytes the entries and every tag of them hold outside the list itself.
    std::size_t heap_size() const {
        std::size_t n = m_collection.capacity() * sizeof(shared_file_entry);
        for (const auto& e : m_collection)
            n += e.m_list.heap_size();
        return n;
    }
};

// What one OP_SEARCHRESULT may cost. Servers send at most 300 entries a packet and real entries
// carry 5 to 20 tags; the caps leave room for servers that page differently or send more media
// tags, and stop a 2 MiB packet of tiny entries or tags from becoming tens of megabytes of
// objects. Entries and tags past them are stepped over, not built.
constexpr std::size_t MAX_SEARCH_RESULT_ENTRIES = 1000;
constexpr std::size_t MAX_SEARCH_RESULT_TAGS = 64;

struct search_result {
    shared_files_list files;
    bool more = false;  // the server holds more results
};
// OP_SEARCHRESULT: a uint32 count (at most tag_list::max_count), the entries and, when exactly
// one byte is left, the "more" flag. Keeps the first MAX_SEARCH_RESULT_ENTRIES entries with
// their first MAX_SEARCH_RESULT_TAGS tags; the rest is checked and skipped.
search_result read_search_result(std::span<const std::uint8_t> payload);

struct hello {
    md4_hash user_hash;
    net_identifier client;  // client id and listen port
    tag_list tags;
    net_identifier server;
};
// OP_HELLO carries a hash-length byte (16) that OP_HELLOANSWER lacks.
hello read_hello(std::span<const std::uint8_t> payload, bool with_hash_length);
std::vector<std::uint8_t> make_hello(const hello& h, bool with_hash_length);
// The tags libed2k sends in its hello and hello answer.
tag_list make_hello_tags(const std::string& client_name, const std::string& mod_name,
                         std::uint16_t version);

std::string read_chat_message(std::span<const std::uint8_t> payload);

// The picture bytes of an eMule chat captcha request; nothing when larger than
// MAX_CAPTCHA_SIZE.
std::optional<std::vector<std::uint8_t>> read_captcha_request(
    std::span<const std::uint8_t> payload);

}  // namespace ed2k
