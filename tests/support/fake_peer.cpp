// SPDX-License-Identifier: GPL-3.0-or-later
// Talking to a client as an eD2k peer: the fake peers a test drives, and the server's HighID
// check, which connects to the port a login announced and says hello as peers do.
#include <algorithm>

#include "server_core.hpp"

namespace quillon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Covers the whole check, connecting included, because check_highid arms the timer before it
// starts to connect.
constexpr auto kHighidAnswerWait = 5s;

// Builds the body of an OP_HELLO for both sides that send one: send_hello passes zero for the
// server address and port, check_highid passes its own. The leading 16 is the hash length byte,
// which read_hello_answer must not expect.
bytes hello_payload(const hash16& user_hash, std::uint32_t client_id, std::uint16_t port,
                    const std::vector<wire_tag>& tags, std::uint32_t server_ip,
                    std::uint16_t server_port) {
    wire_writer w;
    w.u8(16).hash(user_hash).u32(client_id).u16(port);
    write_tag_list(w, tags, tag_form::old_form);
    w.u32(server_ip).u16(server_port);
    return w.take();
}

// OP_HELLOANSWER: OP_HELLO without the hash length byte.
hello_record read_hello_answer(std::span<const std::uint8_t> payload) {
    // The reads follow wire order, so they can't be rearranged. Bad input surfaces as wire_error,
    // which both callers catch. Bytes left over after the server port are not looked at.
    wire_reader in(payload);
    hello_record h;
    h.user_hash = in.hash();
    h.client_id = in.u32();
    h.port = in.u16();
    h.tags = read_tag_list(in);
    h.server_ip = in.u32();
    h.server_port = in.u16();
    return h;
}

}  // namespace

// ---- fake_peer -------------------------------------------------------------------------------

fake_peer::fake_peer(std::shared_ptr<server_core> core, peer_identity id)
    : m_core(std::move(core)), m_id(std::move(id)) {}

fake_peer::~fake_peer() {
    // The link is closed on the io context, not on the thread dropping the peer. The posted
    // handler owns the link, so it outlives this object until the close has run.
    if (auto l = take_link())
        asio::post(m_core->io, [l] { l->close(); });
}

// Leaves m_link empty, after which post_send and close do nothing.
std::shared_ptr<tcp_link> fake_peer::take_link() {
    std::lock_guard lock(m_mutex);
    return std::move(m_link);
}

// The predicates used here take m_mutex themselves, through connected(), closed() or received().
bool fake_peer::wait(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    return wait_for_change(m_mutex, m_changed, ready, timeout);
}

bool fake_peer::wait_connected(std::chrono::milliseconds timeout) {
    // Waiting for either outcome lets a refused connection return at once instead of using up the
    // timeout; the second connected() then tells which one it was. on_closed leaves m_connected
    // set, so a peer that connected and was then dropped still yields true.
    return wait([this] { return connected() || closed(); }, timeout) && connected();
}

bool fake_peer::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

bool fake_peer::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool fake_peer::wait_closed(std::chrono::milliseconds timeout) {
    return wait([this] { return closed(); }, timeout);
}

void fake_peer::on_connected(bool ok) {
    {
        std::lock_guard lock(m_mutex);
        m_connected = ok;
        // A failed connect has to count as closed here, because connect_peer clears the link's
        // on_closed before closing it and no other report follows.
        if (!ok)
            m_closed = true;
    }
    m_changed.notify_all();
}

void fake_peer::on_closed() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void fake_peer::on_packet(std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(
            {0, protocol, opcode, std::move(payload), std::chrono::steady_clock::now()});
    }
    m_changed.notify_all();
}

// Every send goes through here. The link is copied under the lock and used on the io context, and
// the handler's copy keeps it alive if the peer is destroyed first. Without a link the bytes are
// dropped silently, and m_connected is not checked.
void fake_peer::post_send(bytes raw) {
    std::shared_ptr<tcp_link> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (!l)
        return;
    asio::post(m_core->io, [l, raw = std::move(raw)]() mutable { l->send(std::move(raw)); });
}

