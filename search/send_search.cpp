// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/error_code.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/session.hpp"
#include "search/search_engine.hpp"
#include "search/user.hpp"

namespace {

ed2k::search_request KeywordRequest(const char* utf8) {
    return ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, utf8);
}

}  // namespace

SearchSendResult SearchEngine::SendEd2kSearch(const char16_t* keyword) {
    // Every slot builds from the same text, so a refusal is known before anything is sent; no
    // server ever sees half a search.
    try {
        CUser user;
        KeywordRequest(user.WideToUtf8(keyword));
    } catch (const ed2k::libed2k_exception& e) {
        return {false, e.name(), e.what()};
    }

    for (auto& slot : SessionTable) {
        ed2k::session* session = slot.load(std::memory_order_acquire);
        if (!session)
            continue;
        CUser user;
        session->post_search_request(KeywordRequest(user.WideToUtf8(keyword)));
    }
    return {true, {}, {}};
}
