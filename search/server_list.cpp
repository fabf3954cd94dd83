// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_list.hpp"

#include <cstring>

#include "ed2k/file_io.hpp"

namespace {

// A server list of the most servers it may hold, with long descriptions, is a few megabytes.
constexpr std::size_t kMaxServerListBytes = 16 * 1024 * 1024;

}  // namespace

// An image with no servers and a damaged image are different results: the first is an empty
// vector, the second is nothing at all, and callers test for both.
std::optional<std::vector<ServerListEntry>> ParseServerList(std::span<const std::uint8_t> bytes,
                                                            std::string* why) {
    return ed2k::read_server_met(bytes, why);
}

std::vector<std::uint8_t> WriteServerList(std::span<const ServerListEntry> entries) {
    return ed2k::write_server_met(entries);
}

bool SaveServerList(const std::string& path, std::span<const ServerListEntry> entries,
                    std::string* error) {
    // The whole image is built in memory before the file is touched. The result is an errno value,
    // 0 meaning saved.
    const int err = ed2k::save_file_atomically(path, WriteServerList(entries));
    // A null `error` is allowed, and on success the caller's string is left unchanged.
    if (err != 0 && error)
        *error = "Cannot save the server list " + path + ": " + std::strerror(err) + ".";
    return err == 0;
}

std::optional<std::vector<ServerListEntry>> LoadServerList(const std::string& path,
                                                           std::string* error) {
    // Each refusal below goes through here, so the messages share one form and the result is
    // nullopt, which a caller can tell from an empty list.
    auto fail = [&](const std::string& why) -> std::optional<std::vector<ServerListEntry>> {
        if (error)
            *error = "Cannot read the server list " + path + ": " + why + ".";
        return std::nullopt;
    };
    const ed2k::file_read file = ed2k::read_small_file(path, kMaxServerListBytes);
    switch (file.failure) {
        case ed2k::read_failure::none:
            break;
        case ed2k::read_failure::missing:
            // An engaged optional with an empty vector: a first run without a file must not look
            // like a damaged one.
            return std::vector<ServerListEntry>{};
        case ed2k::read_failure::io:
            return fail(std::strerror(file.error));
        case ed2k::read_failure::not_regular:
            return fail("it is not a regular file");
        case ed2k::read_failure::too_large:
            return fail("it is larger than a server list can be");
    }
    std::string why;
    // The size check comes first, so the parser is given at most 16 MiB.
    auto entries = ParseServerList(file.bytes, &why);
    if (!entries)
        return fail("it is not a whole server list: " + why);
    return entries;
}
