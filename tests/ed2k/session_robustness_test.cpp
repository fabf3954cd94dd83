// SPDX-License-Identifier: GPL-3.0-or-later
// A server that misbehaves must not take the session down: the connection is closed with an
// error and made again, and hostile sizes never turn into big allocations.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <iostream>

#include "ed2k/alert_queue.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/search_request.hpp"
#include "fake_ed2k_server.hpp"
#include "session_support.hpp"

namespace quillon::testing {
namespace {

using ed2k::server_connection_closed;
using ed2k::server_connection_initialized_alert;
using ed2k::shared_files_alert;
namespace asio = boost::asio;

// More than any of these packets may cost, far less than the 100 MB a zlib bomb asks for.
constexpr std::size_t kMemoryBound = 48u * 1024 * 1024;

ed2k::search_request query(const std::string& text) {
    return ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, text);
}

// A search that comes back proves the connection works.
void expect_search_works(ed2k::session& s, alert_log& alerts) {
    s.post_search_request(query("survivor"));
    auto result = alerts.wait_for<shared_files_alert>();
    ASSERT_TRUE(result) << alerts.dump();
    ASSERT_EQ(result->m_files.m_collection.size(), 1u);
    EXPECT_EQ(result->m_files.m_collection[0].m_list.getStringTagByNameId(ed2k::FT_FILENAME),
              "survivor.txt");
}

TEST(SessionRobustness, MisbehavingServerIsDroppedAndReconnected) {
    using ed2k::errors::error_code_enum;
    struct row {
        const char* what;
        std::function<void(fake_ed2k_server&)> act;
        std::optional<error_code_enum> error;  // the exact reason, where it is known
    };
    const row rows[] = {
        {"garbage", [](auto& s) { s.misbehave(misbehaviour::garbage); },
         ed2k::errors::invalid_protocol_type},
        {"oversized length", [](auto& s) { s.misbehave(misbehaviour::oversized_length); },
         ed2k::errors::invalid_packet_size},
        {"truncated packet, then close",
         [](auto& s) { s.misbehave(misbehaviour::truncated_then_close); }, std::nullopt},
        {"invalid tag type in a result",
         [](auto& s) { s.misbehave(misbehaviour::invalid_tag_in_result); },
         ed2k::errors::decode_packet_error},
        {"262,145 results", [](auto& s) { s.misbehave(misbehaviour::too_many_results); },
         ed2k::errors::decode_packet_error},
        {"4,294,967,295 results",
         [](auto& s) {
             s.send_packet(kProtoEdonkey, op::search_result, bytes{0xFF, 0xFF, 0xFF, 0xFF});
         },
         ed2k::errors::decode_packet_error},
        {"server message longer than its packet",
         [](auto& s) {
             s.send_packet(kProtoEdonkey, op::server_message, bytes{0xFF, 0x7F, 'h'});
         },
         ed2k::errors::decode_packet_error},
        {"string tag of type STR17 in a result",
         [](auto& s) {
             wire_writer w;
             w.u32(1).hash(hash16{4}).u32(kLoopbackId).u16(4662).u32(1);
             w.u8(0xA1).u8(tagid::name).raw(std::string(17, 'n'));
             s.send_packet(kProtoEdonkey, op::search_result, w.data());
         },
         ed2k::errors::decode_packet_error},
        {"connection closed", [](auto& s) { s.misbehave(misbehaviour::close); }, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        logged_in_session t;
        t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
        ASSERT_TRUE(t.log_in({.reconnect = 1}));
        // A result is only read as the answer to a search: one the server leaves to the row.
        t.server.update_options([](server_options& o) { o.search.answer = false; });
        t.session->post_search_request(query("survivor"));
        ASSERT_TRUE(t.server.wait_for_searches(1));
        // Sent on the server's thread, so after it has handled (and left) the search.
        ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, op::server_message, bytes{1, 0, '-'}));
        t.server.update_options([](server_options& o) { o.search.answer = true; });

        std::size_t before = current_rss_bytes();
        reset_peak_rss();
        r.act(t.server);
        auto closed = t.alerts.wait_for<server_connection_closed>();
        ASSERT_TRUE(closed) << t.alerts.dump();
        EXPECT_TRUE(closed->m_error);
        EXPECT_NE(closed->m_error, boost::asio::error::operation_aborted);
        if (r.error) {
            EXPECT_EQ(closed->m_error, ed2k::make_error_code(*r.error))
                << closed->m_error.message();
        }
        EXPECT_TRUE(peak_rss_within(before, kMemoryBound));

        ASSERT_TRUE(t.server.wait_for_logins(2));
        ASSERT_TRUE(t.alerts.wait_for<server_connection_initialized_alert>()) << t.alerts.dump();
        ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
    }
}

