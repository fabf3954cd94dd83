// SPDX-License-Identifier: GPL-3.0-or-later
// An incoming connection from another eD2k client, or from our server testing whether we can be
// reached (HighID). We answer its hello and report chat messages and captcha requests; a search
// client has nothing else to say to peers. Lives on the session's network thread.
//
// Anybody who reaches the port can connect, so a peer is held to the protocol: its first packet
// is its one hello, and it must read what we send. Otherwise the connection is closed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include "ed2k/asio.hpp"

#include "ed2k/alert_queue.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/packet.hpp"

namespace ed2k {

// What a peer connection needs to know about its session when it answers a hello.
struct peer_identity {
    md4_hash user_hash;
    std::string client_name;
    std::string mod_name;
    std::uint16_t version = 0x3C;
    std::uint16_t listen_port = 0;
};

class peer_connection : public std::enable_shared_from_this<peer_connection> {
  public:
    using clock = std::chrono::steady_clock;

    peer_connection(boost::asio::ip::tcp::socket socket, alert_queue& alerts,
                    const peer_identity& me, std::function<void(peer_connection*)> on_closed);

    void start();
    // Ends the connection; `ec` is reported in peer_disconnected_alert.
    void close(boost::system::error_code ec);
    // Closes the connection when it has been silent for `timeout`.
    void check_timeout(std::chrono::seconds timeout);
    // When the peer last sent us something; check_timeout counts from here.
    clock::time_point last_receive() const { return m_last_receive; }

    // Bytes waiting to be written to one peer at most. A hello answer is about 100 bytes, so
    // this only fills up when the peer keeps asking and never reads.
    static constexpr std::size_t max_queued_bytes = 32 * 1024;

  private:
    void read_more();
    void handle_packet(const packet& p);
    void on_hello(const packet& p);
    void send(std::uint8_t protocol, std::uint8_t opcode, std::span<const std::uint8_t> payload);
    void write_next();
    template <class T>
    std::unique_ptr<T> make_alert() const;

    boost::asio::ip::tcp::socket m_socket;
    alert_queue& m_alerts;
    const peer_identity m_me;
    std::function<void(peer_connection*)> m_on_closed;
    bool m_closed = false;

    net_identifier m_remote;
    md4_hash m_remote_hash;
    bool m_said_hello = false;
    clock::time_point m_last_receive = clock::now();
    std::array<std::uint8_t, 16384> m_read_buffer{};
    packet_decoder m_decoder;
    std::deque<std::vector<std::uint8_t>> m_write_queue;
    std::size_t m_queued_bytes = 0;  // in m_write_queue
};

}  // namespace ed2k
