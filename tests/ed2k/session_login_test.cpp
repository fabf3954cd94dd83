// SPDX-License-Identifier: GPL-3.0-or-later
// A session's server connection: the login it sends, the alerts for the server's answers, the
// HighID check, keep-alive, reconnects and shutdown.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio.hpp>

#include "ed2k/error_code.hpp"
#include "ed2k/messages.hpp"
#include "fake_ed2k_server.hpp"
#include "session_support.hpp"

namespace quillon::testing {
namespace {

using ed2k::server_connection_closed;
using ed2k::server_connection_initialized_alert;
using ed2k::server_identity_alert;
using ed2k::server_message_alert;
using ed2k::server_status_alert;

// eMule marks its user hashes with the values 14 and 111 at these two places. The other 14 bytes
// are not checked, since the session makes them up.
bool is_eMule_hash(const hash16& h) {
    return h[5] == 14 && h[14] == 111;
}

TEST(SessionLogin, SendsLoginFieldsOfTheSettings) {
    struct row {
        const char* what;
        std::string client_name;
        std::optional<hash16> user_agent;
    };
    // Carries the eMule marks itself, 14 at index 5 and 111 at index 14, and differs at both ends,
    // so a shifted or reversed copy would not compare equal.
    const hash16 fixed = {0xAA, 1, 2, 3, 4, 14, 6, 7, 8, 9, 10, 11, 12, 13, 111, 0xBB};
    // Without a hash in the settings the session makes its own, so that row can only check the
    // marks. With one, the login must carry exactly those bytes.
    const row rows[] = {
        {"defaults", "libed2k", std::nullopt},
        {"own hash and a long name", "Quillon search 3.3 x", fixed},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto settings = test_settings();
        settings.client_name = r.client_name;
        if (r.user_agent)
            settings.user_agent = to_md4(*r.user_agent);
        logged_in_session t({}, settings);
        // Checked before the login, because the login names the listen port and the comparison
        // below would mean little with port 0 on both sides.
        ASSERT_TRUE(t.session->is_listening());
        ASSERT_NE(t.session->listen_port(), 0);
        ASSERT_TRUE(t.send_login());

        auto packet = t.server.received(op::login_request).at(0);
        EXPECT_EQ(packet.protocol, kProtoEdonkey);
        login_record login = t.server.logins().at(0);
        if (r.user_agent) {
            EXPECT_EQ(login.user_hash, *r.user_agent);
        } else {
            EXPECT_TRUE(is_eMule_hash(login.user_hash)) << hex(login.user_hash);
        }
        // The client has no id yet when it logs in; the server gives it one in its answer.
        EXPECT_EQ(login.client_id, 0u);
        EXPECT_EQ(login.port, t.session->listen_port());
        // Four tags, and four are looked up below, so an additional tag would fail here even if
        // those four were right.
        ASSERT_EQ(login.tags.size(), 4u);
        // Inside this loop t is a tag and hides the session of the same name.
        for (const auto& t : login.tags) {
            // The old form, integers as uint32, as eMule and aMule log in.
            EXPECT_FALSE(t.compact) << int(t.id);
            EXPECT_EQ(t.type, t.is_text() ? tagtype::string : tagtype::uint32) << int(t.id);
        }
        const wire_tag* name = find_tag(login.tags, tagid::name);
        // find_tag() gives a pointer, so it is tested before it is used; the assertion keeps a
        // missing tag from crashing the test run.
        ASSERT_TRUE(name && name->is_text());
        EXPECT_EQ(name->as_text(), r.client_name);
        const wire_tag* version = find_tag(login.tags, tagid::version);
        ASSERT_TRUE(version && version->is_integer());
        EXPECT_EQ(version->as_integer(), 0x3Cu);
        const wire_tag* flags = find_tag(login.tags, tagid::server_flags);
        ASSERT_TRUE(flags && flags->is_integer());
        EXPECT_EQ(flags->as_integer(), 0x11Du);
        const wire_tag* emule = find_tag(login.tags, tagid::emule_version);
        ASSERT_TRUE(emule && emule->is_integer());
        EXPECT_EQ(emule->as_integer(), 0x01020080u);
    }
}

TEST(SessionLogin, EverySessionMakesItsOwnUserHash) {
    fake_ed2k_server server;
    auto a = make_session();
    auto b = make_session();
    a->server_connect(server_params(server.port()));
    // Waiting here before the second session connects makes sure that logins[0] belongs to a and
    // logins[1] to b.
    ASSERT_TRUE(server.wait_for_logins(1));
    b->server_connect(server_params(server.port()));
    ASSERT_TRUE(server.wait_for_logins(2));
    auto logins = server.logins();
    EXPECT_TRUE(is_eMule_hash(logins[0].user_hash));
    EXPECT_TRUE(is_eMule_hash(logins[1].user_hash));
    EXPECT_NE(logins[0].user_hash, logins[1].user_hash);
    // Both sessions listen at the same time on the same machine, so they cannot have announced one
    // port.
    EXPECT_NE(logins[0].port, logins[1].port);
}

TEST(SessionLogin, ReportsTheServerAnswersInAnyOrder) {
    using step = login_step;
    struct row {
        std::vector<step> steps;
        // Left empty, the server names no auxiliary port and the alert has to report 0.
        std::optional<std::uint32_t> aux_port;
        bool strict = false;  // a server that checks the login and counts the message's NUL
    };
    // The id change comes first, last and in between, and one row leaves out the server list, so
    // the session may not count on a fixed order or a complete set. The last row repeats the first
    // order with a strict server.
    const row rows[] = {
        {{step::message, step::id_change, step::status, step::ident, step::server_list}, {}},
        {{step::server_list, step::ident, step::status, step::message, step::id_change}, 4665},
        {{step::id_change, step::message, step::ident, step::status}, {}},
        {{step::message, step::id_change, step::status, step::ident, step::server_list}, {}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.steps.size()) + " steps, first " +
                     std::to_string(static_cast<int>(r.steps[0])) + (r.strict ? ", strict" : ""));
        server_options o;
        o.strict = r.strict;
        o.login.steps = r.steps;
        o.login.aux_port = r.aux_port;
        o.login.tcp_flags = 0x0119;
        logged_in_session t(o);
        // Has to succeed before t.initialized is read below, which is the alert that the login
        // waited for.
        ASSERT_TRUE(t.log_in());
        auto init = t.initialized;
        // A LowID: ids below 0x1000000 are numbers given out by the server, not addresses.
        EXPECT_EQ(init->client_id, 42u);
        EXPECT_EQ(init->tcp_flags, 0x0119u);
        EXPECT_EQ(init->aux_port, r.aux_port.value_or(0));
        EXPECT_EQ(init->name, "New server");
        EXPECT_EQ(init->host, "127.0.0.1");
        EXPECT_EQ(init->port, t.server.port());
        EXPECT_TRUE(t.session->server_connection_established());

        // Each wait names its alert type, so the checks can stand in one order for all rows,
        // whatever order the server's steps had.
        auto status = t.alerts.wait_for<server_status_alert>();
        ASSERT_TRUE(status) << t.alerts.dump();
        EXPECT_EQ(status->users_count, o.login.users);
        EXPECT_EQ(status->files_count, o.login.files);

        auto ident = t.alerts.wait_for<server_identity_alert>();
        ASSERT_TRUE(ident) << t.alerts.dump();
        EXPECT_EQ(ident->server_hash, to_md4(o.login.server_hash));
        EXPECT_EQ(ident->server_address.m_nIP, kLoopbackId);
        EXPECT_EQ(ident->server_address.m_nPort, t.server.port());
        EXPECT_EQ(ident->server_name, o.login.server_name);
        EXPECT_EQ(ident->server_descr, o.login.server_description);

        auto message = t.alerts.wait_for<server_message_alert>();
        ASSERT_TRUE(message) << t.alerts.dump();
        EXPECT_EQ(message->server_message, o.login.message);
        // The alert's general text is the server's message itself, with nothing put before or
        // after it.
        EXPECT_EQ(message->message(), o.login.message);

        // An answer that the session took for an error would have closed the connection, even if
        // the alerts above had already come.
        EXPECT_TRUE(t.alerts.all<server_connection_closed>().empty()) << t.alerts.dump();
        // The text after << is evaluated only when the check fails, so at(0) is not reached with
        // an empty list.
        EXPECT_TRUE(t.server.client_errors().empty()) << t.server.client_errors().at(0);
    }
}

TEST(SessionLogin, ReadsEveryIdChangeLayout) {
    struct row {
        const char* what;
        bytes payload;
        std::uint32_t id, flags, aux_port;
    };
    // Writes whole 32-bit words and then loose bytes, so a payload can end in the middle of a
    // word.
    auto le = [](std::initializer_list<std::uint32_t> words, bytes tail = {}) {
        wire_writer w;
        for (auto v : words)
            w.u32(v);
        w.raw(tail);
        return w.take();
    };
    // Fields that the payload does not hold whole are reported as 0. The second row has 6 bytes:
    // the id takes 4, and the 2 left over must not be read as flags 0x19. The last row has 20
    // bytes, of which the first three words are compared and the other two must do no harm.
    const row rows[] = {
        {"id only", le({7}), 7, 0, 0},
        {"id and a stray half word", le({7}, {0x19, 0}), 7, 0, 0},
        {"id 0 and flags", le({0, 0x19}), 0, 0x19, 0},
        {"HighID, flags, aux port, ip, obfuscation port",
         le({kLoopbackId, 0x0519, 4665, kLoopbackId, 4666}), kLoopbackId, 0x0519, 4665},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        // With no steps the server stays silent after the login, so the payload sent by hand below
        // is the only id change the session sees.
        o.login.steps = {};
        logged_in_session t(o);
        ASSERT_TRUE(t.send_login());
        ASSERT_TRUE(t.server.send_packet(kProtoEdonkey, op::id_change, r.payload));

        auto init = t.alerts.wait_for<server_connection_initialized_alert>();
        ASSERT_TRUE(init) << t.alerts.dump();
        EXPECT_EQ(init->client_id, r.id);
        EXPECT_EQ(init->tcp_flags, r.flags);
        EXPECT_EQ(init->aux_port, r.aux_port);
        // Holds for id 0 too: the arrival of the id change makes the connection established, not
        // its value.
        EXPECT_TRUE(t.session->server_connection_established());
    }
}

// A strict server reads the hello answer as eMule and aMule write it and takes nothing else for
// a working check.
TEST(SessionLogin, AnswersTheServersHighIdCheck) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict server" : "lenient server");
        server_options o;
        // The server connects back to the port named in the login, sends a hello and gives a
        // HighID only if that works.
        o.login.highid_check = true;
        o.strict = strict;
        logged_in_session t(o);
        t.connect();

