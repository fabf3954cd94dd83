// SPDX-License-Identifier: GPL-3.0-or-later
#include "internet_address.hpp"

#include <QHostAddress>

#include "ed2k/address_scope.hpp"

bool IsInternetAddress(const QHostAddress& address) {
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4)
        return ed2k::is_global_unicast(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    // Loopback, unspecified, link-local, unique local, multicast and the IPv4-embedding forms
    // all lie outside 2000::/3.
    return (address.toIPv6Address()[0] & 0xE0) == 0x20;
}
