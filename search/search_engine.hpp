// SPDX-License-Identifier: GPL-3.0-or-later
// The eD2k search engine: twelve workers, each with one eD2k session connected to the server
// its slot holds (a slot whose server keeps failing moves on along the list), the search request
// sent to all of them, and the alert readers that turn what the servers answer into result rows.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ed2k/asio.hpp"

#include "ed2k/kad_packet.hpp"
#include "ed2k/md4_hash.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/search_request.hpp"
#include "search/known_servers.hpp"
#include "search/result_row.hpp"
#include "search/row_merger.hpp"
#include "search/server_list.hpp"
#include "search/server_reachability.hpp"
#include "search/server_table.hpp"

class Blocklist;

namespace ed2k {
class session;
class shared_files_alert;
class server_udp_client;
namespace kad {
class client;
}
}  // namespace ed2k

constexpr int SERVER_STATE_CONNECTED = 4;
constexpr int SERVER_STATE_CONNECTING = 5;
constexpr int ENGINE_EMULE = 1;
constexpr int BASE_LISTEN_PORT = 4668;
constexpr int ALERT_POLL_SECONDS = 3;
// The slot number that events and rows of the Kad network carry, after the servers' slots.
constexpr int KAD_SLOT = SERVER_COUNT;
// The slot number that events and rows of the servers asked over UDP carry.
constexpr int UDP_SLOT = SERVER_COUNT + 1;
// A slot whose server failed to connect or log in this many times in a row moves on to the next
// server of the list that no slot holds.
constexpr int SLOT_FAILURES_BEFORE_MOVE = 3;

enum class ResultNetwork { Ed2k, Kad };
// (Rows of servers asked over UDP are ResultNetwork::Ed2k rows with slot UDP_SLOT.)

// Where a row came from, for callers that show more than the row itself.
struct ResultOrigin {
    ResultNetwork network = ResultNetwork::Ed2k;
    int slot = -1;  // a server's slot, or KAD_SLOT
    std::uint64_t size = 0;
    ed2k::md4_hash hash;
    std::string server;  // "address:port" of the answering server or Kad node
};

// A file already handed out as a row, reported by one more server while rows are merged: the
// row's sources are now `sources`.
struct SourceUpdate {
    ed2k::md4_hash hash;
    std::int32_t sources = 0;
};

// The rows of one server answer, handed over together.
struct ResultRows {
    // ResultListGeneration() when the rows were made: a list cleared since then must not take
    // them, they belong to what was cleared.
    std::uint64_t generation = 0;
    std::vector<_ResultRow_Info> rows;
    std::vector<ResultOrigin> origins;  // origins[i] tells where rows[i] came from
    // While rows are merged (SetMergeDuplicates): the files of earlier rows this answer added
    // sources to, each with its new total, in the answer's order.
    std::vector<SourceUpdate> sourceUpdates;
    // The blocklist the rows were matched against (null: none). A receiver that holds the same
    // list need not match them again; one whose rules changed since matches them against its
    // own.
    std::shared_ptr<const Blocklist> blocklist;
};

// Receives the rows of each answer, in the order the readers produce them, on a reader's thread
// while `resultLock` is held. It must not block on the program's own thread: the main window
// posts the answer's rows to itself in one go, the command-line tool prints them.
using ResultRowSink = std::function<void(ResultRows&&)>;

// What a session reported, for callers that show progress. Called on the reader's thread.
// `detail` says why a connection ended (Disconnected); it is empty for the other events but
// SlotMoved. Disconnected is told only of the server the slot holds, never of a connection the
// engine ended itself (a move) nor of a server the slot has left.
// The Kad network reports with slot KAD_SLOT: Answered for each answer to the running search,
// KadFinished (detail: what the search did) when that search is over, KadError (detail: the
// message) when its socket or a bootstrap node fails.
enum class ServerEvent {
    LoggedIn,
    Status,
    Answered,
    Disconnected,
    ListenFailed,
    KadFinished,
    KadError,
    // The slot left a server that kept failing for the next one of the list; `detail` names the
    // server it holds now as "name (address:port)".
    SlotMoved,
    // Over UDP (slot UDP_SLOT): Status when a server's status answer has been taken into the
    // list, Answered for each answer (detail: the server's "address:port"),
    // UdpFinished when the search has asked every server and waited for late answers (detail:
    // what it did), UdpError when the socket fails.
    UdpFinished,
    UdpError
};
using ServerEventSink = std::function<void(int slot, ServerEvent, const std::string& detail)>;

