// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the library reads search answers and builds search requests.
//
//   build/release/bench/ed2k_bench
//
// Decoding is measured on an OP_SEARCHRESULT of 300 entries shaped like real answers, both as
// the bare payload and as a packed packet that goes through the stream decoder; a plain copy of
// the same bytes is the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ed2k/messages.hpp"
#include "ed2k/packet.hpp"
#include "ed2k/search_request.hpp"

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

}  // namespace

BENCHMARK_MAIN();
