// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/keyword_search.hpp"

#include <mutex>

#include "ed2k/error_code.hpp"
#include "ed2k/session.hpp"

// Turns a keyword and filters into one request, which PostSearchRequest sends to a single slot's
// session and KadFilterTerms encodes for Kad. The builder's exceptions end here and become a
// result with `sent` false, so callers test that instead of catching.
SearchSendResult BuildKeywordSearch(const std::string& utf8Keyword, const SearchFilters& filters,
                                    ed2k::search_request& request) {
    request.clear();
    try {
        request = ed2k::generateSearchRequest(filters.minSize, filters.maxSize, filters.minSources,
                                              filters.minComplete, filters.fileType,
                                              filters.extension, "", 0, 0, utf8Keyword);
    } catch (const ed2k::libed2k_exception& e) {
        return {false, e.name(), e.what()};
    }
    return {true, {}, {}};
}

std::vector<std::uint8_t> KadFilterTerms(const SearchFilters& filters) {
    // A query of one space builds the filters and nothing else.
    ed2k::search_request request;
    // A refused filter gives the same empty result as no filter.
    if (!BuildKeywordSearch(" ", filters, request).sent)
        return {};
    return ed2k::encode_search_request(request);
}

bool SearchEngine::PostSearchRequest(int slot, const ed2k::search_request& request) {
    if (slot < 0 || slot >= SERVER_COUNT)
        return false;
    ed2k::session* session = SessionTable[slot].load(std::memory_order_acquire);
    // A slot without a session is reported as false, and its latest search id stays as it was.
    if (!session)
        return false;
    std::lock_guard lock(resultLock);  // as in SendEd2kSearch
    m_latestSearch[slot] = session->post_search_request(request);
    return true;
}
