// SPDX-License-Identifier: GPL-3.0-or-later
// How a query becomes a Kad keyword search: its words, the key word's hash, and the search
// tree of the other words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ed2k/md4_hash.hpp"

namespace ed2k::kad {

// The MD4 digest of the bytes.
md4_hash md4_digest(std::span<const std::uint8_t> bytes);

// The query's words as Kad nodes index them: split at any of
// ` ( ) [ ] { } < > , . _ - ! ? : ; \ / "`, words of fewer than 3 UTF-8 bytes dropped, ASCII
// letters lower-cased, in the query's order, each word once.
std::vector<std::string> kad_keywords(std::string_view utf8_query);

// MD4 of the word's UTF-8 bytes: MD4("matrix") is b1e6832c7b5a1326cb61268d4f6a9944.
md4_hash kad_keyword_hash(std::string_view word);

// The search tree that goes with the key word: the other words, each a string term (0x01),
// joined by AND operators (00 00) in prefix order; empty when there is only one word.
std::vector<std::uint8_t> kad_search_expression(const std::vector<std::string>& words);

}  // namespace ed2k::kad
