// SPDX-License-Identifier: GPL-3.0-or-later
// A fake Kad node as the Kad client under test knows a node: its nodes.dat contact.
#pragma once

#include <algorithm>

#include "ed2k/kad_packet.hpp"
#include "fake_kad_node.hpp"

namespace quillon::testing {

inline ed2k::kad::contact KadContactOf(const FakeKadNetwork& net, int node) {
    ed2k::kad::contact c;
    std::copy(net.Id(node).begin(), net.Id(node).end(), c.id.data.begin());
    c.ip = net.Endpoint(node).ip;
    c.udp_port = net.Port(node);
    c.tcp_port = net.TcpPort(node);
    c.version = 8;
    return c;
}

}  // namespace quillon::testing
