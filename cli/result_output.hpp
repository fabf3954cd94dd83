// SPDX-License-Identifier: GPL-3.0-or-later
// How quillon-search prints what the servers found: a line per row as it arrives, or, with
// --unique, a line per file hash once the search is over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/result_row.hpp"
#include "search/search_engine.hpp"

// A JSON string of the exact text. What JSON requires is escaped (quote, backslash, C0), and
// so is everything a terminal would act on or that would reorder the line (DEL, C1, the
// bidirectional controls), so that JSON viewed on a terminal is as safe as the plain lines and
// a JSON reader still gets the name's characters. Bytes that are no UTF-8 cannot be written in
// JSON at all and become U+FFFD.
std::string JsonString(std::string_view text);

// Prints one row as a tab-separated line, or as a JSON object when `json`, and flushes.
void PrintRow(const _ResultRow_Info& row, const ResultOrigin& origin, bool json);

// One file as every server that reported it saw it.
struct MergedFile {
    _ResultRow_Info row{};  // as it first arrived
    ResultOrigin first;     // who reported it first
    std::int64_t sources = 0;
    std::vector<std::string> servers;  // in the order they reported it
};

// The rows of all servers merged by file hash, in the order of first arrival. A server that
// reports the same file twice adds its sources once (its first report).
class MergedFiles {
  public:
    void Add(const _ResultRow_Info& row, const ResultOrigin& origin);
    const std::vector<MergedFile>& Files() const { return m_files; }

  private:
    std::vector<MergedFile> m_files;
    std::unordered_map<std::string, std::size_t> m_byHash;  // upper-case hex → index
};

// Prints one merged file: the row's line with the summed sources; JSON also lists the servers.
void PrintMergedFile(const MergedFile& file, bool json);
