// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's web browser: appends the addresses it is asked to open, one per
// line, to the file named by QUILLON_URL_RECORD. Each start adds one line in one write, so a
// test can count how often an address was opened.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("QUILLON_URL_RECORD");
    if (!out || !*out)
        return 2;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    line += '\n';
    const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 3;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && written ? 0 : 4;
}
