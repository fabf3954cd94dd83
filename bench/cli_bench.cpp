// SPDX-License-Identifier: GPL-3.0-or-later
// How soon quillon-search prints its first row and how soon it ends after the last one, run as
// a script runs it: a new process asking a server on loopback, its output read from a pipe.
//
//   build/release/bench/cli_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_ed2k_server.hpp"

extern char** environ;

namespace {

using quillon::testing::catalogue_file;
using quillon::testing::fake_ed2k_server;
using Clock = std::chrono::steady_clock;

struct Timings {
    double firstRow = -1;     // seconds from start to the first row on stdout
    double lastRow = -1;      // seconds from start to the last row
    double afterLastRow = -1;  // seconds from the last row to the end of the process
    int rows = 0;
};

Timings RunOnce(const std::vector<std::string>& servers, const std::string& keyword) {
    std::vector<std::string> args = {QUILLON_SEARCH_PATH, "--timeout", "10"};
    for (const std::string& s : servers) {
        args.push_back("--server");
        args.push_back(s);
    }
    args.push_back(keyword);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    Timings t;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }
    Clock::time_point lastRow = start;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n')
                continue;
            if (t.rows++ == 0)
                t.firstRow = std::chrono::duration<double>(now - start).count();
            lastRow = now;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    t.lastRow = std::chrono::duration<double>(lastRow - start).count();
    t.afterLastRow = std::chrono::duration<double>(Clock::now() - lastRow).count();
    return t;
}

std::unique_ptr<fake_ed2k_server> ServerWithFiles(int id, std::chrono::milliseconds loginDelay) {
    quillon::testing::server_options options;
    options.login.delay = loginDelay;
    auto server = std::make_unique<fake_ed2k_server>(options);
    for (int f = 0; f < 100; ++f) {
        quillon::testing::hash16 hash{};
        hash[0] = static_cast<std::uint8_t>(id);
        hash[1] = static_cast<std::uint8_t>(f);
        server->add_file(catalogue_file::make(hash, "matrix " + std::to_string(f) + ".mkv",
                                              700'000'000ULL + static_cast<std::uint64_t>(f)));
    }
    return server;
}

// Arguments: how many servers answer at once, and after how many milliseconds one more server
// logs in (0: none), as a busy or far server does. The figures that matter are the counters:
// first_row_s, last_row_s and end_after_last_row_s (the benchmark's time is the whole run).
void BM_CommandLineSearch(benchmark::State& state) {
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    for (int i = 0; i < state.range(0); ++i)
        servers.push_back(ServerWithFiles(i, std::chrono::milliseconds(0)));
    if (state.range(1) > 0)
        servers.push_back(ServerWithFiles(99, std::chrono::milliseconds(state.range(1))));
    std::vector<std::string> addresses;
    for (const auto& server : servers)
        addresses.push_back("127.0.0.1:" + std::to_string(server->port()));
    double firstRow = 0, lastRow = 0, afterLastRow = 0;
    int runs = 0;
    for (auto _ : state) {
        const Timings t = RunOnce(addresses, "matrix");
        if (t.rows != 100 * static_cast<int>(servers.size())) {
            state.SkipWithError("quillon-search did not print every row");
            return;
        }
        firstRow += t.firstRow;
        lastRow += t.lastRow;
        afterLastRow += t.afterLastRow;
        ++runs;
    }
    state.counters["first_row_s"] = firstRow / runs;
    state.counters["last_row_s"] = lastRow / runs;
    state.counters["end_after_last_row_s"] = afterLastRow / runs;
}
BENCHMARK(BM_CommandLineSearch)
    ->Args({1, 0})
    ->Args({12, 0})
    ->Args({1, 4000})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