        ASSERT_TRUE(t.server.wait_for_highid_checks(1));
        auto check = t.server.highid_checks().at(0);
        auto login = t.server.logins().at(0);
        EXPECT_EQ(check.port, t.session->listen_port());
        EXPECT_TRUE(check.connected);
        // The answer is optional: the connection may succeed without a hello answer, and the lines
        // below read through it.
        ASSERT_TRUE(check.answer) << "no OP_HELLOANSWER to the server's OP_HELLO";
        // The server has to find the same client behind the port as the one that logged in, so
        // hash and port must match in both messages.
        EXPECT_EQ(check.answer->user_hash, login.user_hash);
        EXPECT_EQ(check.answer->port, t.session->listen_port());
        const wire_tag* name = find_tag(check.answer->tags, tagid::name);
        ASSERT_TRUE(name && name->is_text());
        EXPECT_EQ(name->as_text(), "libed2k");
        const wire_tag* misc2 = find_tag(check.answer->tags, tagid::emule_misc_options2);
        ASSERT_TRUE(misc2 && misc2->is_integer());
        // Bit 11 is the mask 0x800. Only this bit is tested, so other options may change without
        // touching this test.
        EXPECT_TRUE(misc2->as_integer() & (1u << 11)) << "chat captcha support not announced";

