// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcp_link.hpp"

#include <algorithm>

namespace quillon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Packed packets from clients are small search requests; anything bigger is an error to record.
constexpr std::size_t kInflateCap = 16u * 1024 * 1024;

}  // namespace

// Queues the packet and starts the writer only if it is idle. m_writing stays true through a drip
// pause as well, so at most one write is under way and packets leave in the order they were
// queued. After close() the bytes are dropped.
void tcp_link::send(bytes b) {
    if (m_closed)
        return;
    m_queue.push_back(std::move(b));
    if (!m_writing)
        write_next();
}

// With a write under way only the flag is set; write_next() then closes once the queue has run
// empty.
void tcp_link::close_after_flush() {
    m_close_when_flushed = true;
    if (!m_writing)
        close();
}

void tcp_link::close() {
    if (m_closed)
        return;
    // Set before anything else, so a close() called again from a callback returns at once and
    // pending handlers see that the queue is gone.
    m_closed = true;
    error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_timer.cancel();
    m_queue.clear();
    if (on_closed) {
        // Moved out first, so the callback runs once and may drop what it captured.
        auto notify = std::move(on_closed);
        on_closed = nullptr;
        notify();
    }
}

void tcp_link::fail(std::string what) {
    // Reported before closing, so on_error comes ahead of on_closed.
    if (on_error)
        on_error(std::move(what));
    close();
}

void tcp_link::read_header() {
    // The handler's copy keeps the link alive while the read is pending.
    auto self = shared_from_this();
    asio::async_read(m_socket, asio::buffer(m_header), [self](error_code ec, std::size_t) {
        if (ec || self->m_closed)
            return self->close();
        std::uint8_t protocol = self->m_header[0];
        // Little-endian: 05 01 00 00 gives 261.
        std::uint32_t length = static_cast<std::uint32_t>(self->m_header[1]) |
                               static_cast<std::uint32_t>(self->m_header[2]) << 8 |
                               static_cast<std::uint32_t>(self->m_header[3]) << 16 |
                               static_cast<std::uint32_t>(self->m_header[4]) << 24;
        if (protocol != kProtoEdonkey && protocol != kProtoEmule && protocol != kProtoPacked) {
            return self->fail("bad protocol byte " + hex(std::span(self->m_header)));
        }
        if (length < 1 || length > kMaxPacketLength) {
            return self->fail("bad length field " + std::to_string(length));
        }
        // The length counts the opcode, already read as the header's sixth byte: 261 leaves a
        // 260-byte body, 1 leaves none.
        self->m_body.resize(length - 1);
        self->read_body(protocol, self->m_header[5]);
    });
}

void tcp_link::read_body(std::uint8_t protocol, std::uint8_t opcode) {
    auto self = shared_from_this();
    asio::async_read(m_socket, asio::buffer(m_body),
                     [self, protocol, opcode](error_code ec, std::size_t) {
                         if (ec || self->m_closed)
                             return self->close();
                         bytes payload = std::move(self->m_body);
                         self->m_body.clear();
                         if (protocol == kProtoPacked) {
                             auto inflated = zlib_inflate(payload, kInflateCap);
                             if (!inflated) {
                                 // The whole body has been consumed, so the stream is still at a
                                 // packet boundary and reading can go on.
                                 if (self->on_error)
                                     self->on_error("corrupt 0xD4 packet");
                                 return self->read_header();
                             }
                             payload = std::move(*inflated);
                         }
                         // A packed packet arrives inflated but keeps its packed protocol byte.
                         if (self->on_packet)
                             self->on_packet(protocol, opcode, std::move(payload));
                         // on_packet may have closed the link.
                         if (!self->m_closed)
                             self->read_header();
                     });
}

void tcp_link::write_next() {
    if (m_closed)
        return;
    if (m_queue.empty()) {
        m_writing = false;
        if (m_close_when_flushed)
            close();
        return;
    }
    m_writing = true;
    const bytes& front = m_queue.front();
    // With a drip set, each write carries one byte: a 3-byte packet goes out at offsets 0, 1 and
    // 2, and is popped when m_offset reaches 3.
    std::size_t n = drip.count() > 0 ? std::min<std::size_t>(1, front.size() - m_offset)
                                     : front.size() - m_offset;
    auto self = shared_from_this();
    asio::async_write(m_socket, asio::buffer(front.data() + m_offset, n),
                      [self, n](error_code ec, std::size_t) {
                          // Checked before the queue is touched, since close() empties it.
                          if (ec || self->m_closed)
                              return self->close();
                          self->m_offset += n;
                          if (self->m_offset >= self->m_queue.front().size()) {
                              self->m_queue.pop_front();
                              self->m_offset = 0;
                          }
                          // An empty queue skips the pause, so write_next() clears m_writing or
                          // closes right away.
                          if (self->drip.count() > 0 && !self->m_queue.empty()) {
                              self->m_timer.expires_after(self->drip);
                              self->m_timer.async_wait([self](error_code tec) {
                                  if (!tec)
                                      self->write_next();
                              });
                          } else {
                              self->write_next();
                          }
                      });
}

}  // namespace quillon::testing
