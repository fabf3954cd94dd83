// SPDX-License-Identifier: GPL-3.0-or-later
// Milliseconds since an arbitrary fixed point, for measuring intervals the way the program
// always has: unsigned 32-bit, so it wraps after about 49.7 days and differences taken with
// unsigned subtraction stay right across the wrap. Monotonic: changing the wall clock does not
// move it.
#pragma once

#include <chrono>
#include <cstdint>

inline std::uint32_t GetTickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}