        auto init = t.alerts.wait_for<server_connection_initialized_alert>();
        ASSERT_TRUE(init) << t.alerts.dump();
        // A HighID is the client's address as a number, here the loopback address. Any other id
        // means that the server did not accept the check.
        EXPECT_EQ(init->client_id, kLoopbackId)
            << "the check failed: " << ::testing::PrintToString(t.server.client_errors());
    }
}

// Another program holds the port asked for: the session listens on a free port instead and
// tells the server that one, so the server's check reaches the session and not the other program.
TEST(SessionLogin, ListenPortInUseIsReplacedByAFreePortInTheLogin) {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free one, which this acceptor then holds until the test
    // ends. The io_context is not run, as holding the port needs no handlers.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t taken_port = taken.local_endpoint().port();
    auto settings = test_settings();
    settings.listen_port = taken_port;
    server_options o;
    o.login.highid_check = true;
    o.strict = true;
    logged_in_session t(o, settings);

    // The failure is reported even though the session goes on to find another port, so a program
    // can tell its user that the wish was not met.
    auto failed = t.alerts.wait_for<ed2k::listen_failed_alert>();
    ASSERT_TRUE(failed) << t.alerts.dump();
    EXPECT_TRUE(failed->error) << failed->message();
    EXPECT_NE(failed->endpoint.find(":" + std::to_string(taken_port)), std::string::npos)
        << failed->endpoint;
    ASSERT_TRUE(t.session->is_listening());
    const std::uint16_t port = t.session->listen_port();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, taken_port);

    ASSERT_TRUE(t.log_in());
    // Exactly one login and one check: the new port must be known before the first login, not put
    // right by a second one.
    ASSERT_EQ(t.server.logins().size(), 1u);
    EXPECT_EQ(t.server.logins()[0].port, port);
    ASSERT_EQ(t.server.highid_checks().size(), 1u);
    EXPECT_EQ(t.server.highid_checks()[0].port, port);
    EXPECT_TRUE(t.server.highid_checks()[0].answer);
    EXPECT_EQ(t.initialized->client_id, kLoopbackId);

    // An ordinary peer then uses the same port. A completed hello shows that the session itself
    // answers there, not just that something accepts connections.
    auto peer = t.server.connect_peer(port);
    ASSERT_TRUE(peer->wait_connected());
    peer->send_hello();
    auto answer = peer->wait_hello_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, port);
}

