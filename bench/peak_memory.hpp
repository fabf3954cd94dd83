// SPDX-License-Identifier: GPL-3.0-or-later
// The peak resident memory of a running process, as the benchmarks that run the real programs
// report it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

// VmHWM of a running process in KiB; nothing when it cannot be read.
inline std::optional<long> PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            long kib = 0;
            if (std::sscanf(line.c_str() + 6, "%ld", &kib) == 1 && kib > 0)
                return kib;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// "12.3 MiB".
inline std::string Mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
    return text;
}
