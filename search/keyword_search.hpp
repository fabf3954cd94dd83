// SPDX-License-Identifier: GPL-3.0-or-later
// A keyword search with the filters the eD2k servers apply on their side, built once and then
// posted to each server on its own (the command-line tool sends to each server as it logs in).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ed2k/search_request.hpp"
#include "search/search_engine.hpp"

// What a server is asked to leave out. Zero and empty mean "no limit"; the servers compare
// strictly, so a minimum of 100 bytes asks for files of more than 100 bytes.
struct SearchFilters {
    std::uint64_t minSize = 0;  // bytes; only larger files
    std::uint64_t maxSize = 0;  // bytes; only smaller files
    unsigned minSources = 0;    // only files with more sources
    unsigned minComplete = 0;   // only files with more complete sources
    std::string fileType;       // "Audio", "Video", "Image", "Doc", "Pro", "Arc" or "Iso"
    std::string extension;      // the file name's extension, without the dot
};

// Builds the request for a UTF-8 keyword. A keyword the builder refuses leaves `request` empty
// and gives the builder's reason.
SearchSendResult BuildKeywordSearch(const std::string& utf8Keyword, const SearchFilters& filters,
                                    ed2k::search_request& request);

// The filters alone as an encoded search tree, for a Kad search (whose key word and other words
// go separately); empty when no filter is set.
std::vector<std::uint8_t> KadFilterTerms(const SearchFilters& filters);
