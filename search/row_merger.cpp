// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/row_merger.hpp"

#include <algorithm>
#include <limits>

// Sums a file's sources over distinct servers: each server name becomes a small number, and a
// binary search of the file's sorted numbers tells whether it was counted before.
MergeStep RowMerger::Add(const ed2k::md4_hash& hash, const std::string& server,
                         std::int32_t sources) {
    const auto [it, isNew] = m_files.try_emplace(hash);
    File& file = it->second;
    MergeStep step;
    step.isNew = isNew;
    // Checked before the server is numbered, so reports for a full file don't grow m_serverIds.
    if (file.servers.size() >= kMaxServersPerFile) {
        step.total = file.total;
        return step;
    }
    const auto [idIt, idIsNew] =
        m_serverIds.try_emplace(server, static_cast<std::uint32_t>(m_serverIds.size()));
    const std::uint32_t id = idIt->second;
    const auto place = std::lower_bound(file.servers.begin(), file.servers.end(), id);
    if (place != file.servers.end() && *place == id) {
        step.total = file.total;  // this server's report of the file is counted already
        return step;
    }
    file.servers.insert(place, id);
    // Added in 64 bits, since 2147483647 + 5 would overflow before the cap below applies.
    const std::int64_t sum =
        static_cast<std::int64_t>(file.total) + std::max<std::int32_t>(sources, 0);
    const std::int32_t total = static_cast<std::int32_t>(
        std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
    step.changed = !isNew && total != file.total;
    file.total = total;
    step.total = total;
    return step;
}

// Both go together: restarted numbering would make kept files mistake new servers for counted
// ones.
void RowMerger::Clear() {
    m_files.clear();
    m_serverIds.clear();
}
