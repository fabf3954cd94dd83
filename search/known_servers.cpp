// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/known_servers.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Keeps the server list and a table from slot to list index, both behind one mutex that each
// public method locks for itself. A constructor fills the first slots, MoveSlot later points a
// slot at another entry, and the status methods write what a server reported into its entry.
// Entries are appended but never removed or reordered, so an index handed out earlier still names
// the same server. Methods given an index outside the list change nothing or return an empty
// value.
bool UsableAddress(const ServerListEntry& e) {
    return e.ip != std::array<std::uint8_t, 4>{} && e.port != 0;
}

std::optional<std::array<std::uint8_t, 4>> DottedAddress(const char* host) {
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(host, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        return std::nullopt;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                       static_cast<std::uint8_t>(c),
                                       static_cast<std::uint8_t>(d)};
}

}  // namespace

std::string EntryAddress(const ServerListEntry& e) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", e.ip[0], e.ip[1], e.ip[2], e.ip[3]);
    return text;
}

KnownServers::KnownServers(std::vector<ServerListEntry> list) : m_list(std::move(list)) {
    const std::size_t held = std::min<std::size_t>(m_list.size(), SERVER_COUNT);
    for (std::size_t i = 0; i < held; ++i)
        m_slots[i] = i;
    // May equal the list's size, for example 5 with five entries; MoveSlot's modulo brings it back
    // to 0.
    m_cursor = held;
}

KnownServers::KnownServers(const ServerTableType& table) {
    for (int slot = 0; slot < SERVER_COUNT; ++slot) {
        const ServerEntry& s = table[slot];
        if (s.empty())
            continue;
        ServerListEntry e;
        e.name = s.name;
        e.port = static_cast<std::uint16_t>(s.port);
        if (auto ip = DottedAddress(s.host))
            e.ip = *ip;
        else
            e.dynIp = s.host;
        // Taken before the append, so it is the new entry's index. With only slots 0 and 2 filled,
        // they hold entries 0 and 1.
        m_slots[slot] = m_list.size();
        m_list.push_back(std::move(e));
    }
    m_cursor = m_list.size();
}

std::size_t KnownServers::Size() const {
    std::lock_guard lock(m_mutex);
    return m_list.size();
}

ServerListEntry KnownServers::Entry(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_list.size() ? m_list[index] : ServerListEntry{};
}

std::vector<ServerListEntry> KnownServers::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_list;
}

std::optional<std::size_t> KnownServers::HeldBy(int slot) const {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || slot >= SERVER_COUNT)
        return std::nullopt;
    return m_slots[slot];
}

int KnownServers::SlotOf(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    for (int slot = 0; slot < SERVER_COUNT; ++slot)
        if (m_slots[slot] == index)
            return slot;
    return -1;
}

std::optional<std::size_t> KnownServers::MoveSlot(int slot) {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || slot >= SERVER_COUNT || m_list.empty())
        return std::nullopt;
    // Locks nothing, as MoveSlot already holds the mutex, which is not recursive.
    const auto held = [this](std::size_t index) {
        return std::find(m_slots.begin(), m_slots.end(), index) != m_slots.end();
    };
    // One full turn at most. With 14 usable entries and slots on 0 to 11, moving slot 3 takes
    // entry 12, and moving slot 5 takes 13 and sets the cursor to 0. Moving slot 0 then passes 0,
    // 1 and 2, which are held, and takes 3, which slot 3 gave up.
    for (std::size_t step = 0; step < m_list.size(); ++step) {
        const std::size_t index = (m_cursor + step) % m_list.size();
        if (held(index) || !UsableAddress(m_list[index]))
            continue;
        // Overwriting the index is what frees the old entry. Until here it counted as held, so a
        // slot is not moved to the entry it already has.
        m_slots[slot] = index;
        m_cursor = (index + 1) % m_list.size();
        return index;
    }
    return std::nullopt;
}

std::vector<std::size_t> KnownServers::Unheld() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (std::find(m_slots.begin(), m_slots.end(), i) == m_slots.end())
            out.push_back(i);
    return out;
}

void KnownServers::StatusRequested(std::size_t index) {
    std::lock_guard lock(m_mutex);
    if (index < m_list.size())
        ++m_list[index].failures;
}

void KnownServers::Answered(std::size_t index, std::uint32_t now) {
    std::lock_guard lock(m_mutex);
    if (index >= m_list.size())
        return;
    // Any answer clears the whole count, however many requests went unanswered before it.
    m_list[index].failures = 0;
    m_list[index].lastAnswer = now;
}

void KnownServers::StatusAnswered(std::size_t index, std::uint32_t users, std::uint32_t files,
                                  std::uint32_t maxUsers, std::uint32_t softFiles,
                                  std::uint32_t hardFiles, std::uint32_t udpFlags,
                                  std::uint32_t lowIdUsers, std::uint32_t pingMs,
                                  std::uint32_t now) {
    std::lock_guard lock(m_mutex);
    if (index >= m_list.size())
        return;
    ServerListEntry& e = m_list[index];
    e.users = users;
    e.files = files;
    e.maxUsers = maxUsers;
    e.softFiles = softFiles;
    e.hardFiles = hardFiles;
    e.udpFlags = udpFlags;
    e.lowIdUsers = lowIdUsers;
    e.ping = pingMs;
    e.failures = 0;
    e.lastAnswer = now;
}

std::size_t KnownServers::Merge(const std::vector<ServerListEntry>& more) {
    std::lock_guard lock(m_mutex);
    std::size_t added = 0;
    for (const ServerListEntry& e : more) {
        if (m_list.size() >= MAX_SERVER_LIST_ENTRIES)
            break;
        // Compares with the list as it grows, so a server named twice in `more` is added once.
        const bool known = std::any_of(m_list.begin(), m_list.end(), [&e](const auto& k) {
            return k.ip == e.ip && k.port == e.port;
        });
        // Servers known by name only have address 0 and are left out here unless they were given
        // an address first.
        if (known || !UsableAddress(e))
            continue;
        // Appending leaves the indexes in m_slots valid; the new entry is unheld until MoveSlot
        // picks it.
        m_list.push_back(e);
        ++added;
    }
    return added;
}
