// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/session.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include "ed2k/asio.hpp"

#include "ed2k/alert_queue.hpp"
#include "ed2k/alert_types.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/peer_connection.hpp"
#include "ed2k/server_connection.hpp"

namespace ed2k {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Incoming peers kept at once. A search client only needs the server's reachability test and
// the odd chat; more than this is somebody flooding the port.
constexpr std::size_t kMaxPeerConnections = 32;
}  // namespace

class session_impl {
  public:
    session_impl(const char* listen_interface, const session_settings& s);
    ~session_impl();

    session_settings m_settings;
    alert_queue m_alerts;
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    tcp::acceptor m_acceptor{m_io};
    std::uint16_t m_listen_port = 0;
    std::atomic<bool> m_listening{false};
    server_connection m_server;
    // Wakes the network thread when a timeout, keep-alive or reconnect is due, and not before:
    // twelve idle sessions should not cost a wake-up a second each.
    asio::steady_timer m_tick{m_io};
    std::optional<std::chrono::steady_clock::time_point> m_tick_due;
    std::unordered_map<peer_connection*, std::shared_ptr<peer_connection>> m_peers;
    std::atomic<std::uint32_t> m_last_search_id{0};

    mutable std::mutex m_transfers_mutex;
    std::map<md4_hash, transfer_handle> m_transfers;

    std::thread m_thread;

  private:
    peer_identity identity() const;
    void listen(const char* listen_interface);
    boost::system::error_code bind_and_listen(const tcp::endpoint& endpoint);
    void accept_next();
    void on_tick();
    void schedule_tick();
};

namespace {
// Servers drop logins from a user hash that many clients share, so a session without a hash of
// its own makes a random one.
session_settings with_user_hash(session_settings s) {
    if (s.user_agent.is_zero())
        s.user_agent = md4_hash::random_emule_user_hash();
    return s;
}
}  // namespace

session_impl::session_impl(const char* listen_interface, const session_settings& s)
    : m_settings(with_user_hash(s)),
      m_alerts(static_cast<std::size_t>(std::max(s.alert_queue_size, 1))),
      m_server(m_io, m_alerts, m_settings.user_agent, s.client_name) {
    listen(listen_interface ? listen_interface : "0.0.0.0");
    m_server.set_listen_port(m_listen_port);
    m_work.emplace(m_io.get_executor());
    m_server.set_on_stage_change([this] { schedule_tick(); });
    m_thread = std::thread([this] { m_io.run(); });
}

session_impl::~session_impl() {
    // Nothing waits for a peer or the server to say goodbye: stop the loop outright so that a
    // pending resolve or write cannot hold the session open.
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
    // The network thread is gone; close everything from here.
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_server.close();
    auto peers = std::move(m_peers);
    for (auto& [raw, peer] : peers)
        peer->close(asio::error::operation_aborted);
}

void session_impl::listen(const char* listen_interface) {
    boost::system::error_code ec;
    const auto parsed = asio::ip::make_address(listen_interface, ec);
    const auto address = ec ? asio::ip::address(asio::ip::address_v4::any()) : parsed;
    const auto asked = static_cast<std::uint16_t>(m_settings.listen_port);
    ec = bind_and_listen({address, asked});
    if (ec) {
        auto a = std::make_unique<listen_failed_alert>();
        a->endpoint = address.to_string() + ":" + std::to_string(asked);
        a->error = ec;
        m_alerts.post(std::move(a));
        // The login tells the server where to reach us, and the server passes it on to peers:
        // it must never name a port that another program holds. A free port of the system's
        // choice keeps us reachable; failing that we name none and take a LowID.
        if (asked == 0 || bind_and_listen({address, 0})) {
            m_listen_port = 0;
            return;
        }
    }
    m_listen_port = m_acceptor.local_endpoint().port();
    m_listening = true;
    accept_next();
}

boost::system::error_code session_impl::bind_and_listen(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(5, ec);
    if (ec) {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    }
    return ec;
}

peer_identity session_impl::identity() const {
    return {m_settings.user_agent, m_settings.client_name, m_settings.mod_name,
            m_settings.m_version, m_listen_port};
}