// The Kad network, searched beside the servers when it knows any node.
struct KadConfig {
    bool enabled = false;
    // Nodes to start from (nodes.dat files), best first, and "host:port" nodes asked for more.
    std::vector<ed2k::kad::contact> contacts;
    std::vector<std::string> bootstrapNodes;
    // Where the nodes that answered are saved, at the end and every few minutes; empty: never.
    std::string nodesDatPath;
    std::string listenAddress = "0.0.0.0";
    int udpPort = 0;  // 0: a free port of the system's choice
};

// Global searches over UDP, to the servers of the list that hold no TCP slot.
struct ServerUdpConfig {
    bool enabled = true;
    std::string listenAddress = "0.0.0.0";
    int udpPort = 0;  // 0: a free port of the system's choice
    // One search datagram goes out per interval, so no server and no network sees a burst.
    std::chrono::milliseconds searchInterval{750};
    // One status request per interval, each server once per run, to learn which search request
    // it takes.
    std::chrono::milliseconds statusInterval{5000};
    // How long answers are still taken after the last search datagram went out.
    std::chrono::milliseconds resultWait{5000};
};

struct SearchEngineConfig {
    // The twelve TCP slots' servers, when there is no serverList.
    ServerTableType servers = ServerTable;
    // The whole server list, in order. When it is set, `servers` is not used: the slots start on
    // its first twelve entries, a slot whose server fails SLOT_FAILURES_BEFORE_MOVE times in a
    // row moves on to the next entry no slot holds, and every entry no slot holds is searched
    // over UDP.
    std::vector<ServerListEntry> serverList;
    // Where the list, with what was learnt of each server, is saved every few minutes and by
    // SaveServerListNow (a file another client wrote loses nothing); empty: never.
    std::string serverListPath;
    // How long a slot waits after its connection failed before it tries again.
    int reconnectSeconds = 60;
    ServerUdpConfig udp;
    // False: only Kad is searched (the command-line tool's --no-servers).
    bool searchServers = true;
    KadConfig kad;
    // Worker i listens on basePort + i; 0 lets the system pick a free port for each.
    int baseListenPort = BASE_LISTEN_PORT;
    ResultRowSink rowSink;
    // Rows handed to rowSink from one search (SendEd2kSearch) or one cleared list on. Once that
    // many are out, later entries are dropped unread: no row is built for a list that is full,
    // however much a server sends. While rows are merged it counts files, and a full list still
    // reads entries for the files it shows, to add their sources.
    int rowLimit = MAX_RESULT_ROWS;
    // Files the user never wants to see: their entries are left out before rows are built, and
    // do not count against rowLimit. Null: nothing is left out.
    std::shared_ptr<const Blocklist> blocklist;
    ServerEventSink eventSink;
    // Read each session's alerts as soon as the session says some are waiting, besides every
    // alertPollPeriod: the window and the command-line tool show an answer the moment it comes.
    // Reading takes whatever is queued, so the two ways never read an alert twice.
    bool readAlertsAtOnce = false;
    // How often each session's alerts are read whatever it said: the only reading without
    // readAlertsAtOnce, a fallback with it. At least one second.
    std::chrono::seconds alertPollPeriod{ALERT_POLL_SECONDS};
};

// The outcome of sending a search.
struct SearchSendResult {
    bool sent = false;
    std::string errorName;  // the builder's reason when it refused the keyword
    std::string errorMessage;
};

// The engine: one per program, created by main (or the command-line tool) and handed to whoever
// needs it. Threads: StartSearchWorkers, StopSearchWorkers, SendEd2kSearch and SetCurrentEngine
// run on the owner's thread; each worker's thread sets up its session, and each worker's service
// thread runs its alert reader, which takes resultLock and calls the sinks.
class SearchEngine {
  public:
    explicit SearchEngine(SearchEngineConfig config = {});
    // Stops the workers.
    ~SearchEngine();

    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // Replaces the configuration the next StartSearchWorkers uses.
    void Configure(SearchEngineConfig config);

    // Starts one worker thread per slot that holds a server, in slot order, 30 ms apart. The
    // starting runs on a thread of its own and this returns at once, so a window can show while
    // servers are still being started.
    void StartSearchWorkers();
    // Stops every worker: its timer, its service thread and its session. The program itself
    // ends without this; tests and the command-line tool use it to finish in order. Afterwards
    // the engine can be configured and started again.
    void StopSearchWorkers();

