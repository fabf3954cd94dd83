// SPDX-License-Identifier: GPL-3.0-or-later
// server.met: the eD2k servers a client knows and what it last heard from each, in eMule's file
// format.
//
// Layout: a header byte (0x0E, or 0xE0 in old files), a uint32 count, then per server a uint32
// IPv4 address (octets in order), a uint16 TCP port, a uint32 tag count and the tags. What the
// tags hold is kept in fields; tags of any other id or name, and known ones of an unexpected
// type, are kept as the bytes they were and written back unchanged, so a list written by
// another client loses nothing by passing through this one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ed2k {

// Server tag ids of server.met.
enum server_met_tag_ids : std::uint8_t {
    SMT_SERVERNAME = 0x01,    // string
    SMT_DESCRIPTION = 0x0B,   // string
    SMT_PING = 0x0C,          // uint32, milliseconds
    SMT_FAIL = 0x0D,          // uint32
    SMT_PREFERENCE = 0x0E,    // uint32
    SMT_DYNIP = 0x85,         // string: a host name
    SMT_MAXUSERS = 0x87,      // uint32
    SMT_SOFTFILES = 0x88,     // uint32
    SMT_HARDFILES = 0x89,     // uint32
    SMT_LASTPING = 0x90,      // uint32, seconds since 1970
    SMT_VERSION = 0x91,       // string, or uint32 major << 16 | minor
    SMT_UDPFLAGS = 0x92,      // uint32
    SMT_AUXPORTSLIST = 0x93,  // string: ports separated by commas
    SMT_LOWIDUSERS = 0x94,    // uint32
};

// More servers than this are not a list a person keeps; such a file is refused.
constexpr std::uint32_t MAX_SERVER_MET_SERVERS = 5000;
// More tags than this for one server are not a server entry (eMule writes about twenty).
constexpr std::uint32_t MAX_SERVER_MET_TAGS = 4096;

struct server_met_entry {
    std::string name;                  // 0x01
    std::string description;           // 0x0B
    std::array<std::uint8_t, 4> ip{};  // octets in order: 10.1.2.3 is {10, 1, 2, 3}
    std::uint16_t port = 0;            // TCP
    std::uint32_t users = 0;           // "users"
    std::uint32_t files = 0;           // "files"
    std::uint32_t udpFlags = 0;        // 0x92
    std::uint32_t failures = 0;        // 0x0D: status requests in a row without an answer
    std::uint32_t lastAnswer = 0;      // 0x90: seconds since 1970 of the last ping; 0 never
    std::uint32_t ping = 0;            // 0x0C: milliseconds
    std::uint32_t preference = 0;      // 0x0E: eMule's 0 normal, 1 high, 2 low
    std::string dynIp;                 // 0x85
    std::uint32_t maxUsers = 0;        // 0x87
    std::uint32_t softFiles = 0;       // 0x88
    std::uint32_t hardFiles = 0;       // 0x89
    std::string version;               // 0x91; a number is kept as "major.minor" ("17.15")
    std::string auxPorts;              // 0x93
    std::uint32_t lowIdUsers = 0;      // 0x94
    // The other tags, one after the other as they were read, and how many there are.
    std::vector<std::uint8_t> otherTags;
    std::uint32_t otherTagCount = 0;

    bool operator==(const server_met_entry&) const = default;
};

// The servers of a server.met image; nothing when the image is not a whole one, with `why` set
// to a phrase saying what is wrong ("its first byte is 0x0F, not 0x0E or 0xE0"). Bytes after the
// last server are ignored, as eMule does. A server whose address and port came before is left
// out (the first one stays), and so is a repeated known tag of one server (the first stays).
std::optional<std::vector<server_met_entry>> read_server_met(std::span<const std::uint8_t> image,
                                                             std::string* why = nullptr);

// A server.met image (header 0x0E) of the servers: the first of each address and port, at most
// MAX_SERVER_MET_SERVERS of them. Fields that are 0 or empty are left out; strings with bytes
// outside ASCII get a UTF-8 byte order mark, as eMule writes them; the other tags follow the
// known ones unchanged (otherTags must be as read_server_met left them). Strings longer than a
// tag holds (65,535 bytes) are cut. read_server_met reads the image back equal.
std::vector<std::uint8_t> write_server_met(std::span<const server_met_entry> servers);

}  // namespace ed2k
