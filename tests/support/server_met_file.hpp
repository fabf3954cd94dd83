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

// A server.met naming servers by name and port on 127.0.0.1, in order (live fake servers and
// closed ports alike): header 0x0E, a uint32 count, then per server its address, its port and a
// tag list holding its name. True when the whole file was written.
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

// The same for fake servers, each named `name_prefix` followed by its index.
inline bool write_loopback_server_met(const std::string& path,
                                      const std::vector<std::unique_ptr<fake_ed2k_server>>& servers,
                                      const std::string& name_prefix) {
    std::vector<std::pair<std::string, std::uint16_t>> named;
    for (std::size_t i = 0; i < servers.size(); ++i)
        named.emplace_back(name_prefix + std::to_string(i), servers[i]->port());
    return write_loopback_server_met(path, named);
}

}  // namespace quillon::testing
