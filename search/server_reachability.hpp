// SPDX-License-Identifier: GPL-3.0-or-later
// Which servers are logged in now and which have failed at least once, as their alert readers
// report it, so the window can say when no server can be reached at all.
#pragma once

#include <array>
#include <mutex>

#include "search/server_table.hpp"

class ServerReachability {
  public:
    void LoggedIn(int slot);
    // The connection ended: refused, closed, timed out, or lost after the login.
    void Failed(int slot);
    // The slot left its server for another one: until that one logs it in, the slot counts as
    // failed, as the server it left did.
    void Moved(int slot);
    void Reset();

    // True when every slot marked in `configured` has failed at least once and none of them is
    // logged in now. False when nothing is configured: then nothing has failed either.
    bool NoneReachable(const std::array<bool, SERVER_COUNT>& configured) const;

  private:
    mutable std::mutex m_mutex;
    std::array<bool, SERVER_COUNT> m_loggedIn{};
    std::array<bool, SERVER_COUNT> m_failedOnce{};
};
