// SPDX-License-Identifier: GPL-3.0-or-later
// Merging the rows of one list by file hash: the first report of a file makes its row, and
// every server that reports the file later adds its sources to that row. No Qt, no locking: the
// engine keeps one under its result lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ed2k/md4_hash.hpp"

// What one report did to its file.
struct MergeStep {
    bool isNew = false;      // the file's first report: its row is to be made
    bool changed = false;    // an earlier file's total changed: its row is to be told
    std::int32_t total = 0;  // the file's sources summed over the servers counted so far
};

class RowMerger {
  public:
    // A file counts the sources of at most this many servers; reports of further servers add
    // nothing, so one file's memory stays bounded however many servers answer.
    static constexpr std::size_t kMaxServersPerFile = 1024;

    // True when the file has been reported since the last Clear.
    bool Knows(const ed2k::md4_hash& hash) const { return m_files.count(hash) != 0; }

    // One server's report of a file with its source count. A server counts once per file, with
    // its first report; a negative count counts as 0; the total stops at INT32_MAX.
    MergeStep Add(const ed2k::md4_hash& hash, const std::string& server, std::int32_t sources);

    std::size_t FileCount() const { return m_files.size(); }
    void Clear();

  private:
    struct File {
        std::int32_t total = 0;
        std::vector<std::uint32_t> servers;  // numbers of m_serverIds, ascending
    };
    std::map<ed2k::md4_hash, File> m_files;
    // Every server seen since the last Clear, numbered, so a file keeps 4 bytes per server.
    std::unordered_map<std::string, std::uint32_t> m_serverIds;
};
