// SPDX-License-Identifier: GPL-3.0-or-later
// The orders the three sort buttons put the result rows in.
#pragma once

#include <cstdint>

#include "search/result_row.hpp"

// Sort codes, passed to CompareRows with every comparison.
constexpr int SORT_NAME_ASC = 1;
constexpr int SORT_NAME_DESC = 2;
constexpr int SORT_SIZE_ASC = 3;  // by the byte count, not by the rounded size text
constexpr int SORT_SIZE_DESC = 4;
constexpr int SORT_SOURCES_ASC = 5;
constexpr int SORT_SOURCES_DESC = 6;

// A row as the sort sees it: the record and its file's size in bytes, which the record's size
// text shows only rounded ("10.00 GB" would sort before "9.00 GB" as text).
struct SortableRow {
    const _ResultRow_Info* info;
    std::uint64_t fileSize;
};

// A row order for the result list's sort: negative when the first row belongs before the
// second. It must be a strict weak order for the given parameter (the sort relies on it).
using PFNROWCOMPARE = int (*)(const SortableRow&, const SortableRow&, int);

// Names compare byte by byte as unsigned values with only A-Z folded to a-z (both bytes of a
// double-byte character compare as they are), up to the first difference or terminator; a
// prefix comes first. Sizes and sources compare as numbers. Any other code gives 0.
int CompareRows(const SortableRow& a, const SortableRow& b, int code);
