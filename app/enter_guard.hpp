// SPDX-License-Identifier: GPL-3.0-or-later
// One press of Enter starts one search, and a key held down repeats it no faster than every
// two seconds.
#pragma once

#include <cstdint>

constexpr std::uint32_t ENTER_REPEAT_MS = 2000;

// True, and `last` becomes `now`, when more than ENTER_REPEAT_MS passed since `last`. Unsigned
// arithmetic keeps this right across the 49-day wrap of the tick count.
inline bool TakeEnterPress(std::uint32_t now, std::uint32_t& last) {
    if (static_cast<std::uint32_t>(now - last) <= ENTER_REPEAT_MS)
        return false;
    last = now;
    return true;
}
