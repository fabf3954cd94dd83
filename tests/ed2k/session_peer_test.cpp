// SPDX-License-Identifier: GPL-3.0-or-later
// Peers that connect to the session's listen port: the hello answer, chat messages and eMule chat
// captchas.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ed2k/messages.hpp"
#include "fake_ed2k_server.hpp"
#include "session_support.hpp"

namespace quillon::testing {
namespace {

using ed2k::peer_captcha_request_alert;
using ed2k::peer_captcha_result_alert;
using ed2k::peer_message_alert;

// Bytes that look like the start of a BMP file, then a pattern that shows any shift or cut.
bytes picture(std::size_t size) {
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    if (size >= 2) {
        b[0] = 'B';
        b[1] = 'M';
    }
    return b;
}

// A session logged in to the fake server and a peer that has said hello to it, as the server
// does for its HighID check: it connects to the port the login announced.
class SessionPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(logged_in.send_login());
        login = logged_in.server.logins()[0];
        peer = logged_in.server.connect_peer(login.port, identity);
        ASSERT_TRUE(peer->wait_connected());
        peer->send_hello();
        answer = peer->wait_hello_answer();
        ASSERT_TRUE(answer) << "no OP_HELLOANSWER";
    }

    bool from_peer(const ed2k::peer_alert& a) const {
        return a.m_hash == to_md4(identity.user_hash) && a.m_np.m_nIP == kLoopbackId;
    }

    logged_in_session logged_in;
    // Parts of `logged_in`.
    ed2k::session* session = logged_in.session.get();
    alert_log* alerts = &logged_in.alerts;
    peer_identity identity;
    login_record login;
    std::shared_ptr<fake_peer> peer;
    std::optional<hello_record> answer;
};

TEST_F(SessionPeer, AnswersHelloAsItself) {
    EXPECT_EQ(answer->user_hash, login.user_hash);
    EXPECT_EQ(answer->port, session->listen_port());
    const wire_tag* name = find_tag(answer->tags, tagid::name);
    ASSERT_TRUE(name && name->is_text());
    EXPECT_EQ(name->as_text(), "libed2k");
    const wire_tag* misc2 = find_tag(answer->tags, tagid::emule_misc_options2);
    ASSERT_TRUE(misc2 && misc2->is_integer());
    EXPECT_TRUE(misc2->as_integer() & (1u << 11)) << "chat captcha support not announced";
    auto packets = peer->received();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].protocol, kProtoEdonkey);
    EXPECT_EQ(packets[0].opcode, op::hello_answer);
}

TEST_F(SessionPeer, ReportsChatMessages) {
    struct row {
        std::string sent;
        std::string reported;
    };
    const row rows[] = {
        {"hello", "hello"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x91\x8B",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x91\x8B"},
        {"", ""},
        {std::string(450, 'x'), std::string(450, 'x')},
        {std::string(451, 'y'), std::string(450, 'y')},  // longer texts are cut
        {std::string(2000, 'z'), std::string(450, 'z')},
    };
    for (const auto& r : rows)
        peer->send_chat(r.sent);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sent.substr(0, 20));
        auto m = alerts->wait_for<peer_message_alert>();
        ASSERT_TRUE(m) << alerts->dump();
        EXPECT_EQ(m->m_strMessage, r.reported);
        EXPECT_TRUE(from_peer(*m)) << m->m_hash.toString() << " " << m->m_np.m_nIP;
    }
}

TEST_F(SessionPeer, ReportsCaptchaPicturesAndDropsOversizedOnes) {
    struct row {
        std::size_t size;
        std::vector<wire_tag> tags;
        bool reported;
    };
    const row rows[] = {
        {1, {}, true},
        {1200, {}, true},
        {300, {wire_tag::integer(0x01, 7), wire_tag::text(0x02, "tag text")}, true},
        {ed2k::MAX_CAPTCHA_SIZE, {}, true},
        {ed2k::MAX_CAPTCHA_SIZE + 1, {}, false},
        {200'000, {}, false},
        {500, {}, true},  // the connection goes on after a dropped one
    };
    for (const auto& r : rows)
        peer->send_captcha(picture(r.size), r.tags);
    // A chat message behind them marks the end: every captcha was handled before it.
    peer->send_chat("end of captchas");
    ASSERT_TRUE(alerts->wait_for<peer_message_alert>()) << alerts->dump();

    auto captchas = alerts->all<peer_captcha_request_alert>();
    std::vector<std::size_t> expected;
    for (const auto& r : rows) {
        if (r.reported)
            expected.push_back(r.size);
    }
    ASSERT_EQ(captchas.size(), expected.size()) << alerts->dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_TRUE(captchas[i]->m_captcha == picture(expected[i]))
            << "size " << captchas[i]->m_captcha.size();
        EXPECT_TRUE(from_peer(*captchas[i]));
    }
    EXPECT_FALSE(peer->closed());
}

