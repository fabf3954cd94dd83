// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's Kad side: one Kad client beside the server workers, its searches started with
// the servers' and its answers turned into rows like theirs.
#include <algorithm>
#include <mutex>

#include "ed2k/kad_client.hpp"
#include "ed2k/kad_keywords.hpp"
#include "ed2k/server_udp_client.hpp"
#include "search/engine_worker.hpp"
#include "search/search_engine.hpp"

namespace {

// The words every result's name must hold: the query's words as Kad indexes them, those in ASCII
// only, since a node may hand back a name in another encoding than it was published in.
std::vector<std::string> KadNameWords(const std::string& utf8Keyword) {
    // Non-ASCII words are spotted by the high bit: UTF-8 stores "é" as the bytes C3 A9, both above
    // 7F, so a word holding it is dropped. A query made only of such words leaves the list empty,
    // and the names are then checked against no word at all.
    std::vector<std::string> words = ed2k::kad::kad_keywords(utf8Keyword);
    std::erase_if(words, [](const std::string& w) {
        return std::any_of(w.begin(), w.end(), [](char c) { return (c & 0x80) != 0; });
    });
    return words;
}

// Leaves out the results a node made up: any node may answer a search, with anything.
void KeepPlausibleResults(ed2k::shared_files_list& files, const std::vector<std::string>& words) {
    std::erase_if(files.m_collection, [&words](const ed2k::shared_file_entry& e) {
        return !ed2k::plausible_result(e, words);
    });
    // The count is a field of its own that the erase does not touch; left alone it would still
    // include the removed entries.
    files.m_size = static_cast<std::uint32_t>(files.m_collection.size());
}

}  // namespace

// Without nodes to start from no client is made and m_kad stays null, which is how AddKadNodes
// knows it has to start one later.
void SearchEngine::StartKad() {
    const KadConfig& kad = m_config.kad;
    if (!kad.enabled || (kad.contacts.empty() && kad.bootstrapNodes.empty()))
        return;
    ed2k::kad::client_settings settings;
    settings.listen_address = kad.listenAddress;
    settings.udp_port = static_cast<std::uint16_t>(kad.udpPort);
    settings.known_contacts = kad.contacts;
    settings.bootstrap_nodes = kad.bootstrapNodes;
    settings.nodes_dat_path = kad.nodesDatPath;

    m_kad = std::make_unique<KadReader>();
    KadReader& k = *m_kad;
    k.client = std::make_unique<ed2k::kad::client>(std::move(settings));
    k.client->set_alert_mask(ed2k::alert::all_categories);
    // The client only says "come and read"; the reading happens on the service thread.
    k.client->set_alert_notify(
        [this, &k] { boost::asio::post(k.service, [this] { ReadKadAlerts(); }); });
    // Keeps run() from returning while nothing is queued, so it has to be in place before the
    // thread starts.
    k.serviceGuard.emplace(k.service.get_executor());
    // One read is queued by hand for alerts that may have been raised before the callback was set.
    boost::asio::post(k.service, [this] { ReadKadAlerts(); });
    k.serviceThread = std::thread([&k] { k.service.run(); });
    // Published last: a thread that loads the pointer with acquire then sees a client that is
    // completely set up.
    m_kadClient.store(k.client.get(), std::memory_order_release);
}

void SearchEngine::StopKad() {
    if (!m_kad)
        return;
    // The order matters: first the pointer goes, so that later calls find no client, then the
    // callback, so that no new reads are posted, then the service thread is stopped and joined.
    // Only after that can m_kad be destroyed, since ReadKadAlerts uses it.
    m_kadClient.store(nullptr, std::memory_order_release);
    m_kad->client->set_alert_notify(nullptr);
    m_kad->service.stop();
    if (m_kad->serviceThread.joinable())
        m_kad->serviceThread.join();
    m_kad.reset();  // the client saves its nodes as it goes
    // Taken only after the join: ReadKadAlerts locks resultLock too, so joining while holding it
    // could wait forever.
    std::lock_guard lock(resultLock);
    m_kadSearch = 0;
}

