// SPDX-License-Identifier: GPL-3.0-or-later
// Turns one eD2k search-result entry into the row the result list shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ed2k/md4_hash.hpp"
#include "ed2k/messages.hpp"
#include "search/result_row.hpp"

class CUser;

// The entry's size in bytes: tag 0x02 plus tag 0x3A shifted left by 32, each 0 when missing.
std::uint64_t ResultFileSize(const ed2k::tag_list& tags);

// The entry's name: tag 0x01 (UTF-8, or whatever bytes the server sent) up to its first zero
// byte, as the row shows it.
std::string ResultFileName(const ed2k::tag_list& tags);

// The size column's text: the size as a fraction of the next larger unit, "%0.2f KB" below
// 1 KiB, "%0.2f MB" below 1 MiB and "%0.2f GB" from there on, with each division rounded to
// single precision ("0.50 KB" for 512 bytes, "0.00 MB" for 1024, "0.68 GB" for 700 MiB).
std::string FormatSizeText(std::uint64_t bytes);

// How many leading bytes of `ansi` fit into `maxBytes` without splitting a character of the
// user's ANSI code page.
std::size_t AnsiPrefixLength(CUser& user, std::string_view ansi, std::size_t maxBytes);

// "ed2k://|file|<name>|<size>|<hash>|/": the size as signed 64-bit decimal, the hash as 32
// upper-case hex digits. In the name, '|', '%', bytes below 0x20 and DEL are written as "%7C",
// "%25", "%0A" and so on, so that a name cannot break the link's fields, and so are all bytes
// of a C1 control, a bidirectional control (text_safety.hpp) or a byte that starts no character
// of the ANSI page, so that the link is safe to print; all other bytes stay as they are. When the
// link would exceed `maxLength` bytes the name is shortened at a character boundary (never inside
// an escape), so the link keeps its size and hash and still names the file.
std::string FormatEd2kLink(CUser& user, std::string_view ansiName, std::uint64_t size,
                           const ed2k::md4_hash& hash,
                           std::size_t maxLength = sizeof(_ResultRow_Info::szLink) - 1);

// The file hash a row's link ends with ("...|<32 hex digits>|/"); the zero hash when the link
// does not end that way.
ed2k::md4_hash RowLinkHash(const _ResultRow_Info& row);

// The row for one entry: the name (tag 0x01, UTF-8, up to its first zero byte) in the user's
// ANSI code page, cut at a character boundary to fit `szFileName`; the size text; the source
// count (tag 0x15 as a 32-bit integer, 0 when missing); the link. Uses `user` for conversions,
// so earlier results of `user` are gone afterwards.
_ResultRow_Info BuildResultRow(const ed2k::shared_file_entry& entry, CUser& user);