// Where no port at all can be had, the login names none (port 0): the server's check fails and
// the session gets a LowID, rather than the server reaching whatever holds the port asked for.
TEST(SessionLogin, NoPortToListenOnIsAnnouncedAsNone) {
    server_options o;
    o.login.highid_check = true;
    // Server and session are set up by hand here because the session needs its own listen address.
    fake_ed2k_server server(o);
    auto settings = test_settings();
    settings.listen_port = 4668;
    // A documentation address no interface of this machine has: nothing can be bound there.
    ed2k::session session(ed2k::fingerprint{}, "192.0.2.1", settings);
    session.set_alert_mask(ed2k::alert::all_categories);
    alert_log alerts(session);

    ASSERT_TRUE(alerts.wait_for<ed2k::listen_failed_alert>()) << alerts.dump();
    EXPECT_FALSE(session.is_listening());
    EXPECT_EQ(session.listen_port(), 0);
    // Failing to listen does not keep the session from connecting out; it logs in all the same.
    session.server_connect(server_params(server.port()));
    auto init = alerts.wait_for<server_connection_initialized_alert>();
    ASSERT_TRUE(init) << alerts.dump();
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].port, 0);
    // The id the server gives when its check fails, as opposed to the loopback address in the
    // tests above.
    EXPECT_EQ(init->client_id, o.login.client_id);
}

TEST(SessionLogin, SendsKeepAliveAfterOutgoingSilence) {
    logged_in_session t;
    // A keep-alive time of 3 seconds, so the two waited for below take roughly 6 seconds in all.
    ASSERT_TRUE(t.log_in({.keep_alive = 3}));

    ASSERT_TRUE(t.server.wait_for_opcode(op::get_server_list, 2));
    auto packets = t.server.received();
    // One login and at least two keep-alives; a third may have arrived by the time the list is
    // copied.
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets[0].opcode, op::login_request);
    // Starts at 1 because each packet is measured against the one before it: the first keep-alive
    // counts its silence from the login, the second from the first keep-alive.
    for (std::size_t i = 1; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].opcode, op::get_server_list);
        EXPECT_EQ(packets[i].protocol, kProtoEdonkey);
        EXPECT_TRUE(packets[i].payload.empty());
        // Nothing else was sent, so each keep-alive waited out the keep-alive time; a check once
        // a second may come up to a second early.
        EXPECT_GE(packets[i].when - packets[i - 1].when, 2s);
    }
    // Still the first connection: the server's silence was not taken for a lost one.
    EXPECT_EQ(t.server.connection_count(), 1u);
    EXPECT_TRUE(t.alerts.all<server_connection_closed>().empty()) << t.alerts.dump();
}

