// SPDX-License-Identifier: GPL-3.0-or-later
// How long the blocklist takes to decide on one file, for lists from a few rules to the largest
// one the program reads (10000 lines), and how long reading such a list takes. The decision is
// made for every entry of every answer while the engine's result lock is held.
//
//   build/release/bench/blocklist_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "search/blocklist.hpp"

namespace {

// A list of `rules` lines, half hash rules and half name rules, none of which matches the names
// below: every rule is tried.
std::string ListText(int rules) {
    std::string text;
    char hex[40];
    for (int i = 0; i < rules; ++i) {
        if (i % 2 == 0) {
            std::snprintf(hex, sizeof hex, "hash:%032X\n", static_cast<unsigned>(i + 1));
            text += hex;
        } else {
            text += "name:unwanted title " + std::to_string(i) + "\n";
        }
    }
    return text;
}

std::vector<std::string> Names() {
    static const char* const kTitles[] = {"The.Example.Film", "另一部电影", "Series.S01E",
                                          "concert"};
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back(std::string(kTitles[i % 4]) + "." + std::to_string(1990 + i % 30) +
                        ".1080p." + std::to_string(i) + ".mkv");
    return names;
}

void BM_DecideOneFile(benchmark::State& state) {
    std::vector<BlocklistProblem> problems;
    const Blocklist list = ParseBlocklist(ListText(static_cast<int>(state.range(0))), problems);
    if (!problems.empty() || list.Rules().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the list was not read whole");
        return;
    }
    const std::vector<std::string> names = Names();
    ed2k::md4_hash hash;
    std::size_t i = 0;
    for (auto _ : state) {
        hash.data[0] = static_cast<std::uint8_t>(i);
        benchmark::DoNotOptimize(Blocks(list, hash, names[i % names.size()]));
        ++i;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecideOneFile)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// A name a server chose to be as slow as it can against an ordinary list of words: every rule
// starts with the one letter the name is made of, so a search rule by rule finds a start at
// every byte and fails one letter later. Target: at most 50 µs a name with 10000 rules.
void BM_DecideHostileName(benchmark::State& state) {
    std::string text;
    char line[32];
    for (int i = 0; i < state.range(0); ++i) {
        std::snprintf(line, sizeof line, "name:word%05d\n", i);
        text += line;
    }
    std::vector<BlocklistProblem> problems;
    const Blocklist list = ParseBlocklist(text, problems);
    if (!problems.empty() || list.Rules().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the list was not read whole");
        return;
    }
    const std::string name(2000, 'w');
    const ed2k::md4_hash hash;
    for (auto _ : state)
        benchmark::DoNotOptimize(Blocks(list, hash, name));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecideHostileName)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ReadList(benchmark::State& state) {
    const std::string text = ListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<BlocklistProblem> problems;
        const Blocklist list = ParseBlocklist(text, problems);
        if (!problems.empty() || list.Empty()) {
            state.SkipWithError("the list was not read whole");
            return;
        }
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadList)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
