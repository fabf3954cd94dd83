// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/server_connection.hpp"

#include "ed2k/alert_types.hpp"
#include "ed2k/error_code.hpp"

namespace ed2k {

namespace asio = boost::asio;
using asio::ip::tcp;

// Drives one server connection as a state machine whose steps run in asio callbacks. A started
// connection resolves, connects and sends the login, and the server's OP_IDCHANGE makes it
// connected. Incoming bytes go through the decoder to handle_packet, which posts alerts; outgoing
// packets wait in m_write_queue and are written one at a time. A connection ends through stop,
// which bumps m_generation so that callbacks still under way return without touching a newer
// connection. second_tick and next_tick_due both work from m_last_activity and must agree on what
// is due.
server_connection::server_connection(asio::io_context& io, alert_queue& alerts, md4_hash user_hash,
                                     std::string client_name)
    : m_io(io), m_alerts(alerts), m_user_hash(user_hash), m_client_name(std::move(client_name)) {}

template <class T>
std::unique_ptr<T> server_connection::make_alert() const {
    auto a = std::make_unique<T>();
    a->name = m_params.name;
    a->host = m_params.host;
    a->port = m_params.port;
    return a;
}

// Zero or negative seconds switch the timeout off. The limit itself counts as late: with 30
// seconds, a call exactly 30 seconds after `since` returns true, so a timer set to next_tick_due
// finds work when it fires.
bool server_connection::timed_out(clock::time_point since, int seconds) {
    return seconds > 0 && clock::now() - since >= std::chrono::seconds(seconds);
}

// Restarting m_last_activity gives each stage a timeout of its own: with 20 seconds, 15 spent
// resolving and 15 more connecting both pass. On entering stopped it starts the reconnect wait
// instead.
void server_connection::set_state(state s) {
    m_state = s;
    m_established = s == state::connected;
    m_last_activity = clock::now();
    // The hook runs last, so that a next_tick_due called from it already sees the new state and
    // time.
    if (m_on_stage_change)
        m_on_stage_change();
}

// A search waiting in m_pending_search survives the stop and goes out after the next login.
// second_tick passes m_params itself here, which works because stop leaves it alone.
void server_connection::start(const server_connection_parameters& params) {
    stop(asio::error::operation_aborted);
    m_params = params;
    m_last_error.clear();
    set_state(state::resolving);
    m_resolver.emplace(m_io);
    // Read after stop has bumped it, and captured by value: the callback later compares its copy
    // with the member to learn whether its connection is still the current one.
    const unsigned generation = m_generation;
    m_resolver->async_resolve(m_params.host, std::to_string(m_params.port),
                              [this, generation](const boost::system::error_code& ec,
                                                 const tcp::resolver::results_type& results) {
                                  on_resolved(generation, ec, results);
                              });
}

void server_connection::stop(boost::system::error_code reason) {
    if (m_state == state::stopped)
        return;
    // Bumped before the cancel and close below, whose handlers still run later with an error. With
    // an unchanged number they would call stop on whatever connection is current by then.
    ++m_generation;
    if (m_resolver)
        m_resolver->cancel();
    if (m_socket) {
        // Shutdown fails on a socket that never got connected; the close must follow either way,
        // so neither error matters.
        boost::system::error_code ignored;
        m_socket->shutdown(tcp::socket::shutdown_both, ignored);
        m_socket->close(ignored);
    }
    m_write_queue.clear();
    m_writing = false;
    // A half-received packet must not be joined to the first bytes of the next connection.
    m_decoder = packet_decoder();
    m_client_id = 0;
    m_tcp_flags = 0;
    // A new connection is a new server conversation: nothing asked on this one is answered
    // on the next.
    m_outstanding.clear();
    m_more_search_id = 0;
    // Set before set_state, because the hook may ask next_tick_due, which reads m_last_error to
    // decide whether a reconnect is due.
    m_last_error = reason;
    set_state(state::stopped);

    // m_params still describes the connection that ended, as start replaces it only after its stop
    // has returned.
    auto a = make_alert<server_connection_closed>();
    a->m_error = reason;
    m_alerts.post(std::move(a));
}

void server_connection::close() {
    stop(asio::error::operation_aborted);
    m_resolver.reset();
    m_socket.reset();
}

// While resolving, m_endpoint may still hold the address of the previous connection, so nothing is
// returned until on_resolved has set it.
std::optional<asio::ip::address> server_connection::server_address() const {
    if (m_state == state::stopped || m_state == state::resolving)
        return std::nullopt;
    return m_endpoint.address();
}

void server_connection::on_resolved(unsigned generation, const boost::system::error_code& ec,
                                    const tcp::resolver::results_type& results) {
    if (generation != m_generation)
        return;
    if (ec || results.empty()) {
        // An empty result without an error becomes host_not_found: a stop with an empty error
        // would count as nothing to retry in second_tick.
        stop(ec ? ec : asio::error::host_not_found);
        return;
    }
    // The first address is the one tried. If it fails, the connection stops, and a reconnect
    // resolves the name again.
    m_endpoint = results.begin()->endpoint();
    auto a = make_alert<server_name_resolved_alert>();
    a->endpoint = m_endpoint.address().to_string() + ":" + std::to_string(m_endpoint.port());
    m_alerts.post(std::move(a));

    set_state(state::connecting);
    m_socket.emplace(m_io);
    m_socket->async_connect(m_endpoint, [this, generation](const boost::system::error_code& e) {
        on_connected(generation, e);
    });
}

void server_connection::on_connected(unsigned generation, const boost::system::error_code& ec) {
    if (generation != m_generation)
        return;
    if (ec) {
        stop(ec);
        return;
    }
    boost::system::error_code ignored;
    m_socket->set_option(tcp::no_delay(true), ignored);
    // This only starts the read; its handler runs later from the io_context, so the login is
    // queued before any server packet is handled.
    read_more(generation);
    set_state(state::handshake);
    send(OP_LOGINREQUEST, make_login_request(m_user_hash, m_listen_port, m_client_name));
}

void server_connection::read_more(unsigned generation) {
    m_socket->async_read_some(asio::buffer(m_read_buffer),
                              [this, generation](const boost::system::error_code& ec,
                                                 std::size_t n) { on_read(generation, ec, n); });
}

// The server closing its side arrives as an error too, so it ends in stop and can lead to a
// reconnect.
void server_connection::on_read(unsigned generation, const boost::system::error_code& ec,
                                std::size_t n) {
    if (generation != m_generation)
        return;
    if (ec) {
        stop(ec);
        return;
    }
    m_decoder.feed(std::span<const std::uint8_t>(m_read_buffer.data(), n));
    // One read may complete several packets or none; the loop handles those that are ready before
    // m_read_buffer is filled again.
    while (auto p = m_decoder.next()) {
        try {
            handle_packet(*p);
        } catch (const libed2k_exception&) {
            // A payload its reader refuses ends the connection with an error that second_tick
            // retries after the reconnect time.
            stop(make_error_code(errors::decode_packet_error));
            return;
        }
        if (generation != m_generation)
            return;  // the packet ended the connection
    }
    // Looked at after the loop, so that packets decoded ahead of the bad bytes are still handled.
    if (m_decoder.error()) {
        stop(m_decoder.error());
        return;
    }
    read_more(generation);
}

void server_connection::handle_packet(const packet& p) {
    switch (p.opcode) {
        case OP_SERVERMESSAGE: {
            auto a = make_alert<server_message_alert>();
            a->server_message = read_server_message(p.payload);
            m_alerts.post(std::move(a));
            break;
        }
        case OP_IDCHANGE: {
            // Read before any member changes: a payload that throws leaves the state and flags as
            // they were.
            const id_change id = read_id_change(p.payload);
            m_client_id = id.client_id;
            m_tcp_flags = id.tcp_flags;
            // The flags must be stored and the state connected before send_pending_search below,
            // since the search encoding and the compression choice depend on them.
            set_state(state::connected);
            auto a = make_alert<server_connection_initialized_alert>();
            a->client_id = id.client_id;
            a->tcp_flags = id.tcp_flags;
            a->aux_port = id.aux_port;
            m_alerts.post(std::move(a));
            send_pending_search();
            break;
        }
        case OP_SERVERSTATUS: {
            const server_status s = read_server_status(p.payload);
            auto a = make_alert<server_status_alert>();
            a->files_count = s.files_count;
            a->users_count = s.users_count;
            m_alerts.post(std::move(a));
            break;
        }
        case OP_SERVERIDENT: {
            server_ident s = read_server_ident(p.payload);
            // Kept for on_search_result, which names the server by this hash in its alerts.
            m_server_hash = s.hash;
            auto a = make_alert<server_identity_alert>();
            a->server_hash = s.hash;
            a->server_address = s.address;
            a->server_name = std::move(s.name);
            a->server_descr = std::move(s.description);
            m_alerts.post(std::move(a));
            break;
        }
        case OP_SERVERLIST:
            // A malformed list still throws and so ends the connection.
            read_server_list(p.payload);  // checked, then not used: we stay on our own server
            break;
        case OP_SEARCHRESULT:
            on_search_result(p);
            break;
        default:
            break;  // OP_REJECT, OP_DISCONNECT and opcodes we do not know: nothing to do
    }
}

void server_connection::send(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    // The login goes out during the handshake, so compression is never asked for before the server
    // has announced it.
    const bool server_takes_zlib =
        m_state == state::connected && (m_tcp_flags & SRV_TCPFLG_COMPRESSION) != 0;
    m_write_queue.push_back(make_packet(OP_EDONKEYPROT, opcode, payload, server_takes_zlib));
    // Sending postpones the keep-alive; ordinary incoming packets do not.
    m_last_activity = clock::now();
    // With a write under way the packet just waits: that write's handler calls write_next, which
    // picks it up.
    if (!m_writing)
        write_next(m_generation);
}

void server_connection::write_next(unsigned generation) {
    if (m_write_queue.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    // The buffer only points at the packet's bytes, so the packet stays at the front until the
    // handler pops it. Appending to a deque does not move its existing elements, so send may add
    // packets meanwhile.
    asio::async_write(*m_socket, asio::buffer(m_write_queue.front()),
                      [this, generation](const boost::system::error_code& ec, std::size_t) {
                          if (generation != m_generation)
                              return;
                          if (ec) {
                              stop(ec);
                              return;
                          }
                          m_write_queue.pop_front();
                          write_next(generation);
                      });
}

void server_connection::post_search(search_request request, std::uint32_t id) {
    m_pending_search = pending_search{std::move(request), id, clock::now()};
    if (m_state == state::connected)
        send_pending_search();
}

void server_connection::send_pending_search() {
    if (!m_pending_search)
        return;
    // Taken out before the age check, so that a stale search is discarded rather than kept for a
    // later login. With a 30 second timeout, a search posted 40 seconds before the login is never
    // sent.
    pending_search s = std::move(*m_pending_search);
    m_pending_search.reset();
    // A search typed long ago would bring answers nobody waits for any more.
    if (timed_out(s.posted, m_params.operations_timeout))
        return;
    // From here on, answers to earlier searches no longer match and on_search_result drops them.
    m_sent_search_id = s.id;
    m_more_search_id = 0;
    const bool large_files = (m_tcp_flags & SRV_TCPFLG_LARGEFILES) != 0;
    send_request(OP_SEARCHREQUEST, encode_search_request(s.request, large_files), s.id);
}

void server_connection::post_search_more() {
    // Zero stands for no further page, so a search numbered 0 could never be continued.
    if (m_state != state::connected || m_more_search_id == 0 ||
        m_more_search_id != m_sent_search_id)
        return;
    const std::uint32_t id = m_more_search_id;
    m_more_search_id = 0;  // until the answer says there is still more
    send_request(OP_QUERY_MORE_RESULT, {}, id);
}

void server_connection::send_request(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                     std::uint32_t search_id) {
    // With 32 requests waiting, the oldest makes room and the list stays at 32. Anything the
    // server answers with OP_SEARCHRESULT has to be sent through here, or the answers would be
    // matched to the wrong requests.
    if (m_outstanding.size() >= max_outstanding_requests)
        m_outstanding.pop_front();
    m_outstanding.push_back(outstanding_request{search_id, clock::now()});
    send(opcode, payload);
}

// For example, with a 30 second timeout, A sent at 0 and B at 40, an answer at 45 finds A expired
// with B behind it, drops A and returns B's search. With the timeout off, only the cap in
// send_request forgets requests.
std::optional<std::uint32_t> server_connection::take_answered_request() {
    // A server may leave a request unanswered (some drop searches they refuse, or that come
    // too fast). Kept for ever, such a request would take the answer to the next one, and that
    // one's the answer after it, so that no answer ever met its own search again. A request
    // older than the operations timeout is therefore forgotten once a newer one waits behind
    // it: an answer later than that is taken as the newer request's. The newest request is
    // kept however old, as no later request could take its answer.
    while (m_outstanding.size() > 1 &&
           timed_out(m_outstanding.front().sent, m_params.operations_timeout))
        m_outstanding.pop_front();
    if (m_outstanding.empty())
        return std::nullopt;
    const std::uint32_t id = m_outstanding.front().search_id;
    m_outstanding.pop_front();
    return id;
}

void server_connection::on_search_result(const packet& p) {
    // Matched before anything else, so that every answer uses up its request even when it is
    // not read: the answers after it must still meet their own requests.
    const std::optional<std::uint32_t> id = take_answered_request();
    // Unasked, or the answer to a search that a newer one replaced: dropped unread, without
    // building a single entry.
    if (!id || *id != m_sent_search_id)
        return;
    // An answer skipped here never sets m_more_search_id, so post_search_more has no next page to
    // ask for.
    if (!m_alerts.wants(shared_files_alert::static_category))
        return;
    search_result r = read_search_result(p.payload);
    if (r.more)
        m_more_search_id = *id;
    auto a = std::make_unique<shared_files_alert>();
    if (m_endpoint.address().is_v4()) {
        // The address as eD2k stores it: the octets in order in the little-endian bytes.
        const auto octets = m_endpoint.address().to_v4().to_bytes();
        a->m_np.m_nIP = std::uint32_t{octets[0]} | std::uint32_t{octets[1]} << 8 |
                        std::uint32_t{octets[2]} << 16 | std::uint32_t{octets[3]} << 24;
    }
    a->m_np.m_nPort = m_endpoint.port();
    a->m_hash = m_server_hash;
    a->m_files = std::move(r.files);
    a->m_more = r.more;
    a->m_search_id = *id;
    m_alerts.post(std::move(a));
}

void server_connection::second_tick() {
    switch (m_state) {
        case state::resolving:
        case state::connecting:
        case state::handshake:
            if (timed_out(m_last_activity, m_params.operations_timeout)) {
                stop(make_error_code(errors::timed_out));
            }
            break;
        case state::connected:
            if (timed_out(m_last_activity, m_params.keep_alive_timeout)) {
                // The request serves as the keep-alive, and its answer is read and discarded. send
                // restarts m_last_activity, so the next one is a full interval away.
                send(OP_GETSERVERLIST, {});
            }
            break;
        case state::stopped:
            // A deliberate stop leaves operation_aborted and is not retried; for other errors the
            // wait runs from the moment of the stop.
            if (m_last_error && m_last_error != asio::error::operation_aborted &&
                timed_out(m_last_activity, m_params.reconnect_timeout)) {
                start(m_params);
            }
            break;
    }
}

std::optional<server_connection::clock::time_point> server_connection::next_tick_due() const {
    const auto after = [this](int seconds) -> std::optional<clock::time_point> {
        // A timeout that is switched off has no due time, matching timed_out.
        if (seconds <= 0)
            return std::nullopt;
        return m_last_activity + std::chrono::seconds(seconds);
    };
    switch (m_state) {
        case state::resolving:
        case state::connecting:
        case state::handshake:
            return after(m_params.operations_timeout);
        case state::connected:
            return after(m_params.keep_alive_timeout);
        case state::stopped:
            // The same condition as in second_tick; if the two differed, a timer would wake for
            // nothing or a reconnect would be missed.
            if (m_last_error && m_last_error != asio::error::operation_aborted)
                return after(m_params.reconnect_timeout);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ed2k
