// SPDX-License-Identifier: GPL-3.0-or-later
// Looking up the IPv4 addresses of a few host names at once, bounded in time: for the servers a
// downloaded list names by host name, whose addresses must be checked before they are contacted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QObject;

// Each name looked up, with its IPv4 addresses in host order (1.2.3.4 is 0x01020304). A name that
// did not resolve in time, or to no IPv4 address, has none.
using HostAddresses = std::map<std::string, std::vector<std::uint32_t>>;

// Starts every lookup at once and calls `done` exactly once on `context`'s thread, when all have
// answered or `limit` has passed, whichever comes first; never when `context` is destroyed first.
void LookUpHosts(QObject* context, const std::vector<std::string>& names,
                 std::chrono::milliseconds limit, std::function<void(HostAddresses)> done);

// The same, waiting in a local event loop. The calling thread must have a QCoreApplication.
HostAddresses LookUpHostsAndWait(const std::vector<std::string>& names,
                                 std::chrono::milliseconds limit);
