// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the library reads search answers and builds search requests.
//
//   build/release/bench/ed2k_bench
//
// Decoding is measured on an OP_SEARCHRESULT of 300 entries shaped like real answers, both as
// the bare payload and as a packed packet that goes through the stream decoder; a plain copy of
// the same bytes is the yardstick.
//
// BM_FloodedSessionPeakMemory is a hostile server on loopback: after one search it sends 200
// packed OP_SEARCHRESULTs of about 2 KB that each inflate to about 2 MiB (three entries of
// 233,000 tiny tags, or 80,000 entries without tags). Its counters give the process's peak
// resident memory (VmHWM) while one session takes them in, with a reader that pops alerts as
// they come ("prompt") or one that only reads after the whole flood ("late", like a reader on a
// timer that falls behind). Run it alone, as the peak is the whole process's:
//
//   build/release/bench/ed2k_bench --benchmark_filter=Flooded
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ed2k/alert_types.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/packet.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/session.hpp"
#include "fake_ed2k_server.hpp"

namespace {

constexpr int kEntries = 300;

std::vector<std::uint8_t> search_result_payload() {
    ed2k::byte_writer out;
    out.u32(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        ed2k::md4_hash h;
        for (std::size_t b = 0; b < h.size; ++b)
            h.data[b] = static_cast<std::uint8_t>(i * 7 + b);
        out.hash(h);
        out.u32(0x0100007F + static_cast<std::uint32_t>(i));
        out.u16(4662);
        ed2k::tag_list tags;
        tags.add(ed2k::tag::make_string(
            ed2k::FT_FILENAME, "The.Example.Film." + std::to_string(1990 + i % 30) +
                                   ".1080p.BluRay.x264-GROUP." + std::to_string(i) + ".mkv"));
        tags.add(ed2k::tag::make_int(ed2k::FT_FILESIZE, 734003200u + static_cast<unsigned>(i)));
        if (i % 3 == 0)
            tags.add(ed2k::tag::make_int(ed2k::FT_FILESIZE_HI, 1));
        tags.add(ed2k::tag::make_int(ed2k::FT_SOURCES, static_cast<unsigned>(i % 97)));
        tags.add(ed2k::tag::make_int(ed2k::FT_COMPLETE_SOURCES, static_cast<unsigned>(i % 13)));
        tags.add(ed2k::tag::make_string(ed2k::FT_FILETYPE, "Video"));
        tags.add(ed2k::tag::make_string(ed2k::FT_FILEFORMAT, "mkv"));
        tags.add(ed2k::tag::make_int(ed2k::FT_MEDIA_LENGTH, 5400));
        tags.add(ed2k::tag::make_int(ed2k::FT_MEDIA_BITRATE, 1200));
        tags.add(ed2k::tag::make_string(ed2k::FT_MEDIA_CODEC, "h264"));
        tags.write(out, true);
    }
    return out.take();
}

void report(benchmark::State& state, std::size_t bytes_per_iteration, int entries) {
    state.SetItemsProcessed(state.iterations() * entries);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_iteration));
}

void BM_DecodeSearchResultPlain(benchmark::State& state) {
    const auto payload = search_result_payload();
    for (auto _ : state) {
        auto r = ed2k::read_search_result(payload);
        benchmark::DoNotOptimize(r);
    }
    report(state, payload.size(), kEntries);
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_DecodeSearchResultPlain);

void BM_DecodeSearchResultPacked(benchmark::State& state) {
    const auto payload = search_result_payload();
    const auto wire = ed2k::make_packet(ed2k::OP_EDONKEYPROT, ed2k::OP_SEARCHRESULT, payload, true);
    for (auto _ : state) {
        ed2k::packet_decoder decoder;
        decoder.feed(wire);
        auto p = decoder.next();
        auto r = ed2k::read_search_result(p->payload);
        benchmark::DoNotOptimize(r);
    }
    // Bytes counted as the payload's inflated size, so the figure compares with the plain one.
    report(state, payload.size(), kEntries);
    state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_DecodeSearchResultPacked);

