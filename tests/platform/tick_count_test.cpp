// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tick_count.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

namespace {

std::uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

TEST(TickCount, IsTheMonotonicClockInMillisecondsModulo32Bits) {
    const std::uint64_t before = MonotonicMs();
    const std::uint32_t tick = GetTickCount();
    const std::uint64_t after = MonotonicMs();
    // Unsigned differences are right across the 32-bit wrap, as the program uses them.
    EXPECT_LE(static_cast<std::uint32_t>(tick - static_cast<std::uint32_t>(before)),
              static_cast<std::uint32_t>(after - before));
}

TEST(TickCount, AdvancesAndNeverGoesBack) {
    const std::uint32_t start = GetTickCount();
    std::uint32_t previous = start;
    std::uint32_t elapsed = 0;
    // Waits on the clock itself, however loaded the machine is.
    while (elapsed < 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint32_t now = GetTickCount();
        ASSERT_LT(static_cast<std::uint32_t>(now - previous), 0x80000000U);
        previous = now;
        elapsed = now - start;
    }
    EXPECT_GE(elapsed, 20U);
}

}  // namespace
