// SPDX-License-Identifier: GPL-3.0-or-later
// The window's nodes.dat download (NodesDatUrl=) against a real HTTP server on loopback, in a
// network namespace of the test's own: whoever serves the file chose its addresses, so only its
// nodes on the internet are saved and asked, never a node on this machine or the local network.
#include "app/nodes_dat_download.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "ed2k/nodes_dat.hpp"
#include "fake_kad_node.hpp"
#include "local_http_server.hpp"
#include "private_internet.hpp"
#include "search/search_engine.hpp"

namespace {

using quillon::testing::local_http_server;
using quillon::testing::FakeKadNetwork;
using quillon::testing::hash16;
using quillon::testing::make_http_answer;

constexpr std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

// A plain UDP socket on the stand-in internet address: what a node there would receive.
class InternetListener {
  public:
    // The port is left at zero, so bind lets the system pick a free one and getsockname reads it
    // back. When a step fails, Port() stays 0, which the test checks before going on.
    InternetListener() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(Ip(100, 64, 250, 1));
        socklen_t size = sizeof at;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
            m_port = ntohs(at.sin_port);
    }
    ~InternetListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::uint16_t Port() const { return m_port; }
    // Waits up to `ms` for a datagram; its first two bytes (protocol and opcode), or empty.
    std::string Receive(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        // Zero means the time ran out and -1 an error; both count as nothing received.
        if (::poll(&p, 1, ms) != 1)
            return {};
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // A datagram shorter than two bytes is consumed and reported like a timeout. The explicit
        // length keeps a zero byte from cutting the string short.
        return n >= 2 ? std::string(buffer, 2) : std::string();
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The bytes are copied, so the vector may be a temporary.
QByteArray Bytes(const std::vector<std::uint8_t>& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

TEST(NodesDatDownload, OnlyNodesOnTheInternetAreSavedAndAsked) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    local_http_server http;
    ASSERT_TRUE(http.listening());
    FakeKadNetwork here({hash16{1}});
    InternetListener internet;
    ASSERT_NE(internet.Port(), 0);

    const ed2k::kad::contact onTheInternet{{}, Ip(100, 64, 250, 1), internet.Port(), 4662, 8};
    // The internet node must stay last: /local.dat is made from this list without its final entry.
    // The first entry points at the fake node's real port, so a request wrongly sent there would
    // be recorded.
    const std::vector<ed2k::kad::contact> nodes = {
        {{}, Ip(127, 0, 0, 1), here.Port(0), 4662, 8},
        {{}, Ip(10, 9, 9, 9), 4672, 4662, 8},
        {{}, Ip(192, 168, 77, 1), 4672, 4662, 8},
        {{}, Ip(169, 254, 169, 254), 4672, 4662, 8},
        onTheInternet,
    };
    http.set_answer("/nodes.dat", make_http_answer(Bytes(ed2k::kad::write_nodes_dat(nodes))));
    http.set_answer(
        "/local.dat",
        make_http_answer(Bytes(ed2k::kad::write_nodes_dat({nodes.begin(), nodes.end() - 1}))));

    SearchEngineConfig config;
    config.searchServers = false;
    config.udp.enabled = false;
    config.kad.enabled = true;
    SearchEngine engine(std::move(config));
    engine.StartSearchWorkers();
    // Declared after the engine, so it is destroyed before it, also when an assertion leaves the
    // test early.
    QObject owner;

    // Only local nodes: nothing is saved, nothing asked.
    const QString local = folder.filePath(QStringLiteral("local.dat"));
    bool ended = false;
    ::testing::internal::CaptureStderr();
    StartNodesDatDownload(&owner, engine, http.base_url() + "/local.dat", local,
                          [&] { ended = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_EQ(engine.KadLiveContacts(), -1) << "Kad started without a node";

    // Beside a node on the internet: only that one is kept, saved and asked.
    const QString target = folder.filePath(QStringLiteral("nodes.dat"));
    ::testing::internal::CaptureStderr();
    StartNodesDatDownload(&owner, engine, http.base_url() + "/nodes.dat", target);
    std::string asked;
    // No end callback is passed this time; the arriving datagram is the signal. Each try blocks
    // for 10 ms at most, so Qt's event loop keeps running and the download can proceed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            asked = internet.Receive(10);
            return !asked.empty();
        },
        30000));
    errors += ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, std::string("\xE4\x01", 2)) << "a Kad bootstrap request";
    std::string error;
    // Reading the file right after the datagram relies on the list being saved before its node is
    // asked.
    const auto saved = ed2k::kad::load_nodes_dat(target.toStdString(), &error);
    ASSERT_TRUE(saved.has_value()) << error;
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].ip, onTheInternet.ip);
    EXPECT_EQ((*saved)[0].udp_port, onTheInternet.udp_port);
    EXPECT_FALSE(QFile::exists(target + ".download"));
    engine.StopSearchWorkers();
    // Counted after the workers are stopped, so that both downloads are covered.
    EXPECT_EQ(here.Requests().size(), 0u) << "a node on this machine was asked";
    // Both captures joined must match exactly, so an extra line fails too. The 4 of 5 are the
    // loopback, 10.x, 192.168.x and 169.254.x entries.
    EXPECT_EQ(errors,
              "quillon: Kad: Could not use the nodes.dat from " +
                  (http.base_url() + "/local.dat").toStdString() +
                  ": it names no node on the internet, and nodes elsewhere are not taken from a "
                  "file that was downloaded.\n"
                  "quillon: Kad: Left out 4 of the 5 nodes of the downloaded nodes.dat: only nodes "
                  "on the internet are taken from a download, at most 2 of one address.\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Comes before the tests because a socket belongs to the network namespace it was created in.
    if (!quillon::testing::JoinPrivateInternetToTest("nodes_dat_download_test"))
        return 1;
    return RUN_ALL_TESTS();
}
