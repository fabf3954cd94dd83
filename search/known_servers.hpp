// SPDX-License-Identifier: GPL-3.0-or-later
// The whole server list while the engine runs: which entry each of the twelve TCP slots holds,
// which entries no slot holds (those are searched over UDP), and what each server last told us,
// so the list can be saved with it. Safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "search/server_list.hpp"
#include "search/server_table.hpp"

class KnownServers {
  public:
    // Slot i holds entry i, for the first twelve entries.
    explicit KnownServers(std::vector<ServerListEntry> list = {});
    // The slots of a server table: each non-empty slot holds its own entry, appended in slot
    // order. A host that is not a dotted IPv4 address keeps its name in dynIp and address 0.
    explicit KnownServers(const ServerTableType& table);

    std::size_t Size() const;
    ServerListEntry Entry(std::size_t index) const;
    // The whole list, with what was learnt of each server so far.
    std::vector<ServerListEntry> Snapshot() const;

    // The entry a slot holds, or nothing for an empty slot.
    std::optional<std::size_t> HeldBy(int slot) const;
    // The slot holding an entry, or -1.
    int SlotOf(std::size_t index) const;
    // Moves the slot to the next entry, round robin from where the last move stopped (at first
    // just after the entries the slots started on), that no slot holds and whose address is
    // usable. Its old entry is free again. Returns the new entry, or nothing when there is
    // none to move to (the slot then keeps its entry).
    std::optional<std::size_t> MoveSlot(int slot);
    // Entries no slot holds, in list order: the servers a search asks over UDP.
    std::vector<std::size_t> Unheld() const;

    // Appends the servers of `more` whose address and port the list does not have yet (a list
    // downloaded while the engine runs). Returns how many were added.
    std::size_t Merge(const std::vector<ServerListEntry>& more);

    // What the servers told us. `now` is seconds since 1970.
    // A status request went out to it: one more failure until something comes back.
    void StatusRequested(std::size_t index);
    // Anything valid came from it (a status answer, search results, a login).
    void Answered(std::size_t index, std::uint32_t now);
    void StatusAnswered(std::size_t index, std::uint32_t users, std::uint32_t files,
                        std::uint32_t maxUsers, std::uint32_t softFiles, std::uint32_t hardFiles,
                        std::uint32_t udpFlags, std::uint32_t lowIdUsers, std::uint32_t pingMs,
                        std::uint32_t now);

  private:
    mutable std::mutex m_mutex;
    std::vector<ServerListEntry> m_list;
    std::array<std::optional<std::size_t>, SERVER_COUNT> m_slots{};
    std::size_t m_cursor = 0;  // where the next MoveSlot starts looking
};

// "a.b.c.d" of an entry's address.
std::string EntryAddress(const ServerListEntry& entry);
