// SPDX-License-Identifier: GPL-3.0-or-later
// Where an IPv4 address is: the machine itself, a local network, or the internet. Addresses
// that came from the network (a downloaded list, a server, a Kad node) are used only when they
// are on the internet, so nobody out there can aim this program at the machine it runs on or at
// the user's local network. What the user names may be anything.
#pragma once

#include <cstdint>

namespace ed2k {

enum class address_scope {
    unusable,  // "this network" (0/8), multicast, reserved and broadcast (224/3)
    loopback,  // 127/8
    local,     // 10/8, 172.16/12, 192.168/16, link-local 169.254/16
    internet,  // everything else, the shared address space 100.64/10 included
};

// `ip` in host order: 1.2.3.4 is 0x01020304.
address_scope scope_of(std::uint32_t ip);

// An address a stranger may name: a unicast address on the internet.
inline bool is_global_unicast(std::uint32_t ip) {
    return scope_of(ip) == address_scope::internet;
}

}  // namespace ed2k
