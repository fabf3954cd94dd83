// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/peer_connection.hpp"

#include "ed2k/alert_types.hpp"
#include "ed2k/error_code.hpp"

namespace ed2k {

namespace asio = boost::asio;
using asio::ip::tcp;

// The remote address is read now because the socket can no longer give it once closed, and the
// disconnect alert is built after that. If the lookup fails or the peer is not on IPv4, m_remote
// keeps its defaults. `alerts` is held by reference and must outlive the connection.
peer_connection::peer_connection(tcp::socket socket, alert_queue& alerts, const peer_identity& me,
                                 std::function<void(peer_connection*)> on_closed)
    : m_socket(std::move(socket)), m_alerts(alerts), m_me(me), m_on_closed(std::move(on_closed)) {
    boost::system::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    if (!ec && remote.address().is_v4()) {
        const auto octets = remote.address().to_v4().to_bytes();
        m_remote.m_nIP = std::uint32_t{octets[0]} | std::uint32_t{octets[1]} << 8 |
                         std::uint32_t{octets[2]} << 16 | std::uint32_t{octets[3]} << 24;
        m_remote.m_nPort = remote.port();
    }
}

template <class T>
std::unique_ptr<T> peer_connection::make_alert() const {
    auto a = std::make_unique<T>();
    a->m_np = m_remote;
    a->m_hash = m_remote_hash;
    return a;
}

// Separate from the constructor because read_more() calls shared_from_this(), which needs a
// shared_ptr that already owns the object.
void peer_connection::start() {
    read_more();
}

void peer_connection::close(boost::system::error_code ec) {
    if (m_closed)
        return;
    // Set before anything else, so a repeated or nested close() returns at once and the alert and
    // callback happen once. Handlers still pending after the socket closes see the flag and do
    // nothing.
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    auto a = make_alert<peer_disconnected_alert>();
    a->m_ec = ec;
    m_alerts.post(std::move(a));
    if (m_on_closed)
        m_on_closed(this);
}

void peer_connection::check_timeout(std::chrono::seconds timeout) {
    // A timeout of zero or less turns the check off. m_last_receive starts at construction, so a
    // peer that never sends anything times out too; our own writes do not count.
    if (timeout.count() > 0 && clock::now() - m_last_receive >= timeout) {
        close(make_error_code(errors::timed_out));
    }
}

// One read is outstanding at a time: the next starts only after the packets from this one are
// handled, so m_read_buffer can be reused. The captured `self` keeps the object alive until the
// handler has run.
void peer_connection::read_more() {
    m_socket.async_read_some(
        asio::buffer(m_read_buffer),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
            if (self->m_closed)
                return;
            if (ec) {
                self->close(ec);
                return;
            }
            self->m_last_receive = clock::now();
            self->m_decoder.feed({self->m_read_buffer.data(), n});
            while (auto p = self->m_decoder.next()) {
                // An exception that escaped the handler would come out of the io_context's run()
                // and affect more than this peer.
                try {
                    self->handle_packet(*p);
                } catch (const libed2k_exception&) {
                    self->close(make_error_code(errors::decode_packet_error));
                    return;
                }
                // Handling a packet may close the connection; packets still buffered must not be
                // reported after the disconnect alert.
                if (self->m_closed)
                    return;
            }
            // next() returns nothing both when it needs more bytes and when the stream is broken;
            // only error() tells them apart.
            if (self->m_decoder.error()) {
                self->close(self->m_decoder.error());
                return;
            }
            self->read_more();
        });
}

void peer_connection::handle_packet(const packet& p) {
    // Peers pack eMule extended packets only; a packed packet is read as one of those.
    const bool edonkey = p.protocol == OP_EDONKEYPROT;
    const bool hello_packet = edonkey && p.opcode == OP_HELLO;
    // A peer says hello once, first, as eMule and aMule expect: they close a client that asks
    // for anything before it, and so do we. A chat or captcha from a peer that has not said who
    // it is goes nowhere, and a repeated hello is somebody flooding the port.
    const bool before_hello = !m_said_hello && !hello_packet;
    const bool second_hello = m_said_hello && hello_packet;
    if (before_hello || second_hello) {
        close(make_error_code(errors::decode_packet_error));
        return;
    }
    // Once the hello is done, a packet that matches no branch is ignored and the connection stays
    // open.
    if (hello_packet) {
        on_hello(p);
    } else if (edonkey && p.opcode == OP_MESSAGE) {
        auto a = make_alert<peer_message_alert>();
        a->m_strMessage = read_chat_message(p.payload);
        m_alerts.post(std::move(a));
    } else if (!edonkey && p.opcode == OP_CHATCAPTCHAREQ) {
        if (auto picture = read_captcha_request(p.payload)) {
            auto a = make_alert<peer_captcha_request_alert>();
            a->m_captcha = std::move(*picture);
            m_alerts.post(std::move(a));
        }
    } else if (!edonkey && p.opcode == OP_CHATCAPTCHARES) {
        byte_reader in(p.payload);
        auto a = make_alert<peer_captcha_result_alert>();
        a->m_nResult = in.u8();
        m_alerts.post(std::move(a));
    }
}

void peer_connection::on_hello(const packet& p) {
    // Parsed before any state changes, so if this throws, the peer still counts as not having said
    // hello and its hash is not recorded.
    const hello theirs = read_hello(p.payload, true);
    m_said_hello = true;
    m_remote_hash = theirs.user_hash;
    hello mine;
    mine.user_hash = m_me.user_hash;
    mine.client.m_nPort = m_me.listen_port;
    mine.tags = make_hello_tags(m_me.client_name, m_me.mod_name, m_me.version);
    send(OP_EDONKEYPROT, OP_HELLOANSWER, make_hello(mine, false));
    // send() closes the connection when the queue is full or a write cannot be queued within its
    // limit; a connected alert must not follow the disconnect alert.
    if (m_closed)
        return;
    auto a = make_alert<peer_connected_alert>();
    a->m_active = false;
    m_alerts.post(std::move(a));
}

void peer_connection::send(std::uint8_t protocol, std::uint8_t opcode,
                           std::span<const std::uint8_t> payload) {
    auto bytes = make_packet(protocol, opcode, payload);
    // The total includes the packet being written. With 32700 bytes queued, another 100 would make
    // 32800, over the limit of 32768, so the connection closes.
    if (m_queued_bytes + bytes.size() > max_queued_bytes) {
        close(asio::error::no_buffer_space);
        return;
    }
    m_queued_bytes += bytes.size();
    m_write_queue.push_back(std::move(bytes));
    // A size of 1 means the queue was empty and no write is running. Otherwise the running write's
    // handler reaches this packet in turn; two overlapping async_write calls could mix their bytes
    // on the stream.
    if (m_write_queue.size() == 1)
        write_next();
}

void peer_connection::write_next() {
    if (m_write_queue.empty() || m_closed)
        return;
    // The buffer points into the front element without copying it, so that element stays queued
    // until the handler runs. Adding to the back of a deque does not move it.
    asio::async_write(
        m_socket, asio::buffer(m_write_queue.front()),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
            if (self->m_closed)
                return;
            if (ec) {
                self->close(ec);
                return;
            }
            // The size must be taken off the total before the pop destroys the element.
            self->m_queued_bytes -= self->m_write_queue.front().size();
            self->m_write_queue.pop_front();
            self->write_next();
        });
}

}  // namespace ed2k