TEST(SessionRobustness, LoginThatFailsIsRetried) {
    struct row {
        const char* what;
        login_mode mode;
        std::optional<ed2k::errors::error_code_enum> error;
    };
    const row rows[] = {
        {"closed right after the login", login_mode::close, std::nullopt},
        {"login never answered", login_mode::ignore, ed2k::errors::timed_out},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.login.mode = r.mode;
        logged_in_session t(o);
        t.connect({.operations = 1, .reconnect = 1});

        auto closed = t.alerts.wait_for<server_connection_closed>();
        ASSERT_TRUE(closed) << t.alerts.dump();
        EXPECT_TRUE(closed->m_error);
        EXPECT_NE(closed->m_error, boost::asio::error::operation_aborted);
        if (r.error) {
            EXPECT_EQ(closed->m_error, ed2k::make_error_code(*r.error));
        }
        // It keeps trying while the server keeps failing.
        EXPECT_TRUE(t.server.wait_for_logins(3, 20s));
        EXPECT_TRUE(t.alerts.all<server_connection_initialized_alert>().empty());
    }
}

TEST(SessionRobustness, IgnoresPacketsItHasNoUseFor) {
    logged_in_session t;
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    ASSERT_TRUE(t.log_in());

    bytes not_zlib = {0x12, 0x34, 0x56, 0x78, 0x9A};
    bytes users = {0, 0, 0, 0};
    bytes unknown = {'x', 'y', 'z'};
    ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, op::reject, {}));
    ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, 0x18, {}));     // OP_DISCONNECT
    ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, 0x43, users));  // OP_USERS_LIST
    ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, 0x77, unknown));
    ASSERT_TRUE(t.server.send_packet(kProtoPacked, op::server_message, {}));  // nothing to inflate
    ASSERT_TRUE(t.server.send_packet(kProtoPacked, op::server_message, not_zlib));
    wire_writer list;
    list.u8(1).u32(kLoopbackId).u16(4661);
    ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, op::server_list, list.data()));
    // A packed packet that does inflate is read like a plain one.
    wire_writer text;
    text.str16("packed hello");
    ASSERT_TRUE(t.server.send_raw(frame_packed(op::server_message, text.data())));

    auto message = t.alerts.wait_for<ed2k::server_message_alert>(
        10s, [](const auto& m) { return m.server_message == "packed hello"; });
    EXPECT_TRUE(message) << t.alerts.dump();
    ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
    EXPECT_EQ(t.server.connection_count(), 1u);
    EXPECT_TRUE(t.alerts.all<server_connection_closed>().empty()) << t.alerts.dump();
}

TEST(SessionRobustness, ZlibBombIsDroppedWithoutInflating) {
    logged_in_session t;
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    ASSERT_TRUE(t.log_in());

    std::size_t before = current_rss_bytes();
    reset_peak_rss();
    ASSERT_TRUE(t.server.misbehave(misbehaviour::zlib_bomb));
    // The packet is dropped and the stream goes on: a search on the same connection works.
    ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
    EXPECT_TRUE(peak_rss_within(before, kMemoryBound));
    EXPECT_EQ(t.server.connection_count(), 1u);
    EXPECT_TRUE(t.alerts.all<server_connection_closed>().empty()) << t.alerts.dump();
    for (const auto* m : t.alerts.all<ed2k::server_message_alert>()) {
        EXPECT_LT(m->server_message.size(), 1000u);
    }
}

