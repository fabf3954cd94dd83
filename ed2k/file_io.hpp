// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and replacing the program's small state files (nodes.dat, server.met) so that a
// damaged or odd file never hangs or grows the program, and a crash never leaves half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ed2k {

enum class read_failure { none, missing, not_regular, too_large, io };

struct file_read {
    std::vector<std::uint8_t> bytes;
    read_failure failure = read_failure::none;
    int error = 0;  // the errno behind `io`
};

// Reads the whole file when it is a regular file of at most `max_bytes`. Opened without
// waiting, so a FIFO in its place is refused instead of blocking the reader.
file_read read_small_file(const std::string& path, std::size_t max_bytes);

// Replaces the file with `bytes` atomically: a temporary file of its own beside it, written and
// flushed to disk, then renamed over it, and the folder flushed. The new file keeps the old
// one's permissions. Returns 0, or the errno of what failed; the old file is then untouched and
// no temporary file is left.
int save_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ed2k
