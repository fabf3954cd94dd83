// SPDX-License-Identifier: GPL-3.0-or-later
// The Kad nodes this client knows, in Kademlia's k-buckets: bucket i holds nodes whose id
// shares exactly i leading bits with our own. A full bucket keeps its old nodes (nodes that
// have been up long tend to stay up) and takes a new one only in place of one that stopped
// answering.
//
// One address, or one /24 network, holds only a few places in the whole table: a node that
// names hundreds of made-up contacts on one machine (or a nodes.dat full of them) can neither
// fill the table nor turn this client's checks on one victim's ports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ed2k/kad_packet.hpp"

namespace ed2k::kad {

class routing_table {
  public:
    static constexpr std::size_t bucket_size = 10;
    // A node that has not answered this many requests in a row is dropped.
    static constexpr int max_failures = 2;
    // Nodes at one IP address (two nodes may share a machine), and in one /24 network.
    static constexpr std::size_t max_per_ip = 2;
    static constexpr std::size_t max_per_subnet = 10;

    explicit routing_table(const kad_id& own_id);

    const kad_id& own_id() const { return m_own; }

    // Adds the node, or refreshes the one with the same address and port (a node that comes
    // back under another id is another node: it starts afresh in its new id's bucket). False
    // when it is not taken: our own id, no address or port, a full bucket, or its address or
    // /24 network holds its share of the table already.
    bool add(const contact& c);
    // The node at this address answered: it is live, verified and its failures are forgotten.
    // False when no such node is in the table.
    bool answered(std::uint32_t ip, std::uint16_t udp_port);
    // The node at this address did not answer; dropped after max_failures in a row.
    void failed(std::uint32_t ip, std::uint16_t udp_port);
    bool contains(std::uint32_t ip, std::uint16_t udp_port) const;

    // Up to `count` nodes closest to `target` by XOR distance, closest first, answered or not.
    std::vector<contact> closest(const kad_id& target, std::size_t count) const;
    // Nodes that have not answered yet and have not been asked to, marked as asked now.
    std::vector<contact> take_unchecked(std::size_t count);
    // Every node, live ones first.
    std::vector<contact> all() const;
    // The nodes that have answered, now or before they were saved, live ones first: what is
    // worth saving.
    std::vector<contact> verified() const;

    std::size_t size() const;
    std::size_t live() const;

  private:
    struct entry {
        contact node;
        bool live = false;
        bool checking = false;  // a check was sent and not answered yet
        int failures = 0;
    };
    std::size_t bucket_of(const kad_id& id) const;
    // Whether the address and its /24 have room for one more node, `leaving` (an entry about to
    // make room, or null) not counted.
    bool address_has_room(std::uint32_t ip, const entry* leaving) const;
    entry* find(std::uint32_t ip, std::uint16_t udp_port);
    const entry* find(std::uint32_t ip, std::uint16_t udp_port) const;

    kad_id m_own;
    std::array<std::vector<entry>, 129> m_buckets;
};

}  // namespace ed2k::kad