void BM_CopySameBytes(benchmark::State& state) {
    const auto payload = search_result_payload();
    std::vector<std::uint8_t> copy(payload.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.data(), payload.size());
        benchmark::ClobberMemory();
    }
    report(state, payload.size(), kEntries);
}
BENCHMARK(BM_CopySameBytes);

void BM_BuildTenWordRequest(benchmark::State& state) {
    const std::string query = "the quick brown fox jumps over the lazy dog 1080p";
    for (auto _ : state) {
        auto request = ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, query);
        auto bytes = ed2k::encode_search_request(request);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTenWordRequest);

// ---- a flooding server ------------------------------------------------------------------------

// The process's peak resident memory in KiB. A figure that cannot be read ends the program: a
// memory benchmark that quietly reports zero would pass anything.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    std::fprintf(stderr, "ed2k_bench: cannot read VmHWM from /proc/self/status\n");
    std::exit(2);
}

// Starts a new peak (Linux 4.0 and later); ends the program when the kernel does not take it.
void reset_peak_rss() {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    long hwm = -1, rss = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::stol(line.substr(6));
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stol(line.substr(6));
    }
    if (hwm < 0 || rss < 0 || hwm > rss + 4096) {
        std::fprintf(stderr,
                     "ed2k_bench: the peak memory cannot be reset (/proc/self/clear_refs)\n");
        std::exit(2);
    }
}

enum class reader { prompt, late };

void BM_FloodedSessionPeakMemory(benchmark::State& state) {
    using namespace quillon::testing;
    using namespace std::chrono_literals;
    const auto flood =
        state.range(0) == 0 ? misbehaviour::result_tag_flood : misbehaviour::result_entry_flood;
    const auto how = state.range(1) == 0 ? reader::prompt : reader::late;
    constexpr int kPackets = 200;

    for (auto _ : state) {
        server_options o;
        o.search.answer = false;  // the flood is all the server sends
        fake_ed2k_server server(o);
        ed2k::session_settings settings;
        settings.listen_port = 0;
        ed2k::session session(ed2k::fingerprint{}, "127.0.0.1", settings);
        session.set_alert_mask(ed2k::alert::all_categories);
        session.server_connect(ed2k::server_connection_parameters("New server", "127.0.0.1",
                                                                  server.port(), 60, 0, 1, 0, 0));
        for (;;) {
            if (!session.wait_for_alert(30s)) {
                state.SkipWithError("no login");
                return;
            }
            auto a = session.pop_alert();
            if (ed2k::alert_cast<ed2k::server_connection_initialized_alert>(a.get()))
                break;
        }

        std::size_t result_alerts = 0, entries = 0, tags = 0;
        auto read_all = [&] {
            while (auto a = session.pop_alert()) {
                if (auto r = ed2k::alert_cast<ed2k::shared_files_alert>(a.get())) {
                    ++result_alerts;
                    entries += r->m_files.m_collection.size();
                    for (const auto& e : r->m_files.m_collection)
                        tags += e.m_list.size();
                }
            }
        };

        reset_peak_rss();
        const long base = peak_rss_kib();
        session.post_search_request(ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, "x"));
        if (!server.wait_for_searches(1, 30s)) {
            state.SkipWithError("no search");
            return;
        }
        std::thread flooder([&] {
            for (int i = 0; i < kPackets; ++i)
                server.misbehave(flood);
            // Garbage after the flood: the session logs in anew once it has read all before it.
            server.misbehave(misbehaviour::garbage);
        });
        while (server.logins().size() < 2) {
            if (how == reader::prompt) {
                session.wait_for_alert(10ms);
                read_all();
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        flooder.join();
        const long peak = peak_rss_kib();
        read_all();
        state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
        state.counters["growth_MiB"] = static_cast<double>(peak - base) / 1024;
        state.counters["result_alerts"] = static_cast<double>(result_alerts);
        state.counters["entries_kept"] = static_cast<double>(entries);
        state.counters["tags_kept"] = static_cast<double>(tags);
    }
}
BENCHMARK(BM_FloodedSessionPeakMemory)
    ->ArgNames({"entry_flood", "late_reader"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
