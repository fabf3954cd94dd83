// SPDX-License-Identifier: GPL-3.0-or-later
// What a stranger's packed Kad datagrams cost the Kad client, measured from outside: a child
// process runs the real client on loopback with no search and nothing asked, and this process
// sends it packed datagrams (E5) that inflate to 256 KiB from a socket the client never wrote
// to. The child's CPU time (summed over its threads, from /proc/<pid>/task/*/schedstat) before
// and after gives the CPU per datagram.
//
//   build/release/bench/kad_stranger_bench [--count N]
//
// Datagrams go in batches small enough for the socket's receive buffer, each sent once the
// client's queue (rx_queue in /proc/net/udp) is empty again, so none is dropped by the kernel
// unread; the drops column is printed to show it.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ed2k/kad_client.hpp"
#include "fake_wire.hpp"

namespace {

using namespace std::chrono_literals;
using quillon::testing::bytes;

constexpr std::size_t kInflated = 256 * 1024;
constexpr int kBatch = 16;

// The child: the real client, until the parent closes the pipe.
[[noreturn]] void RunClient(int portPipe, int stopPipe) {
    ed2k::kad::client_settings settings;
    settings.listen_address = "127.0.0.1";
    {
        ed2k::kad::client client(settings);
        const std::uint16_t port = client.udp_port();
        if (::write(portPipe, &port, sizeof port) != sizeof port)
            std::_Exit(1);
        char c;
        while (::read(stopPipe, &c, 1) > 0) {
        }
    }
    std::_Exit(0);
}

// CPU time of every thread of the process, in nanoseconds.
std::uint64_t CpuNs(pid_t pid) {
    std::uint64_t total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(t.path() / "schedstat");
        std::uint64_t ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

struct SocketQueue {
    std::uint64_t queued = 0;
    std::uint64_t drops = 0;
};

// The receive queue and drops of the UDP socket bound to 127.0.0.1:port.
std::optional<SocketQueue> QueueOf(std::uint16_t port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, loc, rem, st, queues, timer, retr, uid, timeout, inode, ref, ptr, drops;
        f >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode >> ref >>
            ptr >> drops;
        if (loc != local)
            continue;
        SocketQueue q;
        q.queued = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        q.drops = std::stoull(drops);
        return q;
    }
    return std::nullopt;
}

void WaitUntilRead(std::uint16_t port) {
    while (true) {
        const auto q = QueueOf(port);
        if (!q || q->queued == 0)
            return;
        std::this_thread::sleep_for(200us);
    }
}

// Waits until the child's CPU time stops growing: the last datagram taken off the queue has
// been handled.
std::uint64_t SettledCpuNs(pid_t pid) {
    std::uint64_t before = CpuNs(pid);
    while (true) {
        std::this_thread::sleep_for(20ms);
        const std::uint64_t now = CpuNs(pid);
        if (now - before < 200'000)  // what idle ticks cost in 20 ms, with room to spare
            return now;
        before = now;
    }
}

void WriteKadId(quillon::testing::wire_writer& out, std::uint8_t fill) {
    for (int i = 0; i < 16; ++i)
        out.u8(fill);
}

// KADEMLIA2_SEARCH_RES payloads of exactly kInflated bytes.
// Zeros after the header: a result list that is all hashes without tags.
bytes PlainResults() {
    quillon::testing::wire_writer out;
    WriteKadId(out, 0x11);
    WriteKadId(out, 0x22);
    const std::size_t per = 16 + 1;
    const std::size_t count = (kInflated - 34) / per;
    out.u16(static_cast<std::uint16_t>(count));
    bytes b = out.data();
    b.resize(kInflated, 0);
    return b;
}

// Results with many small integer tags each: every tag is read, not only stepped over.
bytes TaggedResults() {
    quillon::testing::wire_writer out;
    WriteKadId(out, 0x11);
    WriteKadId(out, 0x22);
    constexpr std::size_t kTags = 40;
    const std::size_t per = 16 + 1 + kTags * 5;
    const std::size_t count = (kInflated - 34) / per;
    out.u16(static_cast<std::uint16_t>(count));
    for (std::size_t r = 0; r < count; ++r) {
        WriteKadId(out, 0x33);
        out.u8(static_cast<std::uint8_t>(kTags));
        for (std::size_t t = 0; t < kTags; ++t) {
            out.u8(0x09);  // u8 value
            out.u16(1);
            out.u8(0x15);  // sources
            out.u8(7);
        }
    }
    bytes b = out.data();
    b.resize(kInflated, 0);
    return b;
}

bytes Packed(std::uint8_t opcode, const bytes& payload) {
    bytes d{0xE5, opcode};
    const bytes z = quillon::testing::zlib_compress(payload);
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

struct Variant {
    const char* name;
    bytes datagram;
};

}  // namespace

int main(int argc, char** argv) {
    int count = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
    }
    // Forked before this process has any thread of its own.
    int portPipe[2], stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::close(portPipe[0]);
        ::close(stopPipe[1]);
        RunClient(portPipe[1], stopPipe[0]);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    std::uint16_t port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port || port == 0) {
        std::fprintf(stderr, "the Kad client did not start\n");
        return 1;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);

    const std::vector<Variant> variants{
        {"search result, untagged", Packed(0x3B, PlainResults())},
        {"search result, 40 tags each", Packed(0x3B, TaggedResults())},
        {"contacts answer (0x29)", Packed(0x29, PlainResults())},
    };

    // The client idling, for comparison: its ticks over one second.
    const std::uint64_t idleStart = SettledCpuNs(child);
    std::this_thread::sleep_for(1s);
    const std::uint64_t idle = CpuNs(child) - idleStart;
    std::printf("Kad client on 127.0.0.1:%u, %d datagrams per kind, inflating to %zu bytes\n", port,
                count, kInflated);
    std::printf("idle: %.3f ms CPU per second\n", static_cast<double>(idle) / 1e6);

    for (const Variant& v : variants) {
        const auto dropsBefore = QueueOf(port).value_or(SocketQueue{}).drops;
        const std::uint64_t before = SettledCpuNs(child);
        const auto start = std::chrono::steady_clock::now();
        for (int sent = 0; sent < count;) {
            for (int b = 0; b < kBatch && sent < count; ++b, ++sent) {
                ::sendto(fd, v.datagram.data(), v.datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            WaitUntilRead(port);
        }
        const std::uint64_t after = SettledCpuNs(child);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto dropsAfter = QueueOf(port).value_or(SocketQueue{}).drops;
        // The idle ticks over the same time are taken off.
        const double cpu = static_cast<double>(after - before) - static_cast<double>(idle) * wall;
        std::printf(
            "%-30s %5zu bytes packed: %.4f ms CPU per datagram (%llu dropped by the "
            "kernel)\n",
            v.name, v.datagram.size(), std::max(0.0, cpu) / 1e6 / count,
            static_cast<unsigned long long>(dropsAfter - dropsBefore));
    }

    ::close(fd);
    ::close(stopPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
