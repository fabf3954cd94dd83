// SPDX-License-Identifier: GPL-3.0-or-later
// When no server counts as reachable, from the readers' reports alone (the engine with real
// sessions is in search_engine_test).
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "search/server_reachability.hpp"

namespace {

// Replays scripted logins, failures and moves into a fresh ServerReachability and compares its
// verdict with the table. The order of steps matters: a login after a failure makes the slot count
// as reachable again, and a failure after that login takes it back. For a true verdict there must
// be at least one configured slot, and each must have failed or lost its login. The configured
// slots are passed only with the question, so reports for other slots leave the answer alone.
TEST(ServerReachability, NoneReachableOnceEveryServerFailedAndNoneIsLoggedIn) {
    enum Step { LogIn, Fail, Move };
    struct Case {
        const char* what;
        std::vector<int> configured;
        std::vector<std::pair<int, Step>> steps;
        bool noneReachable;
    };
    const Case cases[] = {
        {"nothing reported yet", {0, 1}, {}, false},
        {"one of two failed", {0, 1}, {{0, Fail}}, false},
        {"both failed", {0, 1}, {{0, Fail}, {1, Fail}}, true},
        {"both failed, one came back", {0, 1}, {{0, Fail}, {1, Fail}, {1, LogIn}}, false},
        {"the one back is lost again", {0, 1}, {{0, Fail}, {1, Fail}, {1, LogIn}, {1, Fail}},
         true},
        {"logged in and lost counts as failed", {3}, {{3, LogIn}, {3, Fail}}, true},
        {"one logged in, the other failed", {0, 1}, {{0, LogIn}, {1, Fail}}, false},
        {"an unused slot does not count", {0}, {{0, Fail}}, true},
        {"reports of unused slots do not count", {0, 5}, {{0, Fail}, {7, Fail}}, false},
        {"no server configured", {}, {{2, Fail}}, false},
        {"slots out of range are ignored", {0}, {{-1, LogIn}, {12, LogIn}, {0, Fail}}, true},
        // A slot that moved to another server counts as failed until that one logs it in.
        {"moved after failing, the other failed", {0, 1}, {{0, Fail}, {0, Move}, {1, Fail}},
         true},
        {"moved while the other never tried", {0, 1}, {{0, Fail}, {0, Move}}, false},
        {"moved and logged in", {0, 1}, {{0, Fail}, {0, Move}, {1, Fail}, {0, LogIn}}, false},
        {"logged in, then moved", {0}, {{0, LogIn}, {0, Move}}, true},
        {"moves of slots out of range are ignored", {0}, {{0, LogIn}, {12, Move}, {-1, Move}},
         false},
    };
    for (const Case& c : cases) {
        ServerReachability r;
        // Starts all false, so slots a case leaves out are not configured. The index below is
        // unchecked: a configured slot must lie from 0 to SERVER_COUNT - 1, whereas the steps hold
        // -1 and 12 on purpose.
        std::array<bool, SERVER_COUNT> configured{};
        for (int slot : c.configured)
            configured[slot] = true;
        for (const auto& [slot, step] : c.steps) {
            if (step == LogIn)
                r.LoggedIn(slot);
            else if (step == Fail)
                r.Failed(slot);
            else
                r.Moved(slot);
        }
        EXPECT_EQ(r.NoneReachable(configured), c.noneReachable) << c.what;
        // Even a case that ended in true must now answer false, since a slot without reports has
        // not failed.
        r.Reset();
        EXPECT_FALSE(r.NoneReachable(configured)) << c.what << ", after a reset";
    }
}

}  // namespace