TEST(SessionLogin, ReconnectsAfterTheServerDropsTheConnection) {
    logged_in_session t;
    ASSERT_TRUE(t.log_in({.reconnect = 1}));

    ASSERT_TRUE(t.server.misbehave(misbehaviour::close));
    auto closed = t.alerts.wait_for<server_connection_closed>();
    ASSERT_TRUE(closed) << t.alerts.dump();
    EXPECT_TRUE(closed->m_error);
    // operation_aborted is what a close asked for by the program reports, as the next two tests
    // show. A drop by the server must be told apart from it, since only the drop leads to a
    // reconnect.
    EXPECT_NE(closed->m_error, boost::asio::error::operation_aborted);
    EXPECT_EQ(closed->name, "New server");

    ASSERT_TRUE(t.server.wait_for_logins(2));
    ASSERT_TRUE(t.alerts.wait_for<server_connection_initialized_alert>()) << t.alerts.dump();
    EXPECT_EQ(t.server.connection_count(), 2u);
    // The hash belongs to the session, not to the connection, so the server recognises the same
    // client after a reconnect.
    EXPECT_EQ(t.server.logins()[1].user_hash, t.server.logins()[0].user_hash);
    EXPECT_TRUE(t.session->server_connection_established());
}

TEST(SessionLogin, DisconnectByTheProgramDoesNotReconnect) {
    logged_in_session t;
    ASSERT_TRUE(t.log_in({.reconnect = 1}));

    t.session->server_disconnect();
    auto closed = t.alerts.wait_for<server_connection_closed>();
    ASSERT_TRUE(closed) << t.alerts.dump();
    // This code marks the close as wanted, although the reconnect time is set and would apply to a
    // real failure.
    EXPECT_EQ(closed->m_error, boost::asio::error::operation_aborted);
    EXPECT_TRUE(t.server.wait_until([&] { return t.server.open_connections() == 0; }));
    EXPECT_FALSE(t.session->server_connection_established());
    // Twice the reconnect time and a tick: an automatic reconnect would have come by now.
    EXPECT_FALSE(t.server.wait_until([&] { return t.server.connection_count() > 1; }, 3s));
}

TEST(SessionLogin, ConnectingAgainReplacesTheConnection) {
    // Declared before the session so that it is destroyed after it; the session is still connected
    // to it when the test ends.
    fake_ed2k_server second;
    logged_in_session t;  // with the first server
    fake_ed2k_server& first = t.server;
    ASSERT_TRUE(t.log_in({.reconnect = 1}));

    // An operations timeout of 2 seconds and a reconnect time of 1 second. The first connection
    // has the same reconnect time, so an unwanted return to the first server would fall within the
    // 3 seconds waited below.
    auto params = server_params(second.port(), 2, 0, 1);
    params.name = "Second server";
    t.session->server_connect(params);
    auto closed = t.alerts.wait_for<server_connection_closed>();
    ASSERT_TRUE(closed) << t.alerts.dump();
    EXPECT_EQ(closed->m_error, boost::asio::error::operation_aborted);
    // The port tells which connection the alert speaks of: the old one, not the one just asked
    // for.
    EXPECT_EQ(closed->port, first.port());
    auto init = t.alerts.wait_for<server_connection_initialized_alert>();
    ASSERT_TRUE(init) << t.alerts.dump();
    EXPECT_EQ(init->name, "Second server");
    EXPECT_EQ(init->port, second.port());
    EXPECT_TRUE(first.wait_until([&] { return first.open_connections() == 0; }));

    // A replaced connection is not an error: nothing comes back to the first server.
    EXPECT_FALSE(first.wait_until([&] { return first.connection_count() > 1; }, 3s));
    // The replacement itself went through at the first try and was not dropped along with the old
    // connection.
    EXPECT_EQ(second.connection_count(), 1u);
}

