// SPDX-License-Identifier: GPL-3.0-or-later
// A server address on 127.0.0.1 where nothing answers for as long as the object lives: a TCP
// socket is bound to the port but never listens, so connections are refused, and a UDP socket is
// bound to the port + 4 (where a server takes its datagrams) but never read, so status requests
// and global searches sent there go unanswered. While both are bound no other socket can take
// them: a fake server or UDP peer of a test running beside this one, say, which would answer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quillon::testing {

class closed_port {
  public:
    closed_port() {
        // A few tries: the port + 4 of the system's choice may be taken already.
        for (int attempt = 0; attempt < 64 && m_port == 0; ++attempt) {
            Close();
            m_tcp = BoundSocket(SOCK_STREAM, 0);
            const std::uint16_t tcpPort = PortOf(m_tcp);
            if (tcpPort == 0 || tcpPort > 0xFFFF - kUdpOffset)
                continue;
            m_udp = BoundSocket(SOCK_DGRAM, static_cast<std::uint16_t>(tcpPort + kUdpOffset));
            if (PortOf(m_udp) != 0)
                m_port = tcpPort;
        }
        if (m_port == 0)
            Close();
    }
    ~closed_port() { Close(); }
    closed_port(const closed_port&) = delete;
    closed_port& operator=(const closed_port&) = delete;

    // 0 when no port could be had.
    std::uint16_t port() const { return m_port; }

  private:
    static constexpr std::uint16_t kUdpOffset = 4;

    // A socket bound to 127.0.0.1:port (0: a port of the system's choice), or -1.
    static int BoundSocket(int type, std::uint16_t port) {
        const int fd = ::socket(AF_INET, type, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static std::uint16_t PortOf(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    void Close() {
        for (int* fd : {&m_tcp, &m_udp}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int m_tcp = -1;
    int m_udp = -1;
    std::uint16_t m_port = 0;
};

}  // namespace quillon::testing
