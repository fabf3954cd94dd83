// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_internet.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace quillon::testing {

namespace {

// The network devices of this process's namespace (/proc/self/net/dev: /sys/class/net would
// show those of whoever mounted /sys).
std::vector<std::string> Devices() {
    std::vector<std::string> devices;
    std::ifstream list("/proc/self/net/dev");
    std::string line;
    while (std::getline(list, line)) {
        const auto colon = line.find(':');
        // The heading lines of the table hold no colon, which tells them from the device lines.
        if (colon == std::string::npos)
            continue;
        // Names are padded on the left, so "    lo: 0" has to yield "lo" for the comparison in
        // JoinPrivateInternet.
        const auto start = line.find_first_not_of(' ');
        devices.push_back(line.substr(start, colon - start));
    }
    return devices;
}

// Runs a program found through PATH and waits for it. True needs a normal exit with status 0; a
// failed fork, a signal or a program that cannot be started gives false.
bool Run(std::vector<std::string> arguments) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit skips the exit handlers and stream buffers the child
        // has copied from the test process.
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

// An unreadable device list comes back empty and is refused too, as it differs from the single
// "lo".
bool JoinPrivateInternet(std::string* problem) {
    // Never change the addresses of a namespace other programs live in.
    if (Devices() != std::vector<std::string>{"lo"}) {
        *problem = "this test needs a network namespace of its own: run it under unshare -n";
        return false;
    }
    // "replace" rather than "add" lets a second call in the same namespace succeed when the
    // address is already there.
    if (!Run({"ip", "link", "set", "lo", "up"}) ||
        !Run({"ip", "addr", "replace", std::string(kInternetAddress) + "/32", "dev", "lo"})) {
        *problem = "cannot set up the loopback device (ip, as root)";
        return false;
    }
    return true;
}

bool JoinPrivateInternetToTest(const char* program) {
    // Listing needs neither root nor a separate namespace, so it passes before anything is checked
    // or changed.
    if (::testing::GTEST_FLAG(list_tests))
        return true;
    std::string problem;
    if (JoinPrivateInternet(&problem))
        return true;
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return false;
}

}  // namespace quillon::testing