TEST_F(SessionPeer, ReportsCaptchaResults) {
    const std::uint8_t statuses[] = {0, 1, 2};
    for (std::uint8_t st : statuses) {
        peer->send_packet(kProtoEmule, op::chat_captcha_result, bytes{st});
    }
    for (std::uint8_t st : statuses) {
        auto r = alerts->wait_for<peer_captcha_result_alert>();
        ASSERT_TRUE(r) << alerts->dump();
        EXPECT_EQ(r->m_nResult, st);
        EXPECT_TRUE(from_peer(*r));
    }
}

TEST_F(SessionPeer, IgnoresPackedPeerPackets) {
    // Peer handlers are looked up with the protocol byte as received, so a packed chat message
    // finds none; the connection stays.
    wire_writer text;
    text.str16("packed");
    peer->send_raw(frame_packed(op::message, text.data()));
    peer->send_chat("plain");
    auto m = alerts->wait_for<peer_message_alert>();
    ASSERT_TRUE(m) << alerts->dump();
    EXPECT_EQ(m->m_strMessage, "plain");
    EXPECT_FALSE(peer->closed());
}

// One hello per connection: a repeat is somebody flooding the port, and would otherwise cost an
// answer and an alert each time.
TEST_F(SessionPeer, SecondHelloClosesTheConnection) {
    peer->send_hello();
    ASSERT_TRUE(peer->wait_closed()) << "a second hello was taken";
    ASSERT_TRUE(alerts->wait_for<ed2k::peer_disconnected_alert>()) << alerts->dump();
    auto packets = peer->received();
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(),
                            [](const auto& p) { return p.opcode == op::hello_answer; }),
              1);
    EXPECT_EQ(alerts->all<ed2k::peer_connected_alert>().size(), 1u) << alerts->dump();
}

// Chat and captchas come only from a peer that has said who it is. A peer that starts with
// anything but a hello is closed, as eMule and aMule close it, and reported as nothing more
// than a closed connection.
TEST(SessionPeerBeforeHello, AnythingButAHelloClosesThePeerUnreported) {
    struct row {
        const char* what;
        std::function<void(fake_peer&)> send;
    };
    const row rows[] = {
        {"captcha request", [](fake_peer& p) { p.send_captcha(picture(1200)); }},
        {"chat message", [](fake_peer& p) { p.send_chat("click here"); }},
        {"captcha result",
         [](fake_peer& p) { p.send_packet(kProtoEmule, op::chat_captcha_result, bytes{0}); }},
        {"captcha request, then a hello",
         [](fake_peer& p) {
             p.send_captcha(picture(300));
             p.send_hello();
         }},
    };
    logged_in_session t;
    ASSERT_TRUE(t.send_login());
    const std::uint16_t port = t.server.logins()[0].port;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto peer = t.server.connect_peer(port);
        ASSERT_TRUE(peer->wait_connected());
        r.send(*peer);
        EXPECT_TRUE(peer->wait_closed()) << "the peer was kept";
        ASSERT_TRUE(t.alerts.wait_for<ed2k::peer_disconnected_alert>()) << t.alerts.dump();
        EXPECT_TRUE(peer->received().empty());
    }
    EXPECT_TRUE(t.alerts.all<peer_captcha_request_alert>().empty()) << t.alerts.dump();
    EXPECT_TRUE(t.alerts.all<peer_message_alert>().empty()) << t.alerts.dump();
    EXPECT_TRUE(t.alerts.all<peer_captcha_result_alert>().empty()) << t.alerts.dump();
    EXPECT_TRUE(t.alerts.all<ed2k::peer_connected_alert>().empty()) << t.alerts.dump();
}

// The session wakes only when something is due, so a silent peer must still be dropped on time:
// not before the timeout, and soon after it.
TEST(SessionPeerTimeout, DropsAPeerThatStaysSilent) {
    ed2k::session_settings settings = test_settings();
    settings.peer_timeout = 2;
    logged_in_session logged_in({}, settings);
    ASSERT_TRUE(logged_in.send_login());
    const std::uint16_t port = logged_in.server.logins()[0].port;

    auto peer = logged_in.server.connect_peer(port);
    ASSERT_TRUE(peer->wait_connected());
    EXPECT_FALSE(peer->wait_closed(1s)) << "dropped before its timeout";
    EXPECT_TRUE(peer->wait_closed(5s)) << "a silent peer was kept";
}

}  // namespace
}  // namespace quillon::testing
