// SPDX-License-Identifier: GPL-3.0-or-later
// The real program with a server list longer than its twelve connections: one Enter in the
// keyword box searches the twelve servers it is connected to over TCP and every other server of
// the list over UDP, and all their rows show in the one list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_udp_server.hpp"
#include "quillon_instance.hpp"
#include "server_met_file.hpp"

namespace {

using namespace quillon::testing;

using ServerListE2e = QuillonE2eTest;

TEST_F(ServerListE2e, OneEnterShowsRowsFromTwelveTcpAndTwentyUdpServers) {
    Launch();
    // The twelve TCP servers first, then the UDP ones (at their TCP port, the UDP port less four).
    std::vector<std::pair<std::string, std::uint16_t>> list;
    for (int i = 0; i < 12; ++i) {
        auto& server = *instance->Servers()[static_cast<std::size_t>(i)];
        server.add_file(catalogue_file::make(Hash(static_cast<std::uint8_t>(i), 1),
                                             "orbit tcp " + std::to_string(i) + ".avi", 1000));
        list.emplace_back("tcp " + std::to_string(i), server.port());
    }
    // Flags as a real list mixes them: unknown (the plain request), the second form, the third.
    FakeUdpServerFarm udp(20);
    for (int i = 0; i < 20; ++i) {
        udp.SetFlags(i, i % 3 == 0 ? 0x0000 : i % 3 == 1 ? 0x0002 : 0x0102);
        udp.AddFile(i, catalogue_file::make(Hash(static_cast<std::uint8_t>(100 + i), 1),
                                            "orbit udp " + std::to_string(i) + ".mkv", 2000));
        list.emplace_back("udp " + std::to_string(i), udp.TcpPort(i));
    }
    ASSERT_TRUE(write_loopback_server_met(
        instance->SettingsFolder().toStdString() + "/server.met", list));

    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(window, kIdle));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(instance->Servers()[static_cast<std::size_t>(i)]->wait_for_logins(1, 60s))
            << "server " << i;

    // Twelve rows over TCP, twenty over UDP, one datagram every 750 ms.
    ASSERT_TRUE(SearchWithReturn(window, "orbit", 32));

    for (int i = 0; i < 12; ++i) {
        const auto searches = instance->Servers()[static_cast<std::size_t>(i)]->searches();
        ASSERT_EQ(searches.size(), 1u) << "tcp server " << i;
        EXPECT_EQ(searches[0].matches, 1u) << "tcp server " << i;
    }
    for (int i = 0; i < 20; ++i) {
        std::size_t searches = 0;
        for (const UdpReceived& r : udp.Records(i)) {
            EXPECT_TRUE(r.taken()) << "udp server " << i << ": " << r.why;
            if (r.is_search()) {
                ++searches;
                EXPECT_EQ(r.words, std::vector<std::string>{"orbit"}) << "udp server " << i;
                EXPECT_EQ(r.results_sent, 1u) << "udp server " << i;
            }
        }
        EXPECT_EQ(searches, 1u) << "udp server " << i;
    }
    QuitWithEscape(window);
}

}  // namespace