void fake_peer::send_hello() {
    std::vector<wire_tag> tags = {
        wire_tag::text(tagid::name, m_id.name),
        wire_tag::integer(tagid::version, 0x3C),
        wire_tag::integer(tagid::emule_udp_ports, 0),
        wire_tag::integer(tagid::emule_misc_options1, 0x10000000),
        wire_tag::integer(tagid::emule_misc_options2, m_id.misc_options2),
        wire_tag::integer(tagid::emule_version, 0x03000000),
    };
    post_send(frame(kProtoEdonkey, op::hello,
                    hello_payload(m_id.user_hash, m_id.client_id, m_id.port, tags, 0, 0)));
}

void fake_peer::send_chat(std::string_view text) {
    wire_writer w;
    w.str16(text);
    post_send(frame(kProtoEdonkey, op::message, w.data()));
}

void fake_peer::send_captcha(std::span<const std::uint8_t> picture,
                             const std::vector<wire_tag>& tags) {
    wire_writer w;
    // The count takes one byte, so at most 255 tags fit. The picture follows the tags with no
    // length of its own and runs to the end of the payload.
    w.u8(static_cast<std::uint8_t>(tags.size()));
    for (const auto& t : tags)
        write_tag(w, t, tag_form::old_form);
    w.raw(picture);
    post_send(frame(kProtoEmule, op::chat_captcha_request, w.data()));
}

void fake_peer::send_packet(std::uint8_t protocol, std::uint8_t opcode,
                            std::span<const std::uint8_t> payload) {
    post_send(frame(protocol, opcode, payload));
}

// Skips frame(), so the caller supplies the header bytes as well.
void fake_peer::send_raw(bytes raw) {
    post_send(std::move(raw));
}

void fake_peer::close() {
    std::shared_ptr<tcp_link> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (l)
        asio::post(m_core->io, [l] { l->close(); });
}