void session_impl::accept_next() {
    m_acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (!ec) {
            const std::size_t limit = std::min<std::size_t>(
                kMaxPeerConnections,
                static_cast<std::size_t>(std::max(m_settings.connections_limit, 1)));
            if (m_peers.size() < limit) {
                auto peer = std::make_shared<peer_connection>(
                    std::move(socket), m_alerts, identity(),
                    [this](peer_connection* p) { m_peers.erase(p); });
                m_peers.emplace(peer.get(), peer);
                peer->start();
                schedule_tick();
            }
            // Over the limit the socket goes out of scope here and is closed.
        }
        accept_next();
    });
}

void session_impl::on_tick() {
    m_server.second_tick();
    std::vector<std::shared_ptr<peer_connection>> peers;
    for (auto& [raw, peer] : m_peers)
        peers.push_back(peer);
    for (auto& peer : peers)
        peer->check_timeout(std::chrono::seconds(m_settings.peer_timeout));
    schedule_tick();
}

void session_impl::schedule_tick() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> due = m_server.next_tick_due();
    if (m_settings.peer_timeout > 0) {
        for (const auto& [raw, peer] : m_peers) {
            const auto peer_due = peer->last_receive() + std::chrono::seconds(m_settings.peer_timeout);
            if (!due || peer_due < *due)
                due = peer_due;
        }
    }
    if (!due || (m_tick_due && *m_tick_due <= *due))
        return;  // nothing to wait for, or already woken in time (an early tick only looks)
    // Never sooner than a moment from now, so a deadline that stays in the past cannot spin.
    m_tick_due = std::max(*due, clock::now() + std::chrono::milliseconds(20));
    m_tick.expires_at(*m_tick_due);
    m_tick.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;  // moved to an earlier time
        m_tick_due.reset();
        on_tick();
    });
}

// ---- session -------------------------------------------------------------------------------

session::session(const fingerprint&, const char* listen_interface, const session_settings& s)
    : m_impl(std::make_unique<session_impl>(listen_interface, s)) {}

session::~session() = default;

void session::set_alert_mask(std::uint32_t mask) {
    m_impl->m_alerts.set_mask(mask);
}

void session::set_alert_queue_size_limit(std::size_t limit) {
    m_impl->m_alerts.set_limit(limit);
}

std::unique_ptr<alert> session::pop_alert() {
    return m_impl->m_alerts.pop();
}

const alert* session::wait_for_alert(std::chrono::milliseconds max_wait) {
    return m_impl->m_alerts.wait(max_wait);
}

void session::set_alert_notify(std::function<void()> notify) {
    m_impl->m_alerts.set_notify(std::move(notify));
}

void session::server_connect(const server_connection_parameters& params) {
    asio::post(m_impl->m_io, [impl = m_impl.get(), params] { impl->m_server.start(params); });
}

void session::server_disconnect() {
    asio::post(m_impl->m_io,
               [impl = m_impl.get()] { impl->m_server.stop(asio::error::operation_aborted); });
}

bool session::server_connection_established() const {
    return m_impl->m_server.established();
}

std::uint32_t session::post_search_request(const search_request& request) {
    const std::uint32_t id = ++m_impl->m_last_search_id;
    asio::post(m_impl->m_io, [impl = m_impl.get(), request, id]() mutable {
        impl->m_server.post_search(std::move(request), id);
    });
    return id;
}

void session::post_search_more_result_request() {
    asio::post(m_impl->m_io, [impl = m_impl.get()] { impl->m_server.post_search_more(); });
}

transfer_handle session::add_transfer(const add_transfer_params& params) {
    transfer_handle handle;
    {
        std::lock_guard lock(m_impl->m_transfers_mutex);
        auto it = m_impl->m_transfers.find(params.file_hash);
        if (it != m_impl->m_transfers.end()) {
            if (params.duplicate_is_error)
                throw libed2k_exception(errors::duplicate_transfer);
            return it->second;
        }
        handle = transfer_handle{params.file_hash, true};
        m_impl->m_transfers.emplace(params.file_hash, handle);
    }
    auto a = std::make_unique<added_transfer_alert>();
    a->m_handle = handle;
    m_impl->m_alerts.post(std::move(a));
    return handle;
}

std::vector<transfer_handle> session::get_transfers() const {
    std::lock_guard lock(m_impl->m_transfers_mutex);
    std::vector<transfer_handle> out;
    for (const auto& [hash, handle] : m_impl->m_transfers)
        out.push_back(handle);
    return out;
}

bool session::is_listening() const {
    return m_impl->m_listening;
}

std::uint16_t session::listen_port() const {
    return m_impl->m_listen_port;
}

const session_settings& session::settings() const {
    return m_impl->m_settings;
}

}  // namespace ed2k
