// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a number of fake eD2k servers on 127.0.0.1 and writes a server.met naming them, so the
// program can be measured against servers that answer at once. Runs until SIGINT or SIGTERM.
//
//   loopback_servers --count 12 --server-met DIR/server.met
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_ed2k_server.hpp"
#include "server_met_file.hpp"

using quillon::testing::catalogue_file;
using quillon::testing::fake_ed2k_server;

int main(int argc, char** argv) {
    int count = 12;
    std::string metPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--server-met") == 0)
            metPath = argv[i + 1];
    }
    if (count < 1 || count > 12 || metPath.empty()) {
        std::fprintf(stderr, "usage: loopback_servers [--count 1..12] --server-met FILE\n");
        return 2;
    }

    // Block the stop signals before any server thread exists, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<fake_ed2k_server>();
        for (int f = 0; f < 50; ++f) {
            quillon::testing::hash16 hash{};
            hash[0] = static_cast<std::uint8_t>(i);
            hash[1] = static_cast<std::uint8_t>(f);
            server->add_file(catalogue_file::make(
                hash, "matrix part " + std::to_string(f) + " from " + std::to_string(i) + ".avi",
                700'000'000ULL + static_cast<std::uint64_t>(f) * 1'000'000ULL));
        }
        servers.push_back(std::move(server));
    }
    if (!quillon::testing::write_loopback_server_met(metPath, servers, "loopback ")) {
        std::fprintf(stderr, "loopback_servers: cannot write %s\n", metPath.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
