// SPDX-License-Identifier: GPL-3.0-or-later
// A server.met naming fake servers on 127.0.0.1, for pointing the program at them.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_ed2k_server.hpp"

namespace quillon::testing {

// Header 0x0E, a uint32 count, then per server its address, its port and a tag list holding its
// name, `name_prefix` followed by its index. True when the whole file was written.
inline bool write_loopback_server_met(const std::string& path,
                                      const std::vector<std::unique_ptr<fake_ed2k_server>>& servers,
                                      const std::string& name_prefix) {
    std::vector<std::uint8_t> met = {0x0E, static_cast<std::uint8_t>(servers.size()), 0, 0, 0};
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::uint16_t port = servers[i]->port();
        const std::string name = name_prefix + std::to_string(i);
        met.insert(met.end(), {127, 0, 0, 1, static_cast<std::uint8_t>(port),
                               static_cast<std::uint8_t>(port >> 8)});
        met.insert(met.end(),
                   {1, 0, 0, 0, 0x02, 1, 0, 0x01, static_cast<std::uint8_t>(name.size()), 0});
        met.insert(met.end(), name.begin(), name.end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(met.data()), static_cast<std::streamsize>(met.size()));
    return static_cast<bool>(out);
}

// The same for servers given by name and port on 127.0.0.1, in order: live fake servers and
// closed ports alike.
inline bool write_loopback_server_met(
    const std::string& path, const std::vector<std::pair<std::string, std::uint16_t>>& servers) {
    std::vector<std::uint8_t> met = {0x0E, static_cast<std::uint8_t>(servers.size()), 0, 0, 0};
    for (const auto& [name, port] : servers) {
        met.insert(met.end(), {127, 0, 0, 1, static_cast<std::uint8_t>(port),
                               static_cast<std::uint8_t>(port >> 8)});
        met.insert(met.end(),
                   {1, 0, 0, 0, 0x02, 1, 0, 0x01, static_cast<std::uint8_t>(name.size()), 0});
        met.insert(met.end(), name.begin(), name.end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(met.data()), static_cast<std::streamsize>(met.size()));
    return static_cast<bool>(out);
}

}  // namespace quillon::testing
