// SPDX-License-Identifier: GPL-3.0-or-later
// How a session reaches its server and keeps the connection.
#pragma once

#include <cstddef>
#include <string>

namespace ed2k {

struct server_connection_parameters {
    server_connection_parameters() = default;
    // Durations are in seconds; a value of 0 or less means "never".
    server_connection_parameters(std::string name, std::string host, int port,
                                 int operations_timeout, int keep_alive_timeout,
                                 int reconnect_timeout, int announce_timeout,
                                 std::size_t announce_items_per_call_limit)
        : name(std::move(name)),
          host(std::move(host)),
          port(port),
          operations_timeout(operations_timeout),
          keep_alive_timeout(keep_alive_timeout),
          reconnect_timeout(reconnect_timeout),
          announce_timeout(announce_timeout),
          announce_items_per_call_limit(announce_items_per_call_limit) {}

    std::string name;  // a label, copied into every server alert
    std::string host;  // a DNS name or an address
    int port = 0;
    int operations_timeout = 0;  // resolving, connecting and login may each take this long
    int keep_alive_timeout = 0;  // OP_GETSERVERLIST after this much outgoing silence
    int reconnect_timeout = 0;   // wait after a connection ended with an error
    int announce_timeout = 0;    // unused: a search client has nothing to offer
    std::size_t announce_items_per_call_limit = 50;
};

}  // namespace ed2k
