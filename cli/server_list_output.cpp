// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/server_list_output.hpp"

#include <cstdio>
#include <ctime>

#include "cli/result_output.hpp"
#include "search/known_servers.hpp"
#include "search/text_safety.hpp"

namespace {

// "2026-12-16T03:59:36Z"; empty for 0, a server that never answered.
std::string IsoTime(std::uint32_t seconds) {
    if (seconds == 0)
        return {};
    // gmtime_r needs a pointer to a time_t, which may be wider than the 32-bit field.
    const std::time_t t = seconds;
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr)
        return {};
    // The text takes 20 characters and a terminator; 32-bit seconds end in 2106, so the year keeps
    // four digits.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "a.b.c.d:port"; a server known only by a host name goes by that name.
std::string Address(const ServerListEntry& server) {
    // The host name is used only when all four bytes are zero; a server with both goes by its
    // numeric address.
    const bool noAddress =
        server.ip[0] == 0 && server.ip[1] == 0 && server.ip[2] == 0 && server.ip[3] == 0;
    const std::string host =
        noAddress && !server.dynIp.empty() ? server.dynIp : EntryAddress(server);
    return host + ":" + std::to_string(server.port);
}

}  // namespace

std::string ServerLine(const ServerListEntry& server, bool json) {
    const std::string when = IsoTime(server.lastAnswer);
    // Holds only the numeric parts: with 32-bit values the longest, flags and failures in JSON,
    // takes 46 characters. Names have no such bound and go straight into the string.
    char numbers[96];
    if (json) {
        std::string out = "{\"name\":" + JsonString(server.name);
        out += ",\"address\":" + JsonString(Address(server));
        std::snprintf(numbers, sizeof numbers, ",\"users\":%u,\"files\":%u", server.users,
                      server.files);
        out += numbers;
        // The null goes in without quotes, while a real time is a JSON string.
        out += ",\"last_answer\":" + (when.empty() ? std::string("null") : JsonString(when));
        std::snprintf(numbers, sizeof numbers, ",\"udp_flags\":%u,\"failures\":%u}",
                      server.udpFlags, server.failures);
        return out + numbers;
    }
    std::string out = SafeToShow(server.name) + "\t" + SafeToShow(Address(server));
    std::snprintf(numbers, sizeof numbers, "\t%u\t%u\t", server.users, server.files);
    out += numbers;
    out += when.empty() ? std::string("never") : when;
    // Flags of 26 read 0x1a here but 26 in the JSON object.
    std::snprintf(numbers, sizeof numbers, "\t0x%x\t%u", server.udpFlags, server.failures);
    return out + numbers;
}
