// SPDX-License-Identifier: GPL-3.0-or-later
// An HTTP server on 127.0.0.1 that answers every request with "200 OK" and a chunked body that
// never ends, no Content-Length: chunk after chunk, as fast as the client takes them, until the
// client closes the connection. It counts what the kernel took from it for each connection, so
// a test can tell how much a client let in before it stopped reading, a bound in bytes that
// needs no clock.
//
//   endless_body_server server;
//   download(server.url("/server.met"));
//   ASSERT_TRUE(server.wait_closed(1, 30s));
//   server.connections()[0].body_bytes;   // what the client could have held
//
// Plain sockets and threads, no Qt: the benchmark uses it beside programs it starts. By default
// its send buffer is small, so the bytes in flight that are not yet the client's are few; `fast`
// sends large chunks through the system's own buffers instead, as quickly as loopback goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::testing {

class endless_body_server {
  public:
    using clock = std::chrono::steady_clock;

    struct connection {
        std::string path;              // the request target as sent
        std::uint64_t body_bytes = 0;  // chunks written so far, their framing included
        clock::time_point grew;        // when body_bytes last grew
        clock::time_point started;     // when the request had come in
        // When body_bytes first went past the mark given to the constructor.
        std::optional<clock::time_point> passed_mark;
        // When the client was seen to have closed the connection.
        std::optional<clock::time_point> closed;
    };

    // `mark_bytes`: the body size whose passing is timed (a client's cap, say).
    explicit endless_body_server(std::uint64_t mark_bytes = 0, bool fast = false);
    ~endless_body_server();

    endless_body_server(const endless_body_server&) = delete;
    endless_body_server& operator=(const endless_body_server&) = delete;

    // 0 when no loopback port could be opened.
    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;

    // Copies of every connection's record, in the order they came.
    std::vector<connection> connections() const;
    // Waits until `count` connections have been closed by their client; false on timeout.
    bool wait_closed(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the body of connection `index` has gone past `bytes`, or has not grown for
    // `still` because the client takes no more: true then, false on timeout.
    bool wait_past_or_still(std::size_t index, std::uint64_t bytes, std::chrono::milliseconds still,
                            std::chrono::milliseconds timeout) const;

  private:
    void Accept();
    void Serve(int fd, std::size_t index);
    bool Stopping() const { return m_stop.load(); }

    const std::uint64_t m_mark;
    const bool m_fast;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<connection> m_connections;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;  // one a connection; only the acceptor adds to it
};

}  // namespace quillon::testing
