// SPDX-License-Identifier: GPL-3.0-or-later
// One eD2k TCP connection of the fake server, either side: the server's client connections, the
// peers a test drives and the server's HighID check all talk through it. It reads whole packets
// (inflating packed ones), queues what it sends, can drip it out a byte at a time and closes
// once. Used on the server thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// After <utility>: Boost 1.74's asio uses std::exchange without including it.
#include <boost/asio.hpp>

#include "fake_wire.hpp"

namespace quillon::testing {

class tcp_link : public std::enable_shared_from_this<tcp_link> {
  public:
    explicit tcp_link(boost::asio::io_context& io) : m_socket(io), m_timer(io) {}

    boost::asio::ip::tcp::socket& socket() { return m_socket; }

    // A packet as received, its payload inflated when it came packed.
    std::function<void(std::uint8_t protocol, std::uint8_t opcode, bytes payload)> on_packet;
    // Something the other side sent that could not be read.
    std::function<void(std::string)> on_error;
    // Called once, when the link closes for whatever reason.
    std::function<void()> on_closed;
    // When non-zero every byte goes out alone, this far apart.
    std::chrono::milliseconds drip{0};

    // Starts reading once the socket is connected.
    void start() { read_header(); }
    void send(bytes b);
    // Closes once everything queued has been written.
    void close_after_flush();
    void close();

  private:
    void fail(std::string what);
    void read_header();
    void read_body(std::uint8_t protocol, std::uint8_t opcode);
    void write_next();

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    std::array<std::uint8_t, 6> m_header{};
    bytes m_body;
    std::deque<bytes> m_queue;
    std::size_t m_offset = 0;
    bool m_writing = false;
    bool m_close_when_flushed = false;
    bool m_closed = false;
};

}  // namespace quillon::testing
