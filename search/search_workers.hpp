// SPDX-License-Identifier: GPL-3.0-or-later
// The inside of the search workers, shared by the worker set-up and the alert reader.
#pragma once

#include "ed2k/asio.hpp"
#include "search/search_engine.hpp"

namespace ed2k {
class session;
}

// One worker's thread routine: sets up its session and alert timer, connects, then waits until
// the engine is stopped.
void SearchWorkerProc(int index);

// The alert reader of one worker, run on its service thread every ALERT_POLL_SECONDS: drains the
// session's alerts, acts on a few, and re-arms the timer on a fixed cadence.
void OnAlertTimer(const boost::system::error_code& error, boost::asio::steady_timer* timer,
                  ed2k::session* session, int slot);

// The engine's configuration as set by ConfigureSearchEngine.
const SearchEngineConfig& EngineConfig();
