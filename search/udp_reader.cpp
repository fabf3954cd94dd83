// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's UDP side: every server of the list is asked once a run for its status, and a
// search goes, one datagram at a time, to every server no TCP slot holds. Their answers become
// rows like the slots' answers, and what the servers tell is kept in the list, which is saved.
#include <chrono>
#include <ctime>
#include <mutex>

#include "ed2k/server_udp_client.hpp"
#include "search/engine_worker.hpp"
#include "search/search_engine.hpp"

namespace {

// A server that left this many status requests in a row unanswered, over earlier runs, is
// not searched until it answers one again (it is still asked for its status every run).
constexpr std::uint32_t kDeadAfterFailures = 3;
// The list is saved this often while the program runs, and when the workers stop.
constexpr std::chrono::minutes kSaveInterval{5};

std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// Without a numeric address or a port there is nowhere to send a datagram.
bool Usable(const ServerListEntry& e) {
    return e.ip != std::array<std::uint8_t, 4>{} && e.port != 0;
}

ed2k::server_udp_target TargetOf(const ServerListEntry& e) {
    ed2k::server_udp_target t;
    t.ip = e.ip;
    t.tcp_port = e.port;
    t.udp_flags = e.udpFlags;
    // An unusable server is still made a target, only never asked, because a target's position
    // must equal its index in the known list.
    t.ask_status = Usable(e);
    return t;
}

}  // namespace


// Needs m_known, which StartSearchWorkers sets just before. Nothing is started when the run uses
// the built-in table, since serverList is then empty.
void SearchEngine::StartUdp() {
    const ServerUdpConfig& udp = m_config.udp;
    if (!udp.enabled || !m_config.searchServers || m_config.serverList.empty() || !m_known)
        return;
    ed2k::server_udp_settings settings;
    settings.listen_address = udp.listenAddress;
    settings.udp_port = static_cast<std::uint16_t>(udp.udpPort);
    settings.search_interval = udp.searchInterval;
    settings.status_interval = udp.statusInterval;
    settings.result_wait = udp.resultWait;

    // Kept in list order: the alerts name a server by its index here, and that index is passed
    // straight to m_known.
    std::vector<ed2k::server_udp_target> targets;
    for (const ServerListEntry& e : m_known->Snapshot())
        targets.push_back(TargetOf(e));

    m_udp = std::make_unique<UdpReader>();
    UdpReader& u = *m_udp;
    u.targets = targets.size();
    u.answered.assign(targets.size(), false);
    u.client = std::make_unique<ed2k::server_udp_client>(std::move(settings), std::move(targets));
    u.client->set_alert_mask(ed2k::alert::all_categories);
    // The notification only posts; the reading itself happens on the service thread.
    u.client->set_alert_notify(
        [this, &u] { boost::asio::post(u.service, [this] { ReadUdpAlerts(); }); });
    // Keeps run() from returning whenever there is no work queued.
    u.serviceGuard.emplace(u.service.get_executor());
    // Picks up alerts that were queued before the notification was set.
    boost::asio::post(u.service, [this] { ReadUdpAlerts(); });
    if (!m_config.serverListPath.empty())
        ArmListSave();
    // Started after m_udp, its client and the save timer are set up, as the handlers use them
    // without a lock.
    u.serviceThread = std::thread([&u] { u.service.run(); });
    // Published last: a thread that sees the pointer also sees the finished client and m_udp.
    m_udpClient.store(u.client.get(), std::memory_order_release);
}

// The timer fires once, so its handler arms it again. The result of the save is ignored, and a
// failed one is simply tried again five minutes later.
void SearchEngine::ArmListSave() {
    m_udp->saveTimer.expires_after(kSaveInterval);
    m_udp->saveTimer.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;
        SaveServerListNow();
        ArmListSave();
    });
}

void SearchEngine::StopUdp() {
    if (!m_udp)
        return;
    // Later searches find no client from here on, before the teardown begins.
    m_udpClient.store(nullptr, std::memory_order_release);
    m_udp->client->set_alert_notify(nullptr);
    // Stops the loop itself, so a save timer that was just armed again cannot keep the thread
    // running. The join must come before the reset, because the handlers use *m_udp.
    m_udp->service.stop();
    if (m_udp->serviceThread.joinable())
        m_udp->serviceThread.join();
    m_udp.reset();
    std::lock_guard lock(resultLock);
    // 0 means that no UDP search is current.
    m_udpSearch = 0;
}

void SearchEngine::AddUdpTargets() {
    // On the owner's thread, after a merge: the new entries become targets too.
    ed2k::server_udp_client* client = m_udpClient.load(std::memory_order_acquire);
    if (!client || !m_known)
        return;
    const std::vector<ServerListEntry> list = m_known->Snapshot();
    std::vector<ed2k::server_udp_target> more;
    {
        std::lock_guard lock(resultLock);
        // Counts on merged servers being appended to the list. With 40 targets and a list grown to
        // 43, entries 40, 41 and 42 are added and the older indices keep their meaning.
        for (std::size_t i = m_udp->targets; i < list.size(); ++i)
            more.push_back(TargetOf(list[i]));
        m_udp->targets = list.size();
        m_udp->answered.resize(list.size(), false);
    }
    if (!more.empty())
        client->add_targets(std::move(more));
}

