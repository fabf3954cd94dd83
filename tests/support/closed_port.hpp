// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP port on 127.0.0.1 that refuses every connection for as long as the object lives: a
// socket is bound to it but never listens, so connections are refused and no other socket (a
// fake server started later, say) can take the port meanwhile.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quillon::testing {

class closed_port {
  public:
    closed_port() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~closed_port() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    closed_port(const closed_port&) = delete;
    closed_port& operator=(const closed_port&) = delete;

    // 0 when no port could be had.
    std::uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace quillon::testing
