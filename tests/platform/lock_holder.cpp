// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the instance lock named by argv[1] and reports "held" or "busy" on stdout. While it
// holds the lock it waits until stdin is closed, then exits normally (releasing the lock).
#include <cstdio>

#include <QString>

#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool held = AcquireInstanceLock(QString::fromLocal8Bit(argv[1]));
    std::puts(held ? "held" : "busy");
    std::fflush(stdout);
    if (!held) return 1;
    while (std::getchar() != EOF) {
    }
    return 0;
}