// Reads the `answered` flags, so the caller holds resultLock.
std::vector<std::size_t> SearchEngine::UdpSearchTargets() const {
    std::vector<std::size_t> out;
    if (!m_known)
        return out;
    for (std::size_t index : m_known->Unheld()) {
        const ServerListEntry e = m_known->Entry(index);
        // The list can be longer than `answered` for a moment, between a merge and the resize in
        // AddUdpTargets.
        const bool answeredNow = index < m_udp->answered.size() && m_udp->answered[index];
        // A server with 2 failures is searched and one with 3 is not, unless it has answered
        // during this run.
        if (Usable(e) && (answeredNow || e.failures < kDeadAfterFailures))
            out.push_back(index);
    }
    return out;
}

// Takes resultLock itself; SendEd2kSearch already holds it and therefore calls PostUdpSearch
// directly.
bool SearchEngine::StartUdpSearch(const ed2k::search_request& request) {
    ed2k::server_udp_client* client = m_udpClient.load(std::memory_order_acquire);
    if (!client)
        return false;
    std::lock_guard lock(resultLock);
    return PostUdpSearch(*client, request);
}

bool SearchEngine::PostUdpSearch(ed2k::server_udp_client& client,
                                 const ed2k::search_request& request) {
    // The number is stored under the same lock the reader compares answers with, so an answer
    // cannot be checked against the previous search's number. Storing it also makes late answers
    // to the older search count for nothing.
    m_udpSearch = client.search(request, UdpSearchTargets());
    return m_udpSearch != 0;
}

bool SearchEngine::AnyUdpServerAnswered() const {
    return m_udpAnswered.load(std::memory_order_acquire);
}

void SearchEngine::UdpServerAnswered(std::size_t index) {
    // With resultLock held.
    if (m_known)
        m_known->Answered(index, Now());
    if (index < m_udp->answered.size())
        m_udp->answered[index] = true;
    // exchange returns the old value, so only the first answer of a run sets serverState; later
    // ones leave alone whatever state has been set since.
    if (!m_udpAnswered.exchange(true))
        serverState = SERVER_STATE_CONNECTED;
}

// Runs on the service thread and empties the queue each time, so a further posted call that finds
// nothing just returns.
void SearchEngine::ReadUdpAlerts() {
    ed2k::server_udp_client& client = *m_udp->client;
    while (std::unique_ptr<ed2k::alert> a = client.pop_alert()) {
        using namespace ed2k;
        if (auto* answer = alert_cast<server_udp_result_alert>(a.get())) {
            std::string server;
            bool taken = false;
            {
                std::lock_guard lock(resultLock);
                // With no search current m_udpSearch is 0, and an answer numbered 0 would match it
                // without the first test.
                taken = answer->m_search_id != 0 && answer->m_search_id == m_udpSearch;
                if (taken) {
                    // The server counts as having answered even when its rows are not handed out
                    // below.
                    UdpServerAnswered(answer->m_server);
                    server = ServerAddress(answer->m_np);
                    if (currentEngine == ENGINE_EMULE && m_config.rowSink && ListTakesEntries()) {
                        ResultOrigin origin;
                        origin.slot = UDP_SLOT;
                        origin.server = server;
                        HandOutRows(answer->m_files, origin);
                    }
                }
            }
            // Done after the lock is released, so the receiver does not run while the results are
            // locked.
            if (taken)
                Notify(UDP_SLOT, ServerEvent::Answered, server);
        } else if (auto* status = alert_cast<server_udp_status_alert>(a.get())) {
            const server_udp_status& s = status->m_status;
            if (m_known)
                m_known->StatusAnswered(status->m_server, s.users, s.files, s.max_users,
                                       s.soft_files, s.hard_files, s.udp_flags, s.low_id_users,
                                       status->m_ping_ms, Now());
            {
                std::lock_guard lock(resultLock);
                UdpServerAnswered(status->m_server);
            }
            Notify(UDP_SLOT, ServerEvent::Status);
        } else if (auto* asked = alert_cast<server_udp_status_request_alert>(a.get())) {
            if (m_known)
                m_known->StatusRequested(asked->m_server);
        } else if (auto* done = alert_cast<server_udp_search_finished_alert>(a.get())) {
            bool current;
            {
                std::lock_guard lock(resultLock);
                // The end of a search that a newer one has replaced is not reported.
                current = done->m_search_id == m_udpSearch;
            }
            if (current)
                Notify(UDP_SLOT, ServerEvent::UdpFinished, done->message());
        } else if (auto* error = alert_cast<server_udp_error_alert>(a.get())) {
            Notify(UDP_SLOT, ServerEvent::UdpError, error->message());
        }
    }
}
