// SPDX-License-Identifier: GPL-3.0-or-later
#include <mutex>

#include "ed2k/error_code.hpp"
#include "ed2k/kad_client.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/server_udp_client.hpp"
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

    // Under the lock the readers check answers with, so none of them sees a search posted
    // without its number.
    std::lock_guard lock(resultLock);
    StartNewList();
    for (int i = 0; i < SERVER_COUNT; ++i) {
        ed2k::session* session = SessionTable[i].load(std::memory_order_acquire);
        if (!session)
            continue;
        CUser user;
        m_latestSearch[i] = session->post_search_request(KeywordRequest(user.WideToUtf8(keyword)));
    }
    if (ed2k::server_udp_client* udp = m_udpClient.load(std::memory_order_acquire)) {
        CUser user;
        PostUdpSearch(*udp, KeywordRequest(user.WideToUtf8(keyword)));
    }
    if (ed2k::kad::client* kad = m_kadClient.load(std::memory_order_acquire)) {
        CUser user;
        PostKadSearch(*kad, user.WideToUtf8(keyword));
    }
    return {true, {}, {}};
}
