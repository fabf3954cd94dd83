// SPDX-License-Identifier: GPL-3.0-or-later
// The alert queue's budgets over a long session: what a reader pops gives its room back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ed2k/alert_queue.hpp"
#include "ed2k/alert_types.hpp"

namespace {

std::unique_ptr<ed2k::alert> ServerMessage(std::size_t bytes) {
    auto a = std::make_unique<ed2k::server_message_alert>();
    a->server_message.assign(bytes, 'm');
    return a;
}

std::unique_ptr<ed2k::alert> PeerMessage(std::size_t bytes) {
    auto a = std::make_unique<ed2k::peer_message_alert>();
    a->m_strMessage.assign(bytes, 'p');
    return a;
}

// A reader that pops each alert as it comes sees every one of them, however many bytes pass
// through the queue over its life: many times its budget, in each share.
TEST(AlertQueue, PoppedAlertsGiveTheirBytesBack) {
    const struct {
        const char* share;
        std::unique_ptr<ed2k::alert> (*make)(std::size_t);
        std::size_t budget;
    } shares[] = {
        {"server and session", ServerMessage, ed2k::alert_queue::default_byte_budget},
        {"peer events", PeerMessage, ed2k::alert_queue::peer_event_byte_budget},
    };
    for (const auto& s : shares) {
        SCOPED_TRACE(s.share);
        ed2k::alert_queue queue(10);
        queue.set_mask(ed2k::alert::all_categories);
        const std::size_t each = s.budget / 4;
        std::size_t passed = 0;
        for (int i = 0; i < 20; ++i) {  // five times the budget
            auto a = s.make(each);
            const std::size_t bytes = a->memory_size();
            queue.post(std::move(a));
            EXPECT_EQ(queue.queued_bytes(), bytes) << "alert " << i;
            auto popped = queue.pop();
            ASSERT_NE(popped, nullptr)
                << "alert " << i << " was dropped after " << passed << " bytes had passed";
            EXPECT_EQ(popped->memory_size(), bytes);
            passed += bytes;
        }
        EXPECT_EQ(queue.queued_bytes(), 0u);
        EXPECT_GT(passed, 4 * s.budget);
    }
}

}  // namespace
