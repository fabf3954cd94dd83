// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "ed2k/alert_types.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/session.hpp"
#include "ed2k/tag.hpp"
#include "search/blocklist.hpp"
#include "search/engine_worker.hpp"
#include "search/row_builder.hpp"
#include "search/search_engine.hpp"
#include "search/user.hpp"

std::string ServerAddress(const ed2k::net_identifier& np) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", np.m_nIP & 0xFF, (np.m_nIP >> 8) & 0xFF,
                  (np.m_nIP >> 16) & 0xFF, np.m_nIP >> 24, np.m_nPort);
    return text;
}

namespace {

std::uint32_t SecondsSince1970() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace

void SearchEngine::Notify(int slot, ServerEvent event, const std::string& detail) {
    if (event == ServerEvent::LoggedIn)
        m_reachability.LoggedIn(slot);
    else if (event == ServerEvent::Disconnected)
        m_reachability.Failed(slot);
    else if (event == ServerEvent::SlotMoved)
        m_reachability.Moved(slot);
    if (m_config.eventSink)
        m_config.eventSink(slot, event, detail);
}

bool SearchEngine::MakeResultRows(ed2k::shared_files_alert& answer, int slot) {
    std::lock_guard lock(resultLock);
    // Number 0 is no search at all: a server that answers what nobody asked.
    if (answer.m_search_id == 0 || answer.m_search_id != m_latestSearch[slot])
        return false;
    // Answers that arrive while a site tab is in front are not kept for later; nor are rows
    // for a list that is full.
    const ResultRowSink& sink = m_config.rowSink;
    if (currentEngine != ENGINE_EMULE || !sink || !ListTakesEntries())
        return true;

    ResultOrigin origin;
    origin.slot = slot;
    origin.server = ServerAddress(answer.m_np);
    HandOutRows(answer.m_files, origin);
    return true;
}

void SearchEngine::HandOutRows(ed2k::shared_files_list& files, const ResultOrigin& from) {
    // The answer is ours to take apart: its list is moved, not copied.
    resultScratch = std::move(files);
    const std::size_t room =
        static_cast<std::size_t>(std::max(m_config.rowLimit - m_rowsHandedOut, 0));
    const std::vector<ed2k::shared_file_entry>& entries = resultScratch.m_collection;
    ResultRows out;
    out.generation = m_listGeneration;
    out.blocklist = m_config.blocklist;
    out.rows.reserve(std::min(entries.size(), room));
    out.origins.reserve(std::min(entries.size(), room));
    CUser user;
    ResultOrigin origin = from;
    const Blocklist* blocklist = out.blocklist.get();
    for (std::size_t i = 0; i < entries.size() && (m_merging || out.rows.size() < room); ++i) {
        const ed2k::shared_file_entry& entry = entries[i];
        // A full list takes no new file, but a file it shows still gains the sources of
        // servers that had not reported it.
        const bool full = out.rows.size() >= room;
        if (full && !m_merger.Knows(entry.m_hFile))
            continue;
        if (blocklist && Blocks(*blocklist, entry.m_hFile, ResultFileName(entry.m_list))) {
            ++m_rowsHidden;
            continue;
        }
        std::int32_t sources = 0;
        if (m_merging) {
            const MergeStep step = m_merger.Add(
                entry.m_hFile, origin.server,
                static_cast<std::int32_t>(entry.m_list.getIntTagByNameId(ed2k::FT_SOURCES)));
            if (!step.isNew) {
                if (step.changed)
                    out.sourceUpdates.push_back({entry.m_hFile, step.total});
                continue;
            }
            sources = step.total;
        }
        out.rows.push_back(BuildResultRow(entry, user));
        if (m_merging)
            out.rows.back().nSources = sources;
        origin.size = ResultFileSize(entry.m_list);
        origin.hash = entry.m_hFile;
        out.origins.push_back(origin);
    }
    resultScratch = {};
    m_rowsHandedOut += static_cast<int>(out.rows.size());
    if (!out.rows.empty() || !out.sourceUpdates.empty())
        m_config.rowSink(std::move(out));
}

void SearchEngine::StartNewList() {
    ++m_listGeneration;
    m_rowsHandedOut = 0;
    m_rowsHidden = 0;
    m_merging = m_mergeWanted;
    m_merger.Clear();
}

void SearchEngine::SetBlocklist(std::shared_ptr<const Blocklist> blocklist) {
    std::lock_guard lock(resultLock);
    m_config.blocklist = std::move(blocklist);
}

void SearchEngine::ResultListCleared() {
    std::lock_guard lock(resultLock);
    StartNewList();
}

void SearchEngine::OnAlertTimer(const boost::system::error_code& error, Worker& worker,
                                int slot) {
    if (error == boost::asio::error::operation_aborted)
        return;
    ReadAlerts(worker, slot);

    // The next call keeps the fixed cadence: the previous expiry plus the period, not now plus
    // the period, so a slow call is followed at once by the next.
    boost::asio::steady_timer& timer = worker.timer;
    timer.expires_at(timer.expiry() + AlertPollPeriod());
    timer.async_wait([this, &worker, slot](const boost::system::error_code& ec) {
        OnAlertTimer(ec, worker, slot);
    });
}

void SearchEngine::OnConnectionFailed(Worker& worker, int slot, const std::string& why) {
    const bool lostAfterLogin = worker.loggedIn;
    worker.loggedIn = false;
    Notify(slot, ServerEvent::Disconnected, why);
    // A server that logged in keeps its slot: the session reconnects, and only a reconnect that
    // fails counts.
    if (lostAfterLogin || ++worker.failures < SLOT_FAILURES_BEFORE_MOVE)
        return;
    const std::optional<std::size_t> next = m_known->MoveSlot(slot);
    if (!next)
        return;  // no server to move to: the session keeps retrying this one on its own
    ConnectSlot(worker, *next);
    const ServerListEntry server = m_known->Entry(*next);
    const std::string address = worker.host + ":" + std::to_string(worker.port);
    Notify(slot, ServerEvent::SlotMoved,
           server.name.empty() ? address : server.name + " (" + address + ")");
}

void SearchEngine::ReadAlerts(Worker& worker, int slot) {
    ed2k::session* session = worker.session.get();
    // Whether a server alert comes from the server the slot holds now, and not from one it has
    // left (alerts are read some time after they are queued; a move can come between).
    const auto FromHeldServer = [&worker](const ed2k::server_alert& a) {
        return a.host == worker.host && a.port == worker.port;
    };

    while (std::unique_ptr<ed2k::alert> a = session->pop_alert()) {
        using namespace ed2k;
        if (auto* login = alert_cast<server_connection_initialized_alert>(a.get())) {
            if (!FromHeldServer(*login))
                continue;  // a server the slot has left
            worker.failures = 0;
            worker.loggedIn = true;
            m_known->Answered(worker.entry, SecondsSince1970());
            Notify(slot, ServerEvent::LoggedIn);
        } else if (alert_cast<server_name_resolved_alert>(a.get())) {
        } else if (alert_cast<server_status_alert>(a.get())) {
            serverState = SERVER_STATE_CONNECTED;
            Notify(slot, ServerEvent::Status);
        } else if (alert_cast<server_message_alert>(a.get())) {
        } else if (alert_cast<server_identity_alert>(a.get())) {
        } else if (auto* answer = alert_cast<shared_files_alert>(a.get())) {
            if (MakeResultRows(*answer, slot))
                Notify(slot, ServerEvent::Answered);
        } else if (alert_cast<peer_captcha_request_alert>(a.get())) {
            // A search-only client chats with nobody: the picture is dropped, never written.
        } else if (auto* params = alert_cast<transfer_params_alert>(a.get())) {
            if (!params->m_ec) {
                try {
                    session->add_transfer(params->m_atp);
                } catch (const libed2k_exception&) {
                    // A transfer that cannot be added is no reason to stop reading alerts.
                }
            }
        } else if (auto* closed = alert_cast<server_connection_closed>(a.get())) {
            // Aborted: the engine itself ended the connection (a move, a stop). Otherwise the
            // server failed, unless the alert is from a server the slot has left.
            if (closed->m_error != boost::asio::error::operation_aborted && FromHeldServer(*closed))
                OnConnectionFailed(worker, slot, closed->message());
        } else if (alert_cast<listen_failed_alert>(a.get())) {
            Notify(slot, ServerEvent::ListenFailed);
        }
        // Everything else is read and dropped.
    }
}
