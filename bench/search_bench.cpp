// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the search engine turns answers into rows, sorts them, and gets a search from the
// keyword to the last row.
//
//   build/release/bench/search_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "fake_ed2k_server.hpp"
#include "resultlist/row_commands.hpp"
#include "resultlist/row_store.hpp"
#include "search/compare_rows.hpp"
#include "search/row_builder.hpp"
#include "search/search_engine.hpp"
#include "search/user.hpp"

namespace {

// One count drives every benchmark here: the entries in the sample answer, the files on each fake
// server, the items reported, and the total that ends the search benchmark's wait.
constexpr int kEntries = 300;

// Title and year cycle while the index itself keeps names distinct: i = 5 gives the second title,
// year 1995 and ".1080p.5.mkv". One title is non-ASCII, so the text conversion has multi-byte
// input too.
std::string FileName(int i) {
    static const char* const kTitles[] = {"The.Example.Film", "另一部电影", "Series.S01E",
                                          "concert"};
    return std::string(kTitles[i % 4]) + "." + std::to_string(1990 + i % 30) + ".1080p." +
           std::to_string(i) + ".mkv";
}

ed2k::shared_files_list SearchAnswer() {
    ed2k::shared_files_list list;
    for (int i = 0; i < kEntries; ++i) {
        ed2k::shared_file_entry e;
        for (std::size_t b = 0; b < e.m_hFile.size; ++b) {
            // The cast keeps the low eight bits, so entry 20 starts at 260 - 256 = 4. The pattern
            // repeats after 256 entries: entry 256 has the same hash as entry 0.
            e.m_hFile.data[b] = static_cast<std::uint8_t>(i * 13 + b);
        }
        e.m_list.add(ed2k::tag::make_string(ed2k::FT_FILENAME, FileName(i)));
        e.m_list.add(
            ed2k::tag::make_int(ed2k::FT_FILESIZE, 734003200u + static_cast<unsigned>(i) * 7919u));
        // The high tag holds the upper 32 bits of the size, so every third entry is 4 GiB larger:
        // entry 0 is 4294967296 + 734003200 bytes.
        if (i % 3 == 0)
            e.m_list.add(ed2k::tag::make_int(ed2k::FT_FILESIZE_HI, 1));
        e.m_list.add(ed2k::tag::make_int(ed2k::FT_SOURCES, static_cast<unsigned>(i % 97)));
        list.m_collection.push_back(std::move(e));
    }
    list.m_size = kEntries;
    return list;
}

// What the alert reader does for one answer: one conversion object, one row per entry.
void BM_RowsFromOneAnswer(benchmark::State& state) {
    const ed2k::shared_files_list answer = SearchAnswer();
    for (auto _ : state) {
        // Built inside the timed loop, so its cost is shared by the 300 rows of one answer.
        CUser user;
        for (const auto& entry : answer.m_collection) {
            _ResultRow_Info row = BuildResultRow(entry, user);
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RowsFromOneAnswer);

// Sorting a full list of 2000 rows, from a shuffled order, by each key.
void BM_Sort2000Rows(benchmark::State& state) {
    const auto code = static_cast<int>(state.range(0));
    const ed2k::shared_files_list answer = SearchAnswer();
    std::vector<std::pair<_ResultRow_Info, std::uint64_t>> rows;
    CUser user;
    // The 300 entries are reused until the list is full, so row 300 repeats entry 0's name and
    // size, and the sort meets equal keys.
    for (int i = 0; rows.size() < MAX_RESULT_ROWS; ++i) {
        const auto& entry = answer.m_collection[i % kEntries];
        rows.emplace_back(BuildResultRow(entry, user), ResultFileSize(entry.m_list));
        rows.back().first.nSources = i % 211;
    }
    // A fixed seed gives the same sequence of shuffles in each run, which keeps runs comparable.
    std::mt19937 random(42);
    CRowStore store;
    for (auto _ : state) {
        // The sort leaves the store ordered, so each iteration refills it from a fresh shuffle,
        // with the clock stopped.
        state.PauseTiming();
        std::shuffle(rows.begin(), rows.end(), random);
        store.DeleteAllItems();
        for (const auto& [row, size] : rows)
            store.InsertItem(store.GetItemCount(), row, size);
        state.ResumeTiming();
        store.SortItems(CompareRows, code);
    }
    state.SetItemsProcessed(state.iterations() * MAX_RESULT_ROWS);
    state.SetLabel(code == SORT_NAME_ASC ? "name" : code == SORT_SIZE_ASC ? "size" : "sources");
}
BENCHMARK(BM_Sort2000Rows)->Arg(SORT_NAME_ASC)->Arg(SORT_SIZE_ASC)->Arg(SORT_SOURCES_ASC);

// Twelve loopback servers answering 300 rows each: the time from SendEd2kSearch to the last row
// at the sink. The alert readers run every three seconds, so this is mostly the wait for the
// next reader round.
void BM_SearchToLastRow(benchmark::State& state) {
    using namespace quillon::testing;
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    SearchEngineConfig config;
    config.servers = {};
    for (int i = 0; i < SERVER_COUNT; ++i) {
        servers.push_back(std::make_unique<fake_ed2k_server>());
        for (int f = 0; f < kEntries; ++f) {
            hash16 h{};
            h[0] = static_cast<std::uint8_t>(f);
            h[1] = static_cast<std::uint8_t>(f >> 8);
            // The prefix puts the searched word in every name, including titles such as "concert"
            // that lack it.
            servers.back()->add_file(catalogue_file::make(h, "film " + FileName(f), 1000000 + f));
        }
        config.servers[i] = MakeServerEntry("bench", "127.0.0.1", servers.back()->port());
    }
    std::mutex mutex;
    std::condition_variable changed;
    int rows = 0;
    config.baseListenPort = 0;
    // Called on the engine's threads while the benchmark thread waits, so both use rows under the
    // mutex. The captured locals are declared before the engine and so outlive it.
    config.rowSink = [&](ResultRows&& answer) {
        std::lock_guard lock(mutex);
        rows += static_cast<int>(answer.rows.size());
        if (rows == SERVER_COUNT * kEntries)
            changed.notify_all();
    };
    config.rowLimit = SERVER_COUNT * kEntries;  // every row is measured, not just a list's worth
    SearchEngine engine(std::move(config));
    engine.StartSearchWorkers();
    // Logging in happens before the measured loop and is not part of the result.
    while (engine.ServerState() != SERVER_STATE_CONNECTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    for (auto _ : state) {
        {
            // The count is cleared before the search goes out, or early rows could be wiped. The
            // scope frees the mutex, which the sink needs, before sending.
            std::lock_guard lock(mutex);
            rows = 0;
        }
        engine.SendEd2kSearch(u"film");
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so rows that all arrived before this point are
        // not missed. On a timeout the break still leads to StopSearchWorkers.
        if (!changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return rows >= SERVER_COUNT * kEntries; })) {
            state.SkipWithError("not every row arrived");
            break;
        }
    }
    engine.StopSearchWorkers();
    state.SetItemsProcessed(state.iterations() * SERVER_COUNT * kEntries);
}
// This thread mostly sleeps, so CPU time would hide the wait; real time shows it.
BENCHMARK(BM_SearchToLastRow)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
