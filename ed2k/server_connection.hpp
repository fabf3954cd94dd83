// SPDX-License-Identifier: GPL-3.0-or-later
// The one connection of a session to its eD2k server: resolve, connect, log in, read what the
// server sends, send searches and keep-alives, time out and reconnect. It lives on the session's
// network thread; every member runs there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "ed2k/asio.hpp"

#include "ed2k/alert_queue.hpp"
#include "ed2k/md4_hash.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/packet.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/server_connection_parameters.hpp"

namespace ed2k {

class server_connection {
  public:
    using clock = std::chrono::steady_clock;

    server_connection(boost::asio::io_context& io, alert_queue& alerts, md4_hash user_hash,
                      std::string client_name);

    // Stops any current connection (without a later reconnect) and starts anew.
    void start(const server_connection_parameters& params);
    // Ends the connection for `reason`; an error other than operation_aborted is retried after
    // the reconnect time.
    void stop(boost::system::error_code reason);
    // Stops for good: used when the session goes away.
    void close();

    // Sends an encoded search tree now when logged in; otherwise keeps it (the newest only) for
    // the moment the login is done.
    // `id` is the session's number of the search; its answers carry it.
    void post_search(search_request request, std::uint32_t id);
    // Asks for the next page of the newest search, only when its last answer said the server
    // holds more: a request the server has nothing for would never be answered.
    void post_search_more();

    // Acts on what is due: a stage timeout, the keep-alive or a reconnect.
    void second_tick();
    // When second_tick next has something to do; none while stopped for good. Only a change
    // of stage can bring it forward, and that calls the stage-change hook.
    std::optional<clock::time_point> next_tick_due() const;
    // Called on the network thread after every change of stage.
    void set_on_stage_change(std::function<void()> hook) { m_on_stage_change = std::move(hook); }

    // Where the incoming peer connections must say we listen.
    void set_listen_port(std::uint16_t port) { m_listen_port = port; }
    // Safe to call from any thread.
    bool established() const { return m_established; }
    // The server's address, for peer connections that come from it.
    std::optional<boost::asio::ip::address> server_address() const;

  private:
    enum class state { stopped, resolving, connecting, handshake, connected };

    struct pending_search {
        // Encoded when it goes out: how depends on the server's large-file support.
        search_request request;
        std::uint32_t id = 0;
        clock::time_point posted;
    };

    // A search or more-results request sent and not answered yet. Servers answer requests in
    // the order they came, one OP_SEARCHRESULT each.
    struct outstanding_request {
        std::uint32_t search_id = 0;
        clock::time_point sent;
    };
    // Requests kept at most; older ones are forgotten. Far more than anyone types within the
    // operations timeout.
    static constexpr std::size_t max_outstanding_requests = 32;

    void set_state(state s);
    void on_resolved(unsigned generation, const boost::system::error_code& ec,
                     const boost::asio::ip::tcp::resolver::results_type& results);
    void on_connected(unsigned generation, const boost::system::error_code& ec);
    void read_more(unsigned generation);
    void on_read(unsigned generation, const boost::system::error_code& ec, std::size_t n);
    void handle_packet(const packet& p);
    void send(std::uint8_t opcode, std::span<const std::uint8_t> payload);
    void write_next(unsigned generation);
    void send_pending_search();
    void send_request(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                      std::uint32_t search_id);
    // The search the next answer belongs to, taking its request off the list; nothing when no
    // request is waiting.
    std::optional<std::uint32_t> take_answered_request();
    void on_search_result(const packet& p);
    template <class T>
    std::unique_ptr<T> make_alert() const;

    static bool timed_out(clock::time_point since, int seconds);

    boost::asio::io_context& m_io;
    alert_queue& m_alerts;
    const md4_hash m_user_hash;
    const std::string m_client_name;
    std::uint16_t m_listen_port = 0;

    server_connection_parameters m_params;
    state m_state = state::stopped;
    std::atomic<bool> m_established{false};
    boost::system::error_code m_last_error;  // why the last connection ended
    clock::time_point m_last_activity = clock::now();
    std::function<void()> m_on_stage_change;
    unsigned m_generation = 0;  // bumps at every stop, so callbacks of an old socket do nothing

    std::optional<boost::asio::ip::tcp::resolver> m_resolver;
    std::optional<boost::asio::ip::tcp::socket> m_socket;
    boost::asio::ip::tcp::endpoint m_endpoint;
    std::array<std::uint8_t, 16384> m_read_buffer{};
    packet_decoder m_decoder;
    std::deque<std::vector<std::uint8_t>> m_write_queue;
    bool m_writing = false;

    std::uint32_t m_client_id = 0;
    std::uint32_t m_tcp_flags = 0;
    md4_hash m_server_hash;
    std::optional<pending_search> m_pending_search;
    std::uint32_t m_sent_search_id = 0;  // the search the server was last sent
    std::deque<outstanding_request> m_outstanding;
    // The newest search, when its last answer said the server holds more; 0 otherwise.
    std::uint32_t m_more_search_id = 0;
};

}  // namespace ed2k
