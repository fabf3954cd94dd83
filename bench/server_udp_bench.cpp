// SPDX-License-Identifier: GPL-3.0-or-later
// One global search over 200 fake eD2k servers' UDP side on loopback, at the real pace (one
// search datagram every 750 ms), with a reader that pops alerts as they come. Each server sees
// 50 shared files and one of its own that match, so 10,200 results come back.
//
//   build/release/bench/server_udp_bench
//
// Counters: last_results_s, the time from search() to the last server's results; packets_per_s,
// search datagrams sent per second until the last one went; state_bytes, the client's own
// per-server state; queue_peak_bytes, the most bytes of alerts queued at once; rss_growth_KiB,
// how much the process's resident memory grew over the search (farm included); results.
// It takes about 150 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "ed2k/server_udp_client.hpp"
#include "ed2k/tag.hpp"
#include "fake_udp_server.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

void BM_GlobalSearchOver200Servers(benchmark::State& state) {
    constexpr int kServers = 200;
    constexpr int kShared = 50;
    FakeUdpServerFarm farm(kServers);
    for (int f = 0; f < kShared; ++f) {
        hash16 h{};
        h[0] = 0xA0;
        h[1] = static_cast<std::uint8_t>(f);
        farm.AddSharedFile(catalogue_file::make(
            h, "Example Film " + std::to_string(1990 + f) + " 1080p matrix.mkv",
            1'400'000'000 + static_cast<std::uint64_t>(f)));
    }
    std::vector<ed2k::server_udp_target> targets;
    std::vector<std::size_t> order;
    for (int i = 0; i < kServers; ++i) {
        hash16 h{};
        h[0] = 0xB0;
        h[1] = static_cast<std::uint8_t>(i);
        farm.AddFile(i, catalogue_file::make(h, "matrix at " + std::to_string(i) + ".avi", 5000));
        targets.push_back({{127, 0, 0, 1}, farm.TcpPort(i), farm.Setup(i).udp_flags, false});
        order.push_back(static_cast<std::size_t>(i));
    }
    const auto request = ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, "matrix");

    for (auto _ : state) {
        ed2k::server_udp_settings settings;
        settings.listen_address = "127.0.0.1";
        ed2k::server_udp_client client(settings, targets);
        const long rssBefore = ResidentKiB();
        std::size_t queuePeak = 0;
        std::size_t results = 0;
        std::vector<std::size_t> perServer(kServers, 0);
        std::size_t serversDone = 0;
        const auto start = std::chrono::steady_clock::now();
        auto lastResult = start;
        const std::uint32_t id = client.search(request, order);
        bool finished = false;
        while (!finished) {
            if (!client.wait_for_alert(30s))
                break;
            queuePeak = std::max(queuePeak, client.queued_alert_bytes());
            while (auto a = client.pop_alert()) {
                if (auto* r = ed2k::alert_cast<ed2k::server_udp_result_alert>(a.get())) {
                    results += r->m_files.m_collection.size();
                    auto& got = perServer[r->m_server];
                    got += r->m_files.m_collection.size();
                    if (got == kShared + 1) {
                        ++serversDone;
                        lastResult = std::chrono::steady_clock::now();
                    }
                } else if (auto* f =
                               ed2k::alert_cast<ed2k::server_udp_search_finished_alert>(a.get())) {
                    finished = f->m_search_id == id;
                }
            }
        }
        const long rssAfter = ResidentKiB();
        const auto records = farm.Records();
        const double sendSpan =
            records.size() > 1
                ? std::chrono::duration<double>(records.back().received - records.front().received)
                      .count()
                : 0.0;
        const double elapsed = std::chrono::duration<double>(lastResult - start).count();
        state.SetIterationTime(elapsed);
        state.counters["last_results_s"] = elapsed;
        state.counters["servers_with_all_results"] = static_cast<double>(serversDone);
        state.counters["results"] = static_cast<double>(results);
        state.counters["packets_per_s"] =
            sendSpan > 0 ? static_cast<double>(records.size() - 1) / sendSpan : 0.0;
        state.counters["packets_sent"] = static_cast<double>(client.packets_sent());
        state.counters["state_bytes"] = static_cast<double>(client.state_bytes());
        state.counters["queue_peak_bytes"] = static_cast<double>(queuePeak);
        state.counters["rss_growth_KiB"] = static_cast<double>(rssAfter - rssBefore);
    }
}
BENCHMARK(BM_GlobalSearchOver200Servers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