bool SearchEngine::StartKadSearch(const std::string& utf8Keyword,
                                  std::vector<std::uint8_t> filterTerms) {
    ed2k::kad::client* client = m_kadClient.load(std::memory_order_acquire);
    if (!client)
        return false;
    // Held from before the search starts until its id and words are stored, so the service thread
    // cannot compare a quick answer with the previous search's id.
    std::lock_guard lock(resultLock);
    PostKadSearch(*client, utf8Keyword, std::move(filterTerms));
    return m_kadSearch != 0;
}

// Takes no lock itself; the caller must hold resultLock, as StartKadSearch does, because the id
// and the words have to change together.
void SearchEngine::PostKadSearch(ed2k::kad::client& client, const std::string& utf8Keyword,
                                 std::vector<std::uint8_t> filterTerms) {
    m_kadSearch = client.search(utf8Keyword, std::move(filterTerms));
    m_kadWords = KadNameWords(utf8Keyword);
}

void SearchEngine::AddKadNodes(std::vector<ed2k::kad::contact> nodes) {
    if (!m_config.kad.enabled || nodes.empty())
        return;
    if (m_kad) {
        m_kad->client->add_contacts(std::move(nodes));
        return;
    }
    // With no client running, the nodes become the configured contacts, replacing those there, and
    // StartKad reads them from the configuration.
    m_config.kad.contacts = std::move(nodes);
    StartKad();
}

void SearchEngine::SaveKadNodes() {
    if (ed2k::kad::client* client = m_kadClient.load(std::memory_order_acquire))
        client->save_nodes();
}

int SearchEngine::KadLiveContacts() const {
    const ed2k::kad::client* client = m_kadClient.load(std::memory_order_acquire);
    // -1 tells "no client" apart from a client that has 0 live contacts.
    return client ? static_cast<int>(client->live_contacts()) : -1;
}

void SearchEngine::ReadKadAlerts() {
    ed2k::kad::client& client = *m_kad->client;
    // Reads until the queue is empty, so a single wake-up may cover several alerts and a later one
    // may find none.
    while (std::unique_ptr<ed2k::alert> a = client.pop_alert()) {
        using namespace ed2k::kad;
        if (auto* answer = ed2k::alert_cast<kad_search_result_alert>(a.get())) {
            bool taken = false;
            {
                std::lock_guard lock(resultLock);
                // An id of 0 means no search, and m_kadSearch is 0 after StopKad; without the
                // first test an answer carrying 0 would count as current.
                taken = answer->m_search_id != 0 && answer->m_search_id == m_kadSearch;
                if (taken && currentEngine == ENGINE_EMULE && m_config.rowSink &&
                    ListTakesEntries()) {
                    ResultOrigin origin;
                    origin.network = ResultNetwork::Kad;
                    origin.slot = KAD_SLOT;
                    origin.server = ServerAddress(answer->m_node);
                    // Filtered before the rows go out, and under the lock that also guards
                    // m_kadWords.
                    KeepPlausibleResults(answer->m_files, m_kadWords);
                    HandOutRows(answer->m_files, origin);
                }
            }
            // Sent once the lock is released, and also when the answer's rows were not wanted.
            if (taken)
                Notify(KAD_SLOT, ServerEvent::Answered);
        } else if (auto* done = ed2k::alert_cast<kad_search_finished_alert>(a.get())) {
            bool current;
            {
                std::lock_guard lock(resultLock);
                current = done->m_search_id == m_kadSearch;
            }
            if (current)
                Notify(KAD_SLOT, ServerEvent::KadFinished, done->message());
        } else if (auto* error = ed2k::alert_cast<kad_error_alert>(a.get())) {
            Notify(KAD_SLOT, ServerEvent::KadError, error->message());
        }
    }
}