// Garbage after whatever the server sent before makes the session drop the connection and log
// in again, which it can only do once it has read everything before the garbage: a way to wait
// for the session to have taken in a packet that may not have brought any alert.
::testing::AssertionResult read_all_sent(logged_in_session& t) {
    const std::size_t logins = t.server.logins().size();
    if (!t.server.misbehave(misbehaviour::garbage))
        return ::testing::AssertionFailure() << "no connection to send on";
    if (!t.server.wait_for_logins(logins + 1))
        return ::testing::AssertionFailure() << "no new login\n" << t.alerts.dump();
    return ::testing::AssertionSuccess();
}

std::size_t bytes_of_all(alert_log& alerts) {
    std::size_t sum = 0;
    for (const ed2k::alert* a : alerts.all<ed2k::alert>())
        sum += a->memory_size();
    return sum;
}

TEST(SessionRobustness, FloodedAnswersKeepTheirCapsAndOneAnswerPerSearch) {
    struct row {
        const char* what;
        misbehaviour flood;
        std::size_t entries;
        std::size_t tags;
    };
    const row rows[] = {
        {"3 entries of 233,000 tags", misbehaviour::result_tag_flood, 3,
         ed2k::MAX_SEARCH_RESULT_TAGS},
        {"80,000 entries", misbehaviour::result_entry_flood, ed2k::MAX_SEARCH_RESULT_ENTRIES, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.search.answer = false;  // the flood is the answer
        logged_in_session t(o);
        ASSERT_TRUE(t.log_in({.reconnect = 1}));
        const std::uint32_t id = t.session->post_search_request(query("anything"));
        ASSERT_TRUE(t.server.wait_for_searches(1));
        // Nothing is popped until the server has sent all and the session read all of it.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(t.server.misbehave(r.flood));
        ASSERT_TRUE(read_all_sent(t));

        const auto results = t.alerts.all<shared_files_alert>();
        ASSERT_EQ(results.size(), 1u) << t.alerts.dump();
        EXPECT_EQ(results[0]->m_search_id, id);
        ASSERT_EQ(results[0]->m_files.m_collection.size(), r.entries);
        for (const auto& e : results[0]->m_files.m_collection)
            EXPECT_EQ(e.m_list.size(), r.tags);
        EXPECT_LE(bytes_of_all(t.alerts), ed2k::alert_queue::default_byte_budget);
        // Only the garbage ended the connection: the floods themselves are well formed.
        const auto closed = t.alerts.all<server_connection_closed>();
        ASSERT_EQ(closed.size(), 1u) << t.alerts.dump();
        EXPECT_EQ(closed[0]->m_error, ed2k::make_error_code(ed2k::errors::invalid_protocol_type));
    }
}

TEST(SessionRobustness, ServerMessagesNoOneReadsStayWithinTheByteBudget) {
    logged_in_session t;
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    ASSERT_TRUE(t.log_in({.reconnect = 1}));
    // 100 messages of 64,000 bytes: 6.4 MB, a tenth of the count limit.
    wire_writer message;
    message.str16(std::string(64'000, 'm'));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, op::server_message, message.data()));
    ASSERT_TRUE(read_all_sent(t));

    const auto messages = t.alerts.all<ed2k::server_message_alert>();
    EXPECT_GT(messages.size(), 10u);
    EXPECT_LT(messages.size(), 100u);
    EXPECT_LE(bytes_of_all(t.alerts), ed2k::alert_queue::default_byte_budget);
    // Read, they make room again.
    ASSERT_TRUE(t.alerts.wait_for<server_connection_initialized_alert>()) << t.alerts.dump();
    ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
}

TEST(SessionRobustness, PeersCannotCrowdSearchResultsOutOfTheQueue) {
    logged_in_session t;
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    ASSERT_TRUE(t.log_in({.reconnect = 1}));
    // More hellos than the queue holds alerts, one peer after the other, none of them read.
    for (int i = 0; i < 1100; ++i) {
        auto peer = t.server.connect_peer(t.session->listen_port());
        ASSERT_TRUE(peer->wait_connected());
        peer->send_hello();
        ASSERT_TRUE(peer->wait_hello_answer()) << "peer " << i;
        peer->close();
    }
    const std::uint32_t id = t.session->post_search_request(query("survivor"));
    ASSERT_TRUE(t.server.wait_for_searches(1));
    ASSERT_TRUE(read_all_sent(t));

    const auto results = t.alerts.all<shared_files_alert>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->m_search_id, id);
    ASSERT_EQ(results[0]->m_files.m_collection.size(), 1u);
    EXPECT_GT(t.alerts.all<ed2k::peer_connected_alert>().size(), 0u);
    EXPECT_LE(t.alerts.all<ed2k::peer_alert>().size(),
              ed2k::alert_queue::peer_event_limit + results.size());
}

TEST(SessionRobustness, SlowDripIsReassembled) {
    server_options o;
    o.drip_delay = 3ms;
    logged_in_session t(o);
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    // The dripped login answer takes about a second; the login timeout leaves room for it.
    ASSERT_TRUE(t.log_in({.operations = 5}));

    ASSERT_TRUE(t.alerts.wait_for<ed2k::server_status_alert>()) << t.alerts.dump();
    auto ident = t.alerts.wait_for<ed2k::server_identity_alert>();
    ASSERT_TRUE(ident) << t.alerts.dump();
    EXPECT_EQ(ident->server_name, o.login.server_name);
    auto message = t.alerts.wait_for<ed2k::server_message_alert>();
    ASSERT_TRUE(message) << t.alerts.dump();
    EXPECT_EQ(message->server_message, o.login.message);
    ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
    EXPECT_TRUE(t.alerts.all<server_connection_closed>().empty()) << t.alerts.dump();
}

// A hello as eMule sends it, framed.
bytes hello_packet() {
    wire_writer w;
    w.u8(16).hash(hash16{0x11, 0x22, 0x33, 0x44, 0x55, 14, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                         0xEE, 111, 0xFF});
    w.u32(kLoopbackId).u16(4662);
    write_tag_list(w,
                   {wire_tag::text(tagid::name, "flood"), wire_tag::integer(tagid::version, 0x3C)},
                   tag_form::old_form);
    w.u32(0).u16(0);
    return frame(kProtoEdonkey, op::hello, w.data());
}

// A peer on the listening port that sends hello after hello and never reads what comes back.
// Each hello asks for an answer and would be worth an alert; the session must close the peer
// before either piles up, and the next search's answer must still get through.
TEST(SessionRobustness, HelloFloodFromAPeerThatNeverReadsIsClosed) {
    // What a flood of 32 MiB of hellos may leave resident at most, far below the ~60 MB that
    // queuing an answer to each would take.
    constexpr std::size_t kFloodBytes = 32u * 1024 * 1024;
    constexpr std::size_t kPeerMemoryBound = 8u * 1024 * 1024;
    logged_in_session t;
    t.server.add_file(catalogue_file::make({7}, "survivor.txt", 1000));
    ASSERT_TRUE(t.log_in());

    const std::size_t before = current_rss_bytes();
    reset_peak_rss();
    asio::io_context io;
    asio::ip::tcp::socket peer(io);
    peer.open(asio::ip::tcp::v4());
    peer.set_option(asio::socket_base::receive_buffer_size(4096));
    peer.connect({asio::ip::make_address("127.0.0.1"), t.session->listen_port()});
    bytes chunk;
    const bytes one = hello_packet();
    while (chunk.size() < 64 * 1024)
        chunk.insert(chunk.end(), one.begin(), one.end());
    std::size_t sent = 0;
    boost::system::error_code ec;
    while (sent < kFloodBytes && !ec)
        sent += asio::write(peer, asio::buffer(chunk), ec);
    const std::size_t peak = peak_rss_bytes();
    std::cout << "hello flood: " << sent << " bytes sent, peak resident " << peak / 1024 << " KiB, "
              << (peak - std::min(peak, before)) / 1024 << " KiB above the start\n";
    EXPECT_TRUE(ec) << "the session took all " << sent << " bytes of hellos";
    EXPECT_TRUE(peak_rss_within(before, kPeerMemoryBound));

    ASSERT_NO_FATAL_FAILURE(expect_search_works(*t.session, t.alerts));
    ASSERT_TRUE(t.alerts.wait_for<ed2k::peer_disconnected_alert>()) << "the peer was kept";
    EXPECT_LE(t.alerts.all<ed2k::peer_connected_alert>().size(), 1u);
}

}  // namespace
}  // namespace quillon::testing
