// SPDX-License-Identifier: GPL-3.0-or-later
// Whether an address a stranger named may be reached: one on the internet, never this machine
// or the local network. IPv4 follows the program's one rule for that (ed2k/address_scope.hpp);
// IPv6 must be global unicast (2000::/3), and an IPv4 address written as IPv6 (::ffff:a.b.c.d)
// is judged as the IPv4 address it reaches.
#pragma once

class QHostAddress;

bool IsInternetAddress(const QHostAddress& address);
