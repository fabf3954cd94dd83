// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/address_scope.hpp"

namespace ed2k {

address_scope scope_of(std::uint32_t ip) {
    const std::uint32_t a = ip >> 24;
    const std::uint32_t b = (ip >> 16) & 0xFF;
    if (a == 0 || a >= 224)
        return address_scope::unusable;
    if (a == 127)
        return address_scope::loopback;
    if (a == 10 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168) ||
        (a == 169 && b == 254))
        return address_scope::local;
    return address_scope::internet;
}

}  // namespace ed2k
