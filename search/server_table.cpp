// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ed2k/archive.hpp"
#include "ed2k/tag.hpp"

ServerEntry MakeServerEntry(const std::string& name, const std::string& host, int port) {
    ServerEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
    std::snprintf(e.host, sizeof e.host, "%s", host.c_str());
    e.port = port;
    return e;
}

const ServerTableType ServerTable = {
    MakeServerEntry("eMule Sunrise", "176.123.5.89", 4725),
    MakeServerEntry("eMule Security", "45.82.80.155", 5687),
    MakeServerEntry("Sharing-Devils No.2", "85.121.5.137", 4232),
    MakeServerEntry("Sharing-Devils No.4", "91.208.162.87", 4232),
    MakeServerEntry("Nordic Server", "77.42.68.79", 4232),
    MakeServerEntry("MO-Server", "91.208.162.182", 4232),
    MakeServerEntry("Mazinga Server", "213.141.198.207", 4232),
    MakeServerEntry("ed2k-rust", "85.17.116.222", 6082),
    MakeServerEntry("Ed2k-rust 2", "45.87.41.16", 6262),
    MakeServerEntry("GrupoTS Server", "145.239.2.134", 4661),
    MakeServerEntry("eMule Cosmic", "212.95.35.240", 4232),
    MakeServerEntry("Sharing-Devils No.3", "91.208.162.55", 4235),
};

namespace {
// A server list with more entries than this is not one a person keeps.
constexpr std::uint32_t kMaxServerMetEntries = 100000;
constexpr std::size_t kMaxServerMetBytes = 16 * 1024 * 1024;
}  // namespace

std::optional<std::vector<ServerEntry>> ParseServerMet(std::span<const std::uint8_t> bytes) {
    try {
        ed2k::byte_reader in(bytes);
        const std::uint8_t header = in.u8();
        if (header != 0x0E && header != 0xE0)
            return std::nullopt;
        const std::uint32_t count = in.u32();
        if (count > kMaxServerMetEntries)
            return std::nullopt;

        std::vector<ServerEntry> servers;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t ip = in.u32();
            const std::uint16_t port = in.u16();
            const ed2k::tag_list tags = ed2k::tag_list::read(in);
            if (servers.size() == SERVER_COUNT)
                continue;  // read on: the file must be whole
            char host[16];
            std::snprintf(host, sizeof host, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF,
                          (ip >> 16) & 0xFF, ip >> 24);
            std::string name = tags.getStringTagByNameId(ed2k::ST_SERVERNAME);
            if (name.empty())
                name = host;
            servers.push_back(MakeServerEntry(name, host, port));
        }
        return servers;
    } catch (const ed2k::libed2k_exception&) {
        return std::nullopt;
    }
}

namespace {

// The whole file, or nothing when it is not a regular file, cannot be read or is too large.
// Opening does not wait: a FIFO opened the ordinary way would block until something writes
// to it, and start-up with it; so the file is opened without waiting and checked for a
// regular file before the first read, through the descriptor that is then read.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.emplace();
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || bytes->size() + static_cast<std::size_t>(n) > kMaxServerMetBytes) {
                bytes.reset();
                break;
            }
            if (n == 0)
                break;
            bytes->insert(bytes->end(), buffer, buffer + n);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

ServerTableType LoadServerTable(const std::string& serverMetPath) {
    if (serverMetPath.empty())
        return ServerTable;
    const auto bytes = ReadRegularFile(serverMetPath);
    if (!bytes)
        return ServerTable;

    const auto servers = ParseServerMet(*bytes);
    // A list without a single server would leave the program with nobody to ask.
    if (!servers || servers->empty())
        return ServerTable;
    ServerTableType table{};
    for (std::size_t i = 0; i < servers->size(); ++i)
        table[i] = (*servers)[i];
    return table;
}
