// SPDX-License-Identifier: GPL-3.0-or-later
// The rows the window benchmarks feed in: one server's i-th film, with a name, size and link of
// the usual lengths.
#pragma once

#include <cstdio>

#include "search/result_row.hpp"

inline _ResultRow_Info SampleRow(int server, int i) {
    _ResultRow_Info row{};
    std::snprintf(row.szFileName, sizeof row.szFileName, "Server %d Film %d 1080p.mkv", server, i);
    std::snprintf(row.szSizeText, sizeof row.szSizeText, "1.%02d GB", i % 100);
    std::snprintf(row.szLink, sizeof row.szLink,
                  "ed2k://|file|Server %d Film %d 1080p.mkv|1181116006|%032d|/", server, i, i);
    row.nSources = i;
    return row;
}
