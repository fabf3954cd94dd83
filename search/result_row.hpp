// SPDX-License-Identifier: GPL-3.0-or-later
// One search result as the result list stores and shows it. The record is copied whole
// between threads and into the list, so it stays a fixed-size plain block of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Strings are in the ANSI code page and NUL-terminated; the bytes after a terminator carry no
// meaning.
struct _ResultRow_Info {
    char szFileName[1024];
    char szSizeText[52];  // "0.68 GB": "%0.2f" of the fraction of the next larger unit
    std::int32_t nSources;
    char szLink[1024];  // "ed2k://|file|<name>|<size>|<MD4 hash>|/"
};

static_assert(sizeof(_ResultRow_Info) == 2104, "rows are handed around as 2104-byte records");
static_assert(offsetof(_ResultRow_Info, nSources) == 1076);
static_assert(offsetof(_ResultRow_Info, szLink) == 1080);
static_assert(std::is_standard_layout_v<_ResultRow_Info>);
static_assert(std::is_trivially_copyable_v<_ResultRow_Info>);

// The result list never holds more rows than this; later results are dropped.
constexpr int MAX_RESULT_ROWS = 2000;