    // Sends the keyword (UTF-16, NUL-terminated) as an unfiltered keyword search to every
    // session, and starts a new list: a new generation and no rows handed out yet. A keyword the
    // request builder refuses is sent nowhere.
    SearchSendResult SendEd2kSearch(const char16_t* keyword);
    // Posts a request built beforehand (BuildKeywordSearch) to one slot's session only; false
    // when the slot has no session. The session sends it once its server has logged it in.
    // Either way each slot takes answers only to the search last posted to it: a server answers
    // in the order it was asked, so answers to an earlier search can still be on their way, or
    // queued, when the next one goes out.
    bool PostSearchRequest(int slot, const ed2k::search_request& request);
    // Starts a Kad search for the UTF-8 keyword and ends the one before it. False when Kad is off
    // or has no node to ask, or no word of the keyword is long enough for Kad.
    // `filterTerms`: an encoded tree of filters the files must also match (KadFilterTerms).
    bool StartKadSearch(const std::string& utf8Keyword, std::vector<std::uint8_t> filterTerms = {});
    // Sends the request over UDP to every server of the list that no slot holds, one datagram at a
    // time, and ends the UDP search before it. False when there is no UDP side (no server list)
    // or nobody to ask.
    bool StartUdpSearch(const ed2k::search_request& request);
    // True once any server asked over UDP has answered (its status or a search) in this run.
    bool AnyUdpServerAnswered() const;
    // Saves the Kad nodes that answered to nodes.dat now: the program is about to end at once.
    void SaveKadNodes();
    // Nodes of the Kad network that answer now; -1 when Kad is off.
    int KadLiveContacts() const;
    // More Kad nodes to start from, known later than the start (a nodes.dat downloaded since).
    // Starts Kad when it was enabled but had no node; nothing when Kad is not enabled. On the
    // owner's thread, while the workers run.
    void AddKadNodes(std::vector<ed2k::kad::contact> nodes);

    // The whole server list with what was learnt of each server so far; empty before the
    // workers start.
    std::vector<ServerListEntry> ServerListSnapshot() const;
    // Adds the servers of a list that came later (a download) that the list does not have yet;
    // the next search asks them too. Returns how many were added.
    std::size_t MergeServerList(const std::vector<ServerListEntry>& more);
    // Saves the list to config.serverListPath now (nothing when it is empty). False, with
    // `error` set, when the file could not be written; the old file is then as it was.
    bool SaveServerListNow(std::string* error = nullptr);

    // The window emptied its list (a new search, or the eMule tab again): rows made before this
    // are not for it, and the row count starts again.
    void ResultListCleared();
    // Changes with every new search and every cleared list; read on the thread that makes
    // those changes, to tell whether handed-over rows still belong.
    std::uint64_t ResultListGeneration() const { return m_listGeneration; }
    // How many entries the blocklist has left out of the list since its generation began (a
    // new search or a cleared list starts again at 0). Entries of a full list are not looked
    // at, so they are not counted; while the list merges, only those of files it shows are.
    // May be read on any thread.
    int HiddenRowCount() const { return m_rowsHidden; }
    // Replaces the blocklist while the engine runs (a rule was added): answers read from now on
    // are matched against the new one. Null: nothing is left out.
    void SetBlocklist(std::shared_ptr<const Blocklist> blocklist);
    // Whether lists merge the rows of one file (off at first): one row per file hash, handed out
    // at its first report, and each other server that reports the file adds its sources once, as
    // a SourceUpdate (a Kad row's server is its node). The blocklist hides entries before they
    // are merged. Takes effect when the next list starts (a search or a cleared list); the
    // running list goes on as it began.
    void SetMergeDuplicates(bool merge) { m_mergeWanted = merge; }

    // The engine tab in front (1 eMule, 2 to 4 the torrent sites), told by the window. Rows are
    // kept only while it is ENGINE_EMULE.
    void SetCurrentEngine(int engine) { currentEngine = engine; }
    int CurrentEngine() const { return currentEngine; }
    // SERVER_STATE_CONNECTING until the first server reports its status, then
    // SERVER_STATE_CONNECTED for good.
    int ServerState() const { return serverState; }
    // True while no server can be reached: every slot that holds a server has failed (refused,
    // closed, timed out or lost) at least once since the workers started, and none is logged in
    // now. A slot that moved on counts as failed until its new server logs it in.
    bool NoServerReachable() const;

  private:
    struct Worker;
    // Tests put the engine into a server state without a network.
    friend struct SearchEngineTestAccess;

