// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_routing_table.hpp"

#include <algorithm>
#include <bit>

namespace ed2k::kad {

// Keeps known nodes sorted into buckets by id and tracks which of them answer. add() brings in
// nodes as unchecked, take_unchecked() hands them out and marks them, and the caller then reports
// the outcome through answered() or failed(). That outcome decides whether a node counts as live,
// may be replaced in a full bucket or is dropped. Nodes are looked up by address and UDP port, a
// pair that add() keeps unique in the table, while the id only selects the bucket. Contacts are
// returned as copies, so later changes to the table do not affect them.
routing_table::routing_table(const kad_id& own_id) : m_own(own_id) {}

std::size_t routing_table::bucket_of(const kad_id& id) const {
    const kad_id d = kad_distance(m_own, id);
    for (std::size_t i = 0; i < d.data.size(); ++i) {
        // The first nonzero byte of the distance holds the first differing bit. For a distance
        // starting 00 13, i is 1 and 0x13 has 3 leading zeros, so the bucket is 1 * 8 + 3 = 11.
        if (d.data[i] != 0)
            return i * 8 + static_cast<std::size_t>(std::countl_zero(d.data[i]));
    }
    // A valid index, as the array has 129 buckets, but add() refuses our own id, so this one stays
    // empty.
    return 128;  // our own id
}

// Scans all buckets because the bucket follows from the id, which a caller with only an address
// does not have. The pointer is good only until its bucket is changed.
routing_table::entry* routing_table::find(std::uint32_t ip, std::uint16_t udp_port) {
    for (auto& bucket : m_buckets) {
        for (auto& e : bucket) {
            if (e.node.ip == ip && e.node.udp_port == udp_port)
                return &e;
        }
    }
    return nullptr;
}

const routing_table::entry* routing_table::find(std::uint32_t ip, std::uint16_t udp_port) const {
    return const_cast<routing_table*>(this)->find(ip, udp_port);
}

bool routing_table::address_has_room(std::uint32_t ip, const entry* leaving) const {
    std::size_t sameIp = 0;
    std::size_t sameSubnet = 0;
    for (const auto& bucket : m_buckets) {
        for (const auto& e : bucket) {
            if (&e == leaving || (e.node.ip >> 8) != (ip >> 8))
                continue;
            ++sameSubnet;
            sameIp += e.node.ip == ip;
        }
    }
    return sameIp < max_per_ip && sameSubnet < max_per_subnet;
}

bool routing_table::add(const contact& c) {
    if (c.ip == 0 || c.udp_port == 0 || c.id == m_own)
        return false;
    if (entry* known = find(c.ip, c.udp_port)) {
        if (known->node.id != c.id) {
            // The address now speaks with another id: it is another node, to be checked again.
            // Move it to the bucket of its new id.
            auto& old = m_buckets[bucket_of(known->node.id)];
            // Erased before the limits are checked, so the node's old entry does not count against
            // its own address. `known` must not be used after this.
            old.erase(std::find_if(old.begin(), old.end(), [&](const entry& e) {
                return e.node.ip == c.ip && e.node.udp_port == c.udp_port;
            }));
        } else {
            known->node.tcp_port = c.tcp_port;
            known->node.version = c.version;
            // Once set, the mark stays: the same node named again by another node arrives
            // unverified and must not lose it.
            known->node.verified = known->node.verified || c.verified;
            return true;
        }
    }
    auto& bucket = m_buckets[bucket_of(c.id)];
    auto dead = bucket.end();
    if (bucket.size() >= bucket_size) {
        // Only a node that has failed makes room; live and unchecked nodes stay.
        dead = std::find_if(bucket.begin(), bucket.end(),
                            [](const entry& e) { return e.failures > 0 && !e.live; });
        if (dead == bucket.end())
            return false;
    }
    // Checked while the failed entry is still in place, so a refusal here leaves the bucket as it
    // was.
    if (!address_has_room(c.ip, dead == bucket.end() ? nullptr : &*dead))
        return false;
    if (dead != bucket.end())
        bucket.erase(dead);
    bucket.push_back(entry{c});
    return true;
}

bool routing_table::answered(std::uint32_t ip, std::uint16_t udp_port) {
    entry* e = find(ip, udp_port);
    if (!e)
        return false;
    e->live = true;
    e->node.verified = true;
    e->checking = false;
    e->failures = 0;
    return true;
}

void routing_table::failed(std::uint32_t ip, std::uint16_t udp_port) {
    for (auto& bucket : m_buckets) {
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
            if (it->node.ip != ip || it->node.udp_port != udp_port)
                continue;
            // Lets take_unchecked() hand the node out again, even one that used to be live.
            it->checking = false;
            it->live = false;
            // The first failure only makes the node replaceable; the second in a row removes it.
            // Erasing invalidates `it`, so the loop must not go on.
            if (++it->failures >= max_failures)
                bucket.erase(it);
            return;
        }
    }
}

bool routing_table::contains(std::uint32_t ip, std::uint16_t udp_port) const {
    return find(ip, udp_port) != nullptr;
}

std::vector<contact> routing_table::closest(const kad_id& target, std::size_t count) const {
    // The pointers refer to entries in the buckets, which nothing changes before the copies are
    // made below.
    std::vector<std::pair<kad_id, const contact*>> all;
    for (const auto& bucket : m_buckets) {
        for (const auto& e : bucket)
            all.emplace_back(kad_distance(e.node.id, target), &e.node);
    }
    const std::size_t n = std::min(count, all.size());
    // Only the first n places are put in order, which is all that gets copied.
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<contact> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(*all[i].second);
    return out;
}

std::vector<contact> routing_table::take_unchecked(std::size_t count) {
    std::vector<contact> out;
    for (auto& bucket : m_buckets) {
        for (auto& e : bucket) {
            if (out.size() >= count)
                return out;
            // A node already handed out is passed over until answered() or failed() clears its
            // mark, so repeated calls do not ask it twice at once.
            if (!e.live && !e.checking) {
                e.checking = true;
                out.push_back(e.node);
            }
        }
    }
    return out;
}

std::vector<contact> routing_table::all() const {
    std::vector<contact> live, other;
    for (const auto& bucket : m_buckets) {
        for (const auto& e : bucket)
            (e.live ? live : other).push_back(e.node);
    }
    live.insert(live.end(), other.begin(), other.end());
    return live;
}

std::vector<contact> routing_table::verified() const {
    std::vector<contact> out = all();
    // Removal keeps the order of all(), so live nodes still come first.
    std::erase_if(out, [](const contact& c) { return !c.verified; });
    return out;
}

std::size_t routing_table::size() const {
    std::size_t n = 0;
    for (const auto& bucket : m_buckets)
        n += bucket.size();
    return n;
}

std::size_t routing_table::live() const {
    std::size_t n = 0;
    for (const auto& bucket : m_buckets)
        n += static_cast<std::size_t>(
            std::count_if(bucket.begin(), bucket.end(), [](const entry& e) { return e.live; }));
    return n;
}

}  // namespace ed2k::kad
