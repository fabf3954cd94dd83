// SPDX-License-Identifier: GPL-3.0-or-later
#include "endless_body_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quillon::testing {

namespace {

// Serves an endless chunked body over loopback and records how far each client read. One acceptor
// thread takes connections, appends a record for each and starts a worker, which reads the request
// and then writes until the client closes or the server stops. Workers and test threads share the
// records under m_mutex, and a worker signals m_changed after each update so that waiting tests
// look again. The socket loops poll in slices of kPollMs, which is what lets them see m_stop.
constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kFastChunkBytes = 1024 * 1024;
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr int kSendBufferBytes = 16 * 1024;  // the kernel doubles it
constexpr int kPollMs = 20;                  // how soon a stopping server notices

// One HTTP chunk: the size in hex, the filler, and a line end after each. 16384 bytes give the
// size line "4000", so the frame is 6 + 16384 + 2 = 16392 bytes, and that is what body_bytes grows
// by for a whole chunk.
std::string ChunkFrame(std::size_t bytes) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes);
    return size + std::string(bytes, 'L') + "\r\n";
}

}  // namespace

endless_body_server::endless_body_server(std::uint64_t mark_bytes, bool fast)
    : m_mark(mark_bytes), m_fast(fast) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so bind picks a free one and getsockname has to
    // follow it to learn which. The first call that fails ends the setup with no acceptor started.
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

endless_body_server::~endless_body_server() {
    m_stop = true;
    // The acceptor goes first: it is the thread that adds to m_workers, so only after its join can
    // the vector be walked without a lock. It was never started when the constructor failed, hence
    // the test.
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& worker : m_workers)
        worker.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

std::string endless_body_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<endless_body_server::connection> endless_body_server::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool endless_body_server::wait_closed(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Recounted at every wake-up, over all connections so far; a count of 0 is met at once.
    return m_changed.wait_for(lock, timeout, [&] {
        std::size_t closed = 0;
        for (const connection& c : m_connections)
            closed += c.closed ? 1 : 0;
        return closed >= count;
    });
}

bool endless_body_server::wait_past_or_still(std::size_t index, std::uint64_t bytes,
                                             std::chrono::milliseconds still,
                                             std::chrono::milliseconds timeout) const {
    const clock::time_point deadline = clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The record is looked up afresh each round, since the vector may move its elements while
        // the wait has the lock released. An index not yet accepted just keeps waiting.
        if (index < m_connections.size()) {
            const connection& c = m_connections[index];
            if (c.body_bytes > bytes || c.closed)
                return true;
            // Before the first body write `grew` is unset, so a connection without body bytes must
            // not be judged still.
            if (c.body_bytes > 0 && clock::now() - c.grew >= still)
                return true;
        }
        // Checked after the record, so even a zero timeout looks once.
        if (clock::now() >= deadline)
            return false;
        // Woken by every write; a still connection is looked at again a little later.
        m_changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
}

void endless_body_server::Accept() {
    while (!Stopping()) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (!m_fast)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        std::size_t index = 0;
        {
            // The record exists before its worker starts. The worker gets the index, not a
            // pointer, because later connections can move the records.
            std::lock_guard lock(m_mutex);
            index = m_connections.size();
            m_connections.emplace_back();
        }
        m_workers.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

void endless_body_server::Serve(int fd, std::size_t index) {
    // Changes this connection's record under the lock and wakes the waiting tests once the lock is
    // free.
    auto update = [&](auto change) {
        {
            std::lock_guard lock(m_mutex);
            change(m_connections[index]);
        }
        m_changed.notify_all();
    };
    auto closed = [&] {
        update([](connection& c) { c.closed = clock::now(); });
        ::close(fd);
    };

    // The request: read up to its blank line, and no further.
    std::string request;
    // The whole request is searched after each read, so a blank line split over two reads is still
    // found.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (Stopping() || request.size() > kMaxRequestBytes)
            return closed();
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return closed();
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The target lies between the first two spaces: in "GET /server.met HTTP/1.1" they are at 3
    // and 15, which gives the 11 characters from 4 on. With fewer than two spaces the path stays
    // empty.
    const std::size_t start = request.find(' ');
    const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string path =
        end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    update([&](connection& c) {
        c.path = path;
        c.started = clock::now();
    });

    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string chunk = ChunkFrame(m_fast ? kFastChunkBytes : kChunkBytes);
    const std::string* out = &head;
    std::size_t offset = 0;
    while (!Stopping()) {
        pollfd waiting{fd, POLLOUT | POLLIN | POLLRDHUP, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        // Input is watched while sending so that a close is noticed even when the client has
        // stopped reading. Whatever else it sends is dropped.
        if (waiting.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
            char sink[4096];
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return closed();  // the client is done with us
        }
        if (!(waiting.revents & POLLOUT))
            continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. The send may be partial, so `offset` keeps the place.
        const ssize_t n =
            ::send(fd, out->data() + offset, out->size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return closed();
        }
        offset += static_cast<std::size_t>(n);
        // The response head is not counted as body.
        if (out == &chunk) {
            update([&](connection& c) {
                c.body_bytes += static_cast<std::uint64_t>(n);
                c.grew = clock::now();
                if (!c.passed_mark && c.body_bytes > m_mark)
                    c.passed_mark = clock::now();
            });
        }
        // After the head, the same chunk is sent over and over from its start.
        if (offset == out->size()) {
            out = &chunk;
            offset = 0;
        }
    }
    ::close(fd);
}

}  // namespace quillon::testing