TEST(SessionLogin, LoginTimeoutClosesAndRetries) {
    server_options o;
    // The server takes the login but does not answer it, so only the session's own timeout can end
    // the wait.
    o.login.mode = login_mode::ignore;
    logged_in_session t(o);
    ASSERT_TRUE(t.send_login({.operations = 1, .reconnect = 1}));

    auto closed = t.alerts.wait_for<server_connection_closed>();
    ASSERT_TRUE(closed) << t.alerts.dump();
    // The library's own timeout code, which differs from operation_aborted, so this close counts
    // as a failure and is tried again.
    EXPECT_EQ(closed->m_error, ed2k::make_error_code(ed2k::errors::timed_out))
        << closed->m_error.message();
    EXPECT_TRUE(t.alerts.all<server_connection_initialized_alert>().empty());

    // Has to happen within the reconnect time of 1 second: a second login that still met the old
    // mode would go unanswered like the first.
    t.server.update_options([](server_options& so) { so.login.mode = login_mode::answer; });
    ASSERT_TRUE(t.server.wait_for_logins(2));
    ASSERT_TRUE(t.alerts.wait_for<server_connection_initialized_alert>()) << t.alerts.dump();
}

TEST(SessionLogin, DestroyingABusySessionReturnsPromptly) {
    struct row {
        const char* what;
        std::function<void(server_options&)> setup;
        bool peer;  // a silent peer connected to the session's listener as well
    };
    // Each row leaves the session with something pending: an answer that does not come, one that
    // arrives in small pieces, a reconnect timer, or an incoming connection that says nothing.
    const row rows[] = {
        {"login never answered", [](server_options& o) { o.login.mode = login_mode::ignore; },
         false},
        {"login answer dripping", [](server_options& o) { o.drip_delay = 200ms; }, false},
        {"reconnect pending", [](server_options& o) { o.login.mode = login_mode::close; }, false},
        {"silent peer connected", [](server_options&) {}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        r.setup(o);
        auto server = std::make_unique<fake_ed2k_server>(o);
        auto s = make_session();
        // The session's own timeouts lie far beyond the test's: a session that waited for its
        // login timeout or its reconnect timer before going would never go within the wait
        // below.
        s->server_connect(server_params(server->port(), /*operations=*/3600, 0,
                                        /*reconnect=*/3600));
        // Makes sure that the session is in the middle of its work. Destroyed earlier, it might
        // not even have connected, and the rows would all test the same thing.
        ASSERT_TRUE(server->wait_for_logins(1));
        std::shared_ptr<fake_peer> peer;
        if (r.peer) {
            peer = server->connect_peer(s->listen_port());
            // The peer must be connected before the session goes, or the check at the end could
            // pass without the session having closed anything.
            ASSERT_TRUE(peer->wait_connected());
        }
        // Destroyed beside the test, which waits for it while the server and the peer say
        // nothing more.
        auto destroyed = std::make_shared<std::promise<void>>();
        std::future<void> done = destroyed->get_future();
        // Takes the session out of its unique_ptr, so that the thread is the only one to delete it
        // and leaving this scope does not delete it again.
        ed2k::session* const busy = s.release();
        // Detached rather than joined: a join would wait for a hanging destructor too, and the
        // test could not report it.
        std::thread([busy, destroyed] {
            delete busy;
            destroyed->set_value();
        }).detach();
        // 60 seconds allow for a slow machine and are still far below the 3600 seconds of the
        // session's own timers.
        if (done.wait_for(60s) != std::future_status::ready) {
            // Still inside the destructor: leave it and the server it talks to alone.
            (void)server.release();
            FAIL() << "destroying the session did not return";
        }
        // What the session had open is closed: the server's connection (whether it was
        // connected or waiting to reconnect) and the peer's.
        EXPECT_TRUE(server->wait_until([&] { return server->open_connections() == 0; }, 20s));
        if (peer) {
            // The peer sends nothing and does not close by itself, so the end of its connection
            // has to come from the session.
            EXPECT_TRUE(peer->wait_closed(20s));
        }
    }
}

}  // namespace
}  // namespace quillon::testing