// Returns a copy, so callers can walk it while on_packet keeps appending.
std::vector<received_packet> fake_peer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::optional<hello_record> fake_peer::wait_hello_answer(std::chrono::milliseconds timeout) {
    if (!wait_for_opcode(op::hello_answer, 1, timeout))
        return std::nullopt;
    for (const auto& p : received()) {
        // An opcode only has meaning together with its protocol byte, so the same number under
        // kProtoEmule is not a hello answer.
        if (p.opcode != op::hello_answer || p.protocol == kProtoEmule)
            continue;
        try {
            return read_hello_answer(p.payload);
        } catch (const wire_error&) {
            // A malformed answer looks the same to the caller as a timeout, and later answers are
            // not tried.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Counts everything received since the connection began, under any protocol. With one match
// already stored, a count of 1 returns at once and a count of 2 waits for the next.
bool fake_peer::wait_for_opcode(std::uint8_t opcode, std::size_t count,
                                std::chrono::milliseconds timeout) {
    return wait(
        [&] {
            auto r = received();
            return static_cast<std::size_t>(std::count_if(
                       r.begin(), r.end(), [&](auto& p) { return p.opcode == opcode; })) >= count;
        },
        timeout);
}

std::shared_ptr<fake_peer> server_core::connect_peer(std::uint16_t port, peer_identity id) {
    std::shared_ptr<fake_peer> peer(new fake_peer(shared_from_this(), std::move(id)));
    auto l = std::make_shared<tcp_link>(io);
    // The peer owns the link, so handlers holding the peer strongly would form a cycle and its
    // destructor would never run.
    std::weak_ptr<fake_peer> weak = peer;
    l->on_packet = [weak](std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
        if (auto p = weak.lock())
            p->on_packet(protocol, opcode, std::move(payload));
    };
    l->on_closed = [weak] {
        if (auto p = weak.lock())
            p->on_closed();
    };
    // Set without the peer's lock, which works only because no other thread can see the peer until
    // it joins the list below.
    peer->m_link = l;
    {
        std::lock_guard lock(mutex);
        peers.push_back(peer);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    // Returns before the connection is made; wait_connected reports the outcome.
    asio::post(io, [l, ep, weak] {
        l->socket().async_connect(ep, [l, weak](error_code ec) {
            auto p = weak.lock();
            if (ec) {
                if (p)
                    p->on_connected(false);
                l->on_closed = nullptr;
                l->close();
                return;
            }
            if (p)
                p->on_connected(true);
            l->start();
        });
    });
    return peer;
}

// ---- the HighID check ------------------------------------------------------------------------

void server_core::check_highid(std::uint16_t client_port, const login_options& o,
                               std::function<void(bool)> done) {
    struct probe_state {
        std::shared_ptr<tcp_link> l;
        asio::steady_timer timer;
        highid_check_record rec;
        std::function<void(bool)> done;
        bool finished = false;
        explicit probe_state(asio::io_context& io) : timer(io) {}
    };
    auto st = std::make_shared<probe_state>(io);
    st->l = std::make_shared<tcp_link>(io);
    st->rec.port = client_port;
    st->done = std::move(done);
    // The list is changed outside the mutex, here and in finish, so this function belongs on the
    // thread that runs io.
    probes.push_back(st->l);
    std::weak_ptr<probe_state> weak = st;

    // Answer, close, timeout and failed connect all end here, and the finished flag lets only the
    // first one count. Cancelling the timer makes its handler call finish again, which then does
    // nothing.
    auto finish = [this, weak] {
        auto s = weak.lock();
        if (!s || s->finished)
            return;
        s->finished = true;
        s->timer.cancel();
        {
            std::lock_guard lock(mutex);
            highid_checks.push_back(s->rec);
        }
        notify();
        auto l = s->l;
        std::erase(probes, l);
        // When finish runs as on_closed itself, this assignment can destroy the closure being
        // executed. From here on only the locals s and l may be used, not the captures.
        l->on_closed = nullptr;
        l->close();
        s->done(s->rec.answer.has_value());
    };
    st->l->on_packet = [this, weak, finish](std::uint8_t, std::uint8_t opcode, bytes payload) {
        auto s = weak.lock();
        if (!s || opcode != op::hello_answer)
            return;
        try {
            hello_record answer = read_hello_answer(payload);
            // A strict server reads the eMule version as the uint32 eMule and aMule send; any
            // other width fails its check, and the client gets a LowID.
            const wire_tag* version = find_tag(answer.tags, tagid::emule_version);
            // A missing version tag passes even in strict mode. A version of another integer width
            // leaves rec.answer empty, so done receives false; without strict the same answer
            // gives true. The pointer refers into answer.tags, so the move must come after this
            // test.
            if (current_options().strict && version && version->type != tagtype::uint32)
                record_error("hello answer: the eMule version is not a uint32");
            else
                s->rec.answer = std::move(answer);
        } catch (const wire_error& e) {
            // An unreadable answer still reaches finish, so the check fails at once rather than at
            // the timeout.
            record_error("hello answer: " + std::string(e.what()));
        }
        finish();
    };
    // A client that hangs up before answering fails the check immediately.
    st->l->on_closed = finish;
    st->timer.expires_after(kHighidAnswerWait);
    // The probe state lives as long as the timer's handler.
    st->timer.async_wait([st, finish](error_code) { finish(); });

    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), client_port);
    // The options are captured by value because the caller's reference may be gone when the
    // connect completes.
    st->l->socket().async_connect(ep, [this, weak, o, finish](error_code ec) {
        auto s = weak.lock();
        // The timeout may have ended the check while the connect was pending.
        if (!s || s->finished)
            return;
        if (ec)
            return finish();
        // Stays false on a failed connect, so the record tells a port that could not be reached
        // from a client that accepted but never answered properly.
        s->rec.connected = true;
        s->l->start();
        std::vector<wire_tag> tags = {wire_tag::text(tagid::name, o.server_name),
                                      wire_tag::integer(tagid::version, 0x3C)};
        // Here port is the core's own member, not client_port, and it fills both the peer and the
        // server port fields.
        s->l->send(frame(kProtoEdonkey, op::hello,
                         hello_payload(o.server_hash, kLoopbackId, port, tags, kLoopbackId, port)));
    });
}

}  // namespace quillon::testing
