// SPDX-License-Identifier: GPL-3.0-or-later
// What add_transfer takes, and the handle it gives back.
#pragma once

#include <cstdint>
#include <string>

#include "ed2k/md4_hash.hpp"

namespace ed2k {

struct add_transfer_params {
    md4_hash file_hash;
    std::string file_path;  // UTF-8
    std::uint64_t file_size = 0;
    bool duplicate_is_error = false;
    bool seed_mode = false;
    int num_complete_sources = -1;
    int num_incomplete_sources = -1;
    int priority = 0;
};

// A transfer known to a session. A search client records transfers but downloads nothing.
struct transfer_handle {
    md4_hash hash;
    bool valid = false;
    friend bool operator==(const transfer_handle&, const transfer_handle&) = default;
};

}  // namespace ed2k
