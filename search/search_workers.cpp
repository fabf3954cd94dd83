// SPDX-License-Identifier: GPL-3.0-or-later
// The workers: one thread per slot that sets up its session, connects it and then waits for
// the engine to stop; beside it a service thread that runs the worker's alert reader.
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ed2k/session.hpp"
#include "search/engine_worker.hpp"
#include "search/search_engine.hpp"

namespace {

ed2k::session_settings WorkerSettings(int baseListenPort, int index) {
    ed2k::session_settings settings;
    settings.peer_timeout = 60;
    settings.peer_connect_timeout = 60;
    settings.listen_port = baseListenPort == 0 ? 0 : baseListenPort + index;
    settings.m_known_file = "./known.met";
    return settings;
}

}  // namespace

SearchEngine::SearchEngine(SearchEngineConfig config) : m_config(std::move(config)) {}

SearchEngine::~SearchEngine() {
    StopSearchWorkers();
}

void SearchEngine::Configure(SearchEngineConfig config) {
    m_config = std::move(config);
}

void SearchEngine::ConnectSlot(Worker& w, std::size_t entry) {
    const ServerListEntry server = m_known->Entry(entry);
    // A server known by its host name only (the built-in table may name one) is resolved by the
    // session.
    const bool hasAddress = server.ip != std::array<std::uint8_t, 4>{};
    w.entry = entry;
    w.host = hasAddress ? EntryAddress(server) : server.dynIp;
    w.port = server.port;
    w.failures = 0;
    w.loggedIn = false;
    w.session->server_connect(ed2k::server_connection_parameters(
        server.name, w.host, w.port, 60, 60, m_config.reconnectSeconds, 60, 60));
}

void SearchEngine::SearchWorkerProc(int index) {
    Worker& w = *m_workers[index];

    w.session = std::make_unique<ed2k::session>(ed2k::fingerprint(), "0.0.0.0",
                                                WorkerSettings(m_config.baseListenPort, index));
    SessionTable[index].store(w.session.get(), std::memory_order_release);
    w.session->set_alert_mask(ed2k::alert::all_categories);

    if (m_config.readAlertsAtOnce) {
        // The session only says "come and read"; the reading itself stays on the service
        // thread, like the timer's, so one slot's alerts are never read on two threads.
        w.session->set_alert_notify([this, &w, index] {
            boost::asio::post(w.service, [this, &w, index] { ReadAlerts(w, index); });
        });
        boost::asio::post(w.service, [this, &w, index] { ReadAlerts(w, index); });
        w.serviceGuard.emplace(w.service.get_executor());
    }
    // The fixed cadence: the only reading without the notification, a fallback with it.
    w.timer.expires_after(AlertPollPeriod());
    w.timer.async_wait(
        [this, &w, index](const boost::system::error_code& ec) { OnAlertTimer(ec, w, index); });
    // The slot's server is set before the reader runs: the reader owns it from then on.
    if (const std::optional<std::size_t> entry = m_known->HeldBy(index))
        ConnectSlot(w, *entry);
    w.serviceThread = std::thread([&w] { w.service.run(); });

    std::unique_lock lock(w.mutex);
    w.stopRequested.wait(lock, [&w] { return w.stop; });
    lock.unlock();

    // Stop the service outright rather than cancel the timer: a reader whose wait has just
    // completed but not yet run would re-arm after a cancel and keep the service alive.
    w.session->set_alert_notify(nullptr);
    w.service.stop();
    w.serviceThread.join();
    SessionTable[index].store(nullptr, std::memory_order_release);
    w.session.reset();
}

void SearchEngine::StartSearchWorkers() {
    if (m_starter.joinable())
        return;  // already started; StopSearchWorkers comes first
    m_stopStarting = false;
    m_known = m_config.serverList.empty() ? std::make_shared<KnownServers>(m_config.servers)
                                          : std::make_shared<KnownServers>(m_config.serverList);
    m_udpAnswered = false;
    StartUdp();
    StartKad();
    m_starter = std::thread([this] { StartWorkersInOrder(); });
}

void SearchEngine::StartWorkersInOrder() {
    if (!m_config.searchServers)
        return;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        if (!m_known->HeldBy(i))
            continue;  // a slot holding no server stays empty
        m_workers[i] = std::make_unique<Worker>();
        m_workers[i]->thread = std::thread([this, i] { SearchWorkerProc(i); });
        // The pause between two servers, cut short when the engine stops.
        std::unique_lock lock(m_starterMutex);
        if (m_starterWake.wait_for(lock, std::chrono::milliseconds(30),
                                   [this] { return m_stopStarting; }))
            return;
    }
}

void SearchEngine::StopSearchWorkers() {
    {
        std::lock_guard lock(m_starterMutex);
        m_stopStarting = true;
    }
    m_starterWake.notify_all();
    if (m_starter.joinable())
        m_starter.join();
    for (auto& w : m_workers) {
        if (!w)
            continue;
        {
            std::lock_guard lock(w->mutex);
            w->stop = true;
        }
        w->stopRequested.notify_all();
    }
    for (auto& w : m_workers) {
        if (w && w->thread.joinable())
            w->thread.join();
        w.reset();
    }
    StopKad();
    StopUdp();
    serverState = SERVER_STATE_CONNECTING;
    m_reachability.Reset();
    std::lock_guard lock(resultLock);
    m_latestSearch = {};  // the next sessions number their searches from 1 again
}

std::vector<ServerListEntry> SearchEngine::ServerListSnapshot() const {
    const std::shared_ptr<KnownServers> known = m_known;
    return known ? known->Snapshot() : std::vector<ServerListEntry>{};
}

std::size_t SearchEngine::MergeServerList(const std::vector<ServerListEntry>& more) {
    const std::shared_ptr<KnownServers> known = m_known;
    const std::size_t added = known ? known->Merge(more) : 0;
    if (added > 0)
        AddUdpTargets();
    return added;
}

bool SearchEngine::SaveServerListNow(std::string* error) {
    if (m_config.serverListPath.empty())
        return true;
    const std::vector<ServerListEntry> list = ServerListSnapshot();
    if (list.empty())
        return true;  // nothing learnt: the file stays as it is
    return SaveServerList(m_config.serverListPath, list, error);
}
