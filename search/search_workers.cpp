// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/search_workers.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ed2k/session.hpp"

std::atomic<int> serverState{SERVER_STATE_CONNECTING};
std::atomic<int> currentEngine{ENGINE_EMULE};
std::atomic<int> searchActive{0};
std::mutex resultLock;
std::array<std::atomic<ed2k::session*>, SERVER_COUNT> SessionTable{};

namespace {

// Everything one worker owns for as long as the engine runs.
struct Worker {
    std::unique_ptr<ed2k::session> session;
    boost::asio::io_context service;  // the alert timer's, not the session's network loop
    boost::asio::steady_timer timer{service};
    std::thread serviceThread;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable stopRequested;
    bool stop = false;
};

SearchEngineConfig g_config;
std::array<std::unique_ptr<Worker>, SERVER_COUNT> g_workers;

ed2k::session_settings WorkerSettings(int index) {
    ed2k::session_settings settings;
    settings.peer_timeout = 60;
    settings.peer_connect_timeout = 60;
    settings.listen_port = g_config.baseListenPort == 0 ? 0 : g_config.baseListenPort + index;
    settings.m_known_file = "./known.met";
    return settings;
}

}  // namespace

const SearchEngineConfig& EngineConfig() {
    return g_config;
}

void ConfigureSearchEngine(SearchEngineConfig config) {
    g_config = std::move(config);
}

void SearchWorkerProc(int index) {
    Worker& w = *g_workers[index];
    const ServerEntry& server = g_config.servers[index];

    w.session =
        std::make_unique<ed2k::session>(ed2k::fingerprint(), "0.0.0.0", WorkerSettings(index));
    SessionTable[index].store(w.session.get(), std::memory_order_release);
    w.session->set_alert_mask(ed2k::alert::all_categories);

    const ed2k::server_connection_parameters params("New server", server.host, server.port, 60, 60,
                                                    60, 60, 60);

    w.timer.expires_after(std::chrono::seconds(ALERT_POLL_SECONDS));
    w.timer.async_wait([&w, index](const boost::system::error_code& ec) {
        OnAlertTimer(ec, &w.timer, w.session.get(), index);
    });
    w.serviceThread = std::thread([&w] { w.service.run(); });

    w.session->server_connect(params);

    std::unique_lock lock(w.mutex);
    w.stopRequested.wait(lock, [&w] { return w.stop; });
    lock.unlock();

    // Stop the service outright rather than cancel the timer: a reader whose wait has just
    // completed but not yet run would re-arm after a cancel and keep the service alive.
    w.service.stop();
    w.serviceThread.join();
    SessionTable[index].store(nullptr, std::memory_order_release);
    w.session.reset();
}

void StartSearchWorkers() {
    for (int i = 0; i < SERVER_COUNT; ++i) {
        if (g_config.servers[i].empty())
            continue;  // an unused slot stays empty
        g_workers[i] = std::make_unique<Worker>();
        g_workers[i]->thread = std::thread(SearchWorkerProc, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void StopSearchWorkers() {
    for (auto& w : g_workers) {
        if (!w)
            continue;
        {
            std::lock_guard lock(w->mutex);
            w->stop = true;
        }
        w->stopRequested.notify_all();
    }
    for (auto& w : g_workers) {
        if (w && w->thread.joinable())
            w->thread.join();
        w.reset();
    }
    serverState = SERVER_STATE_CONNECTING;
}