    void StartWorkersInOrder();
    void SearchWorkerProc(int index);
    // Points the worker's session at an entry of the list and starts connecting to it; the
    // slot's failures start again.
    void ConnectSlot(Worker& worker, std::size_t entry);
    // A connection of the slot's server ended (not by the engine itself). Counts a failure
    // unless the server was logged in, and moves the slot on after
    // SLOT_FAILURES_BEFORE_MOVE failures in a row when the list has a server to move to.
    void OnConnectionFailed(Worker& worker, int slot, const std::string& why);
    void OnAlertTimer(const boost::system::error_code& error, Worker& worker, int slot);
    std::chrono::seconds AlertPollPeriod() const {
        return std::max(m_config.alertPollPeriod, std::chrono::seconds(1));
    }
    void ReadAlerts(Worker& worker, int slot);
    // False when the answer was dropped: to an earlier search, or to none.
    bool MakeResultRows(ed2k::shared_files_alert& answer, int slot);
    // With resultLock held: hands out rows for the entries the blocklist leaves, up to the row
    // limit, merged by file while the list merges.
    void HandOutRows(ed2k::shared_files_list& files, const ResultOrigin& origin);
    // With resultLock held: whether an answer's entries are still read for the current list (a
    // full list that does not merge reads none).
    bool ListTakesEntries() const { return m_merging || m_rowsHandedOut < m_config.rowLimit; }
    void StartKad();
    void StopKad();
    void ReadKadAlerts();
    void StartUdp();
    void StopUdp();
    void ArmListSave();
    void AddUdpTargets();
    void ReadUdpAlerts();
    // With resultLock held.
    std::vector<std::size_t> UdpSearchTargets() const;
    bool PostUdpSearch(ed2k::server_udp_client& client, const ed2k::search_request& request);
    // With resultLock held: starts the Kad search and notes what its results must name.
    void PostKadSearch(ed2k::kad::client& client, const std::string& utf8Keyword,
                       std::vector<std::uint8_t> filterTerms = {});
    void UdpServerAnswered(std::size_t index);
    // With resultLock held.
    void StartNewList();
    void Notify(int slot, ServerEvent event, const std::string& detail = {});

    SearchEngineConfig m_config;
    // The whole server list and the slots' places in it; made by StartSearchWorkers before any
    // worker starts, and kept after they stop so the list can still be saved.
    std::shared_ptr<KnownServers> m_known;
    // Written by the starter thread only; read by StopSearchWorkers once the starter is joined.
    std::array<std::unique_ptr<Worker>, SERVER_COUNT> m_workers;
    std::thread m_starter;
    std::mutex m_starterMutex;
    std::condition_variable m_starterWake;
    bool m_stopStarting = false;  // under m_starterMutex

    std::atomic<int> serverState{SERVER_STATE_CONNECTING};
    std::atomic<int> currentEngine{ENGINE_EMULE};
    // Kept from what the readers report, for NoServerReachable.
    ServerReachability m_reachability;
    // Serialises the handling of search answers of all twelve readers.
    std::mutex resultLock;
    // The sessions, one slot per worker. A slot is published once by its worker and then only
    // read; an empty slot (no server, or a worker that could not start) is skipped by every user.
    std::array<std::atomic<ed2k::session*>, SERVER_COUNT> SessionTable{};
    // The search answer being turned into rows; only touched under resultLock.
    ed2k::shared_files_list resultScratch;
    // Per slot, the number the session gave the search last posted to it (0: none yet). Written
    // under resultLock, with the posting, so an answer cannot be checked against an older one.
    std::array<std::uint32_t, SERVER_COUNT> m_latestSearch{};
    // Under resultLock; the generation is read without it on the window's thread.
    std::atomic<std::uint64_t> m_listGeneration{0};
    int m_rowsHandedOut = 0;
    // What the next list does, and what the current one does (under resultLock), and the files
    // of the current list while it merges.
    std::atomic<bool> m_mergeWanted{false};
    bool m_merging = false;
    RowMerger m_merger;
    // Written under resultLock, read without it.
    std::atomic<int> m_rowsHidden{0};

    // The Kad client and the thread that reads its alerts as they come.
    struct KadReader;
    std::unique_ptr<KadReader> m_kad;
    std::atomic<ed2k::kad::client*> m_kadClient{nullptr};
    // The number of the running Kad search (0: none), and the words each of its results must
    // name; under resultLock.
    std::uint32_t m_kadSearch = 0;
    std::vector<std::string> m_kadWords;

    // The UDP client of the server list and the thread that reads its alerts as they come.
    struct UdpReader;
    std::unique_ptr<UdpReader> m_udp;
    std::atomic<ed2k::server_udp_client*> m_udpClient{nullptr};
    std::uint32_t m_udpSearch = 0;  // under resultLock
    std::atomic<bool> m_udpAnswered{false};
};
