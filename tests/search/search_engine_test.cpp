// SPDX-License-Identifier: GPL-3.0-or-later
// The search engine end to end: the real workers and sessions against fake eD2k servers on
// loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "closed_port.hpp"
#include "ed2k/alert_types.hpp"
#include "ed2k/server_connection_parameters.hpp"
#include "ed2k/session.hpp"
#include "fake_ed2k_server.hpp"
#include "fake_kad_node.hpp"
#include "kad_contact_of.hpp"
#include "resultlist/row_commands.hpp"
#include "resultlist/row_store.hpp"
#include "search/blocklist.hpp"
#include "search/keyword_search.hpp"
#include "search/search_engine.hpp"
#include "reader_gate.hpp"
#include "search_engine_access.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

hash16 Hash(std::uint8_t first, std::uint8_t server) {
    hash16 h{};
    h[0] = first;
    h[1] = server;
    h[15] = 0xCD;
    return h;
}

std::string Hex(const hash16& h) {
    std::string out;
    char digits[3];
    for (std::uint8_t b : h) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// What reached the row sink, in order.
struct Received {
    std::mutex mutex;
    std::vector<_ResultRow_Info> rows;
    std::vector<ResultOrigin> origins;
    std::vector<const Blocklist*> blocklists;  // the one each answer was matched against

    std::size_t size() {
        std::lock_guard lock(mutex);
        return rows.size();
    }
};

// A folder of its own for one test, under the system's temporary folder, removed at the end.
struct TempFolder {
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillon-engine-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// Twelve fake servers, the engine configured on them and stopped at the end.
class SearchEngineTest : public ::testing::Test {
  protected:
    void StartServers(const std::function<void(int, server_options&)>& shape = {}) {
        SearchEngineConfig config;
        config.servers = {};
        for (int i = 0; i < SERVER_COUNT; ++i) {
            server_options options;
            if (shape)
                shape(i, options);
            servers.push_back(std::make_unique<fake_ed2k_server>(options));
            config.servers[i] =
                MakeServerEntry("fake " + std::to_string(i), "127.0.0.1", servers.back()->port());
        }
        Start(config);
    }

    void Start(SearchEngineConfig config) {
        config.baseListenPort = 0;
        config.rowSink = [this](ResultRows&& answer) {
            if (sink) {
                sink(std::move(answer));
            } else {
                std::lock_guard lock(received.mutex);
                received.rows.insert(received.rows.end(), answer.rows.begin(), answer.rows.end());
                received.origins.insert(received.origins.end(), answer.origins.begin(),
                                        answer.origins.end());
                received.blocklists.push_back(answer.blocklist.get());
            }
            Changed();
        };
        config.eventSink = [this](int slot, ServerEvent event, const std::string& detail) {
            answers += event == ServerEvent::Answered ? 1 : 0;
            if (onEvent)
                onEvent(slot, event);
            // Recorded once the test's own handling is done: a status seen in StatusSlots()
            // has been through onEvent.
            if (event == ServerEvent::Status) {
                std::lock_guard lock(statusMutex);
                statusSlots.push_back(slot);
            }
            {
                std::lock_guard lock(eventsMutex);
                events.push_back({slot, event, detail});
            }
            Changed();
        };
        engine.Configure(std::move(config));
        engine.StartSearchWorkers();
    }

    void TearDown() override { engine.StopSearchWorkers(); }

    // Something the readers hand over (rows, an event) has come: wake whoever waits for it.
    void Changed() {
        { std::lock_guard lock(changeMutex); }
        changed.notify_all();
    }

    // Waits until `ready` holds, checking it again whenever the readers hand something over.
    bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
        std::unique_lock lock(changeMutex);
        return changed.wait_for(lock, timeout, ready);
    }

    // The slots whose server status the readers have reported, in order.
    std::vector<int> StatusSlots() {
        std::lock_guard lock(statusMutex);
        return statusSlots;
    }

    // A marker behind everything a server has sent so far: each server in `slots` sends a
    // server status on its connection, and this waits until the readers have reported all of
    // them. One connection's packets are read in order, so whatever the server sent before is
    // handled by then.
    bool SendStatusMarkers(const std::vector<int>& slots) {
        const std::size_t before = StatusSlots().size();
        const bytes status = {1, 0, 0, 0, 2, 0, 0, 0};  // users, files
        for (int slot : slots) {
            if (!servers[slot]->send_packet(kProtoEdonkey, op::server_status, status))
                return false;
        }
        return WaitFor(
            [&] {
                const std::vector<int> seen = StatusSlots();
                for (int slot : slots) {
                    if (std::find(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                                  slot) == seen.end())
                        return false;
                }
                return true;
            },
            20s);
    }

    struct EventRecord {
        int slot;
        ServerEvent event;
        std::string detail;
    };
    // Every event the readers reported, in the order they were handed over (one slot's events
    // in the order its reader saw them).
    std::vector<EventRecord> Events() {
        std::lock_guard lock(eventsMutex);
        return events;
    }
    // How many events of this kind a slot reported (any slot for -1).
    int CountEvents(int slot, ServerEvent event) {
        std::lock_guard lock(eventsMutex);
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
            return (slot < 0 || e.slot == slot) && e.event == event;
        }));
    }
    void ForgetEvents() {
        std::lock_guard lock(eventsMutex);
        events.clear();
    }

    // The guard of the search command: the first server status opens the search.
    bool WaitConnected() {
        return WaitFor([this] { return engine.ServerState() == SERVER_STATE_CONNECTED; }, 15s);
    }

    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    Received received;
    std::mutex changeMutex;
    std::condition_variable changed;
    std::mutex statusMutex;
    std::vector<int> statusSlots;
    std::mutex eventsMutex;
    std::vector<EventRecord> events;
    std::atomic<int> answers{0};  // answers the readers took
    // Called on a reader's thread with each event, after `answers` is counted and before the
    // event is recorded or waiters are woken.
    std::function<void(int, ServerEvent)> onEvent;
    ResultRowSink sink;   // when set, takes the rows instead of `received`
    SearchEngine engine;  // last: it goes first, before what its sinks use
};

TEST_F(SearchEngineTest, AnswersOfEveryServerBecomeRowsInOrderAndMisbehaviourStaysLocal) {
    constexpr int kSilent = 8;
    constexpr int kGarbage = 9;
    StartServers([](int i, server_options& o) {
        o.search.packed = i < 4;
        o.search.tags = i % 2 ? tag_form::old_form : tag_form::compact;
        o.search.sizes = i >= 5 && i <= 7 ? size_form::u64 : size_form::u32_and_hi;
        if (i == kSilent)
            o.login.mode = login_mode::ignore;
    });
    for (int i = 0; i < SERVER_COUNT; ++i) {
        auto id = static_cast<std::uint8_t>(i);
        servers[i]->add_file(
            catalogue_file::make(Hash(0xAB, id), "Film " + std::to_string(i) + ".avi", 734003200));
        servers[i]->add_file(catalogue_file::make(Hash(0x01, id), "电影 film.mkv", 4700000000ull));
        servers[i]->add_file(catalogue_file::make(Hash(0x02, id), "other.txt", 512));
    }
    EXPECT_EQ(engine.ServerState(), SERVER_STATE_CONNECTING);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(servers[kGarbage]->wait_for_logins(1));
    servers[kGarbage]->misbehave(misbehaviour::garbage);
    // The client drops the connection that sent garbage: that server is asked nothing.
    ASSERT_TRUE(servers[kGarbage]->wait_until(
        [&] { return servers[kGarbage]->open_connections() == 0; }, 15s));

    const SearchSendResult sent = engine.SendEd2kSearch(u"film");
    ASSERT_TRUE(sent.sent) << sent.errorName;

    // Ten servers answer two rows each; the silent one never logged in and the garbage one lost
    // its connection, but neither holds up the others.
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 20; }, 20s));
    // Nothing else may come: a marker from every server that answered is read after whatever
    // else it sent, and the two others were never asked.
    std::vector<int> answering;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        if (i != kSilent && i != kGarbage)
            answering.push_back(i);
    }
    ASSERT_TRUE(SendStatusMarkers(answering));
    EXPECT_TRUE(servers[kSilent]->searches().empty());
    EXPECT_TRUE(servers[kGarbage]->searches().empty());
    EXPECT_EQ(servers[kGarbage]->connection_count(), 1u);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.rows.size(), 20u);

    for (std::size_t r = 0; r < received.rows.size(); r += 2) {
        const int slot = received.origins[r].slot;
        ASSERT_NE(slot, kSilent);
        ASSERT_NE(slot, kGarbage);
        // One answer's rows arrive together and in the server's order.
        EXPECT_EQ(received.origins[r + 1].slot, slot);
        const _ResultRow_Info& first = received.rows[r];
        const _ResultRow_Info& second = received.rows[r + 1];
        const auto id = static_cast<std::uint8_t>(slot);
        EXPECT_STREQ(first.szFileName, ("Film " + std::to_string(slot) + ".avi").c_str());
        EXPECT_STREQ(first.szSizeText, "0.68 GB");
        EXPECT_EQ(first.szLink, "ed2k://|file|Film " + std::to_string(slot) + ".avi|734003200|" +
                                    Hex(Hash(0xAB, id)) + "|/");
        EXPECT_EQ(first.nSources, 1);
        EXPECT_STREQ(second.szFileName, "电影 film.mkv");
        EXPECT_STREQ(second.szSizeText, "4.38 GB");
        EXPECT_EQ(second.szLink,
                  "ed2k://|file|电影 film.mkv|4700000000|" + Hex(Hash(0x01, id)) + "|/");
        EXPECT_EQ(received.origins[r + 1].size, 4700000000ull);
        EXPECT_EQ(received.origins[r].server, "127.0.0.1:" + std::to_string(servers[slot]->port()));
    }
    // Every server that answered got the same tree.
    for (int i = 0; i < SERVER_COUNT; ++i) {
        if (i == kSilent || i == kGarbage)
            continue;
        ASSERT_EQ(servers[i]->searches().size(), 1u) << "server " << i;
        EXPECT_EQ(servers[i]->searches()[0].text, servers[0]->searches()[0].text);
    }
}

// Starting runs beside the caller, so a stop can come while servers are still being started: it
// must end every worker started so far, and a new start must bring up all twelve again.
TEST_F(SearchEngineTest, AStopWhileStartingEndsCleanlyAndTheEngineStartsAgain) {
    StartServers();
    engine.StopSearchWorkers();
    // Once the stop returns no worker of the first start is left: every slot is empty, and every
    // connection a worker made is closed, whether or not its server had logged it in yet.
    std::vector<std::size_t> loginsAfterStop;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        EXPECT_EQ(SearchEngineTestAccess::Session(engine, i), nullptr) << "slot " << i;
        fake_ed2k_server& server = *servers[i];
        EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }, 15s))
            << "server " << i;
        loginsAfterStop.push_back(server.logins().size());
    }

    // A new start brings up all twelve, each with one connection of its own: nothing of the
    // first start is still connected beside it.
    engine.StartSearchWorkers();
    for (int i = 0; i < SERVER_COUNT; ++i) {
        fake_ed2k_server& server = *servers[i];
        ASSERT_TRUE(server.wait_for_logins(loginsAfterStop[i] + 1, 15s)) << "server " << i;
        EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 1; }, 15s))
            << "server " << i;
    }
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    for (int i = 0; i < SERVER_COUNT; ++i)
        EXPECT_TRUE(servers[i]->wait_for_searches(1)) << "server " << i;
}

// Twelve answers of 300 rows: the engine stops building rows once a list's worth is out, and
// starts again for a cleared list.
TEST_F(SearchEngineTest, NoMoreThanAListOfRowsIsBuiltPerSearch) {
    CRowStore list;
    std::mutex listMutex;  // stands in for the window's thread
    int delivered = 0;
    sink = [&](ResultRows&& answer) {
        std::lock_guard lock(listMutex);
        for (std::size_t i = 0; i < answer.rows.size(); ++i)
            AddResultRow(list, answer.rows[i], answer.origins[i].size);
        delivered += static_cast<int>(answer.rows.size());
    };
    StartServers();
    for (auto& s : servers) {
        for (int f = 0; f < 300; ++f) {
            s->add_file(catalogue_file::make(Hash(static_cast<std::uint8_t>(f), 0),
                                             "film " + std::to_string(f), 1000));
        }
    }
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == SERVER_COUNT; }, 25s));
    {
        std::lock_guard lock(listMutex);
        EXPECT_EQ(delivered, 2000);
        EXPECT_EQ(list.GetItemCount(), 2000);
        delivered = 0;
    }

    // A cleared list takes rows again, up to the limit: the more-results pages of every server.
    engine.ResultListCleared();
    for (auto& s : servers)
        s->update_options([](server_options& o) { o.search.results_per_packet = 100; });
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == 2 * SERVER_COUNT; }, 25s));
    std::lock_guard lock(listMutex);
    EXPECT_EQ(delivered, SERVER_COUNT * 100);
}

// What a merging list receives: the rows, and the updates of rows handed out before.
struct MergedAnswers {
    std::mutex mutex;
    std::vector<_ResultRow_Info> rows;
    std::vector<ResultOrigin> origins;
    std::vector<SourceUpdate> updates;

    void Take(ResultRows&& answer) {
        std::lock_guard lock(mutex);
        rows.insert(rows.end(), answer.rows.begin(), answer.rows.end());
        origins.insert(origins.end(), answer.origins.begin(), answer.origins.end());
        updates.insert(updates.end(), answer.sourceUpdates.begin(), answer.sourceUpdates.end());
    }
    void Clear() {
        std::lock_guard lock(mutex);
        rows.clear();
        origins.clear();
        updates.clear();
    }
    std::size_t RowCount() {
        std::lock_guard lock(mutex);
        return rows.size();
    }
};

// Twelve servers report the same file with 1 to 12 sources (server 0 twice, the second time with
// 100) and a blocked trailer. Merging is off until it is switched on, and a switch takes effect
// with the next list only: then the file is one row with its first server's sources, and each
// other server's report is an update with the running sum, up to 78. The blocked entries are
// hidden before merging: each of the twelve counts.
TEST_F(SearchEngineTest, MergedListsHaveOneRowPerFileWhoseSourcesAddUpOverServers) {
    MergedAnswers got;
    sink = [&](ResultRows&& answer) { got.Take(std::move(answer)); };
    std::vector<BlocklistProblem> problems;
    SearchEngineConfig config;
    config.servers = {};
    config.blocklist = std::make_shared<Blocklist>(ParseBlocklist("name:trailer\n", problems));
    config.readAlertsAtOnce = true;
    ASSERT_TRUE(problems.empty());
    for (int i = 0; i < SERVER_COUNT; ++i) {
        servers.push_back(std::make_unique<fake_ed2k_server>());
        catalogue_file file = catalogue_file::make(Hash(0x77, 0), "film.avi", 734003200);
        file.sources = static_cast<std::uint32_t>(i + 1);
        servers[i]->add_file(catalogue_file::make(Hash(0x55, 0), "film trailer.avi", 1000));
        servers[i]->add_file(file);
        if (i == 0) {
            file.sources = 100;
            servers[i]->add_file(file);
        }
        config.servers[i] = MakeServerEntry("fake", "127.0.0.1", servers[i]->port());
    }
    Start(config);
    ASSERT_TRUE(WaitConnected());
    std::vector<int> all;
    for (int i = 0; i < SERVER_COUNT; ++i) {
        all.push_back(i);
        ASSERT_TRUE(servers[i]->wait_for_logins(1)) << "server " << i;
    }
    ed2k::search_request request;
    ASSERT_TRUE(BuildKeywordSearch("film", {}, request).sent);

    // Off at first: every report is a row of its own. Switched on while a list runs, the list
    // goes on unmerged.
    engine.ResultListCleared();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(engine.PostSearchRequest(i, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 6; }, 20s));
    engine.SetMergeDuplicates(true);
    for (int i = 6; i < SERVER_COUNT; ++i)
        ASSERT_TRUE(engine.PostSearchRequest(i, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 12; }, 20s));
    ASSERT_TRUE(SendStatusMarkers(all));
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.rows.size(), 13u);
        EXPECT_TRUE(got.updates.empty());
    }
    EXPECT_EQ(engine.HiddenRowCount(), 12);

    // The next list merges.
    got.Clear();
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == 24; }, 20s));
    ASSERT_TRUE(SendStatusMarkers(all));
    {
        std::lock_guard lock(got.mutex);
        ASSERT_EQ(got.rows.size(), 1u);
        EXPECT_STREQ(got.rows[0].szFileName, "film.avi");
        EXPECT_STREQ(got.rows[0].szLink,
                     "ed2k://|file|film.avi|734003200|770000000000000000000000000000CD|/");
        ASSERT_EQ(got.updates.size(), 11u);
        // The first report's sources, then what each other server added: 1 to 12 in some order,
        // each once.
        std::vector<int> added = {got.rows[0].nSources};
        for (std::size_t i = 0; i < got.updates.size(); ++i) {
            EXPECT_EQ(Hex(got.updates[i].hash.data), "770000000000000000000000000000CD");
            added.push_back(got.updates[i].sources -
                            (i == 0 ? got.rows[0].nSources : got.updates[i - 1].sources));
        }
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        EXPECT_EQ(got.updates.back().sources, 78);
    }
    EXPECT_EQ(engine.HiddenRowCount(), 12);

    // A cleared list counts every server again; switched off, the next list is plain again.
    got.Clear();
    engine.ResultListCleared();
    ASSERT_TRUE(engine.PostSearchRequest(4, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 25; }, 20s));
    engine.SetMergeDuplicates(false);
    ASSERT_TRUE(engine.PostSearchRequest(9, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 26; }, 20s));
    ASSERT_TRUE(SendStatusMarkers({4, 9}));
    {
        std::lock_guard lock(got.mutex);
        ASSERT_EQ(got.rows.size(), 1u);
        EXPECT_EQ(got.rows[0].nSources, 5);
        ASSERT_EQ(got.updates.size(), 1u);
        EXPECT_EQ(got.updates[0].sources, 15);
    }
    got.Clear();
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == 38; }, 20s));
    ASSERT_TRUE(SendStatusMarkers(all));
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.rows.size(), 13u);
    EXPECT_TRUE(got.updates.empty());
}

// Twelve servers of 300 files each: 100 files every server has, then 200 of its own, 2500 files
// in all. A merging list takes 2000 files, however many reports of the shared ones come, and a
// full list still adds the later servers' sources to the files it shows.
TEST_F(SearchEngineTest, AMergedListIsFullAtTwoThousandFilesAndStillAddsSources) {
    MergedAnswers got;
    sink = [&](ResultRows&& answer) { got.Take(std::move(answer)); };
    StartServers();
    for (int i = 0; i < SERVER_COUNT; ++i) {
        for (int f = 0; f < 100; ++f)
            servers[i]->add_file(catalogue_file::make(Hash(static_cast<std::uint8_t>(f), 0xFF),
                                                      "film shared " + std::to_string(f), 1000));
        for (int f = 0; f < 200; ++f)
            servers[i]->add_file(catalogue_file::make(
                Hash(static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(i)),
                "film own " + std::to_string(f), 1000));
    }
    ASSERT_TRUE(WaitConnected());
    engine.SetMergeDuplicates(true);
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == SERVER_COUNT; }, 25s));
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.rows.size(), 2000u);
    std::set<std::string> links;
    for (const _ResultRow_Info& row : got.rows)
        links.insert(row.szLink);
    EXPECT_EQ(links.size(), 2000u);
    std::map<std::string, int> lastTotal;
    for (const SourceUpdate& u : got.updates)
        lastTotal[Hex(u.hash.data)] = u.sources;
    ASSERT_EQ(lastTotal.size(), 100u);
    for (const auto& [hash, total] : lastTotal) {
        EXPECT_EQ(hash.substr(2), "FF00000000000000000000000000CD") << hash;
        EXPECT_EQ(total, 12) << hash;
    }
}

// The blocklist leaves files out before rows are made: they are never handed out, they leave the
// list's room to the files after them, and they are counted per list. Once the list is full the
// entries after it are not looked at, so a blocked one there is not counted. Every answer names
// the list it was matched against, so that the window need not match it again.
TEST_F(SearchEngineTest, BlockedFilesAreLeftOutAndCountedButTakeNoRoomInTheList) {
    std::vector<BlocklistProblem> problems;
    auto blocklist = std::make_shared<Blocklist>(
        ParseBlocklist("hash:0A0000000000000000000000000000CD\nname:trailer\n", problems));
    ASSERT_TRUE(problems.empty());
    SearchEngineConfig config;
    config.servers = {};
    config.rowLimit = 4;
    config.blocklist = blocklist;
    config.readAlertsAtOnce = true;
    const std::vector<std::vector<std::string>> catalogues = {
        {"film x.avi", "film one.avi", "film Trailer.avi", "film two.avi"},
        {"film TRAILER 2.avi", "film three.avi", "film four.avi", "film five.avi",
         "film six trailer.avi"},
    };
    for (std::size_t i = 0; i < catalogues.size(); ++i) {
        servers.push_back(std::make_unique<fake_ed2k_server>());
        for (std::size_t f = 0; f < catalogues[i].size(); ++f) {
            // Only "film x.avi" has the blocked hash, 0A 00 .. 00 CD.
            const auto first = static_cast<std::uint8_t>(i == 0 && f == 0 ? 0x0A : 0x10 + f);
            servers[i]->add_file(catalogue_file::make(Hash(first, static_cast<std::uint8_t>(i)),
                                                      catalogues[i][f], 1000));
        }
        config.servers[i] = MakeServerEntry("fake", "127.0.0.1", servers[i]->port());
    }
    Start(config);
    ASSERT_TRUE(servers[0]->wait_for_logins(1));
    ASSERT_TRUE(servers[1]->wait_for_logins(1));
    EXPECT_EQ(engine.HiddenRowCount(), 0);

    // One server after the other, so that the list fills in a known order.
    engine.ResultListCleared();
    ed2k::search_request request;
    ASSERT_TRUE(BuildKeywordSearch("film", {}, request).sent);
    auto names = [&] {
        std::lock_guard lock(received.mutex);
        std::vector<std::string> out;
        for (const _ResultRow_Info& row : received.rows)
            out.push_back(row.szFileName);
        return out;
    };
    // Which blocklists the answers say they were matched against, each once.
    auto blocklists = [&] {
        std::lock_guard lock(received.mutex);
        return std::set<const Blocklist*>(received.blocklists.begin(), received.blocklists.end());
    };
    ASSERT_TRUE(engine.PostSearchRequest(0, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 1; }, 20s));
    EXPECT_EQ(names(), (std::vector<std::string>{"film one.avi", "film two.avi"}));
    EXPECT_EQ(engine.HiddenRowCount(), 2);

    ASSERT_TRUE(engine.PostSearchRequest(1, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 2; }, 20s));
    // Nothing else comes: a marker sent after the answers arrives.
    ASSERT_TRUE(SendStatusMarkers({0, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"film one.avi", "film two.avi", "film three.avi",
                                                 "film four.avi"}));
    EXPECT_EQ(engine.HiddenRowCount(), 3);
    EXPECT_EQ(blocklists(), std::set<const Blocklist*>{blocklist.get()});
    {
        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.origins.size(), 4u);
        EXPECT_EQ(Hex(received.origins[0].hash.data), "110000000000000000000000000000CD");
    }

    // A cleared list counts again from nothing, and so does a new search to both servers.
    engine.ResultListCleared();
    EXPECT_EQ(engine.HiddenRowCount(), 0);
    {
        std::lock_guard lock(received.mutex);
        received.rows.clear();
        received.origins.clear();
        received.blocklists.clear();
    }
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == 4; }, 20s));
    ASSERT_TRUE(SendStatusMarkers({0, 1}));
    // Whichever server answers first, four rows fill the list and three blocked files come
    // before it is full.
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(engine.HiddenRowCount(), 3);
    for (const std::string& name : names()) {
        EXPECT_EQ(name.find("railer"), std::string::npos) << name;
        EXPECT_NE(name, "film x.avi");
    }

    // Without a blocklist, set while the engine runs, every file is a row again.
    engine.SetBlocklist(nullptr);
    engine.ResultListCleared();
    {
        std::lock_guard lock(received.mutex);
        received.rows.clear();
        received.origins.clear();
        received.blocklists.clear();
    }
    ASSERT_TRUE(engine.PostSearchRequest(0, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 5; }, 20s));
    EXPECT_EQ(names(), (std::vector<std::string>{"film x.avi", "film one.avi", "film Trailer.avi",
                                                 "film two.avi"}));
    EXPECT_EQ(engine.HiddenRowCount(), 0);
    EXPECT_EQ(blocklists(), std::set<const Blocklist*>{nullptr});

    // A new list set while it runs hides what it names from the next answer on.
    std::vector<BlocklistProblem> none;
    const auto newer = std::make_shared<Blocklist>(ParseBlocklist("name:one\n", none));
    engine.SetBlocklist(newer);
    engine.ResultListCleared();
    {
        std::lock_guard lock(received.mutex);
        received.rows.clear();
        received.origins.clear();
        received.blocklists.clear();
    }
    ASSERT_TRUE(engine.PostSearchRequest(0, request));
    ASSERT_TRUE(WaitFor([&] { return answers == 6; }, 20s));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"film x.avi", "film Trailer.avi", "film two.avi"}));
    EXPECT_EQ(engine.HiddenRowCount(), 1);
    EXPECT_EQ(blocklists(), std::set<const Blocklist*>{newer.get()});
}

TEST_F(SearchEngineTest, ARefusedKeywordIsSentNowhere) {
    StartServers();
    ASSERT_TRUE(WaitConnected());
    for (auto& s : servers)
        ASSERT_TRUE(s->wait_for_logins(1));

    const SearchSendResult refused = engine.SendEd2kSearch(u"film AND");
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.errorName, "operator_incorrect_place");
    EXPECT_EQ(refused.errorMessage, "operator incorrect place");

    // A keyword that is sent afterwards is the first search every server sees.
    ASSERT_TRUE(engine.SendEd2kSearch(u"\"film\"").sent);
    for (auto& s : servers) {
        ASSERT_TRUE(s->wait_for_searches(1));
        EXPECT_EQ(s->searches().size(), 1u);
    }
}

TEST_F(SearchEngineTest, AFilteredRequestGoesToTheOneSlotItIsPostedTo) {
    StartServers();
    for (auto& s : servers)
        ASSERT_TRUE(s->wait_for_logins(1));

    SearchFilters filters;
    filters.minSize = 1000;
    filters.fileType = "Iso";  // asked for as a program
    ed2k::search_request request;
    ASSERT_TRUE(BuildKeywordSearch("film", filters, request).sent);
    EXPECT_TRUE(engine.PostSearchRequest(3, request));
    EXPECT_FALSE(engine.PostSearchRequest(SERVER_COUNT, request));
    EXPECT_FALSE(engine.PostSearchRequest(-1, request));

    ASSERT_TRUE(servers[3]->wait_for_searches(1));
    EXPECT_EQ(servers[3]->searches()[0].text, "AND([0x03=\"Pro\"],AND([0x02>1000],\"film\"))");
    // A search sent to every server afterwards is the first that any other server sees: a
    // session sends in the order it was asked.
    ASSERT_TRUE(engine.SendEd2kSearch(u"marker").sent);
    for (int i = 0; i < SERVER_COUNT; ++i) {
        const std::size_t expected = i == 3 ? 2 : 1;
        ASSERT_TRUE(servers[i]->wait_for_searches(expected)) << "server " << i;
        const std::vector<search_record> seen = servers[i]->searches();
        EXPECT_EQ(seen.size(), expected) << "server " << i;
        EXPECT_EQ(seen.back().text, "\"marker\"") << "server " << i;
    }

    // A refused keyword leaves no request behind.
    const SearchSendResult refused = BuildKeywordSearch("(film", filters, request);
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.errorName, "incorrect_brackets_count");
    EXPECT_TRUE(request.empty());
}

TEST_F(SearchEngineTest, TellsWhenNoServerCanBeReached) {
    // Three servers on closed ports.
    const closed_port ports[3];
    SearchEngineConfig closed;
    closed.servers = {};
    for (int i = 0; i < 3; ++i)
        closed.servers[i] = MakeServerEntry("closed", "127.0.0.1", ports[i].port());
    EXPECT_FALSE(engine.NoServerReachable()) << "before any worker has tried";
    Start(closed);
    EXPECT_TRUE(WaitFor([&] { return engine.NoServerReachable(); }, 15s));
    EXPECT_EQ(engine.ServerState(), SERVER_STATE_CONNECTING);
    engine.StopSearchWorkers();
    EXPECT_FALSE(engine.NoServerReachable()) << "a stopped engine forgets the failures";

    // The same closed ports beside one server that logs in: it is reachable.
    fake_ed2k_server alive;
    SearchEngineConfig mixed = closed;
    mixed.servers[3] = MakeServerEntry("alive", "127.0.0.1", alive.port());
    Start(mixed);
    ASSERT_TRUE(WaitConnected());
    EXPECT_FALSE(engine.NoServerReachable());

    // It drops the connection: now every server has failed and none is logged in.
    ASSERT_TRUE(alive.misbehave(misbehaviour::close));
    EXPECT_TRUE(WaitFor([&] { return engine.NoServerReachable(); }, 15s));
    engine.StopSearchWorkers();
}

// ---- Slots that move on along the server list ----

ServerListEntry LoopbackEntry(const std::string& name, std::uint16_t port) {
    ServerListEntry e;
    e.name = name;
    e.ip = {127, 0, 0, 1};
    e.port = port;
    return e;
}

std::string Loopback(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Twelve dead servers first in the list, then five live ones: each slot leaves its dead server
// after three failures in a row, the first five to leave find the live servers, and the other
// seven go on moving among the dead ones. A search reaches the five live servers whether it was
// posted while the slots were still dead (the session keeps it across the move) or after the
// live servers had logged in.
TEST_F(SearchEngineTest, DeadSlotsMoveOnToLiveServersAndTheSearchFollows) {
    constexpr int kLive = 5;
    const struct {
        const char* what;
        bool readAlertsAtOnce;
        bool searchBeforeMoves;
    } cases[] = {
        {"alerts read as they come, the search posted while every slot is dead", true, true},
        {"alerts read every few seconds, the search posted after the logins", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const closed_port dead[SERVER_COUNT];
        std::vector<std::unique_ptr<fake_ed2k_server>> live;
        SearchEngineConfig config;
        for (int i = 0; i < SERVER_COUNT; ++i)
            config.serverList.push_back(LoopbackEntry("dead " + std::to_string(i), dead[i].port()));
        for (int i = 0; i < kLive; ++i) {
            live.push_back(std::make_unique<fake_ed2k_server>());
            live[i]->add_file(catalogue_file::make(Hash(0xA0, static_cast<std::uint8_t>(i)),
                                                   "film from live " + std::to_string(i) + ".avi",
                                                   1000 + i));
            // The last one has no name: it goes by its address.
            config.serverList.push_back(
                LoopbackEntry(i == kLive - 1 ? "" : "live " + std::to_string(i), live[i]->port()));
        }
        config.reconnectSeconds = 1;
        config.readAlertsAtOnce = c.readAlertsAtOnce;
        std::atomic<bool> searchPosted{false};
        std::atomic<bool> movedBeforeSearch{false};
        onEvent = [&](int, ServerEvent event) {
            if (event == ServerEvent::SlotMoved && !searchPosted)
                movedBeforeSearch = true;
        };
        const auto before = static_cast<std::uint32_t>(std::time(nullptr));
        Start(config);
        const std::shared_ptr<KnownServers> known = SearchEngineTestAccess::Known(engine);
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(known->Size(), 17u);

        if (c.searchBeforeMoves) {
            // Every slot has a session once it has failed.
            ASSERT_TRUE(WaitFor(
                [&] {
                    for (int slot = 0; slot < SERVER_COUNT; ++slot) {
                        if (CountEvents(slot, ServerEvent::Disconnected) == 0)
                            return false;
                    }
                    return true;
                },
                20s));
            ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
            searchPosted = true;
            EXPECT_FALSE(movedBeforeSearch) << "a slot moved before the search was posted";
        }
        ASSERT_TRUE(WaitFor([&] { return CountEvents(-1, ServerEvent::LoggedIn) == kLive; }, 30s))
            << CountEvents(-1, ServerEvent::SlotMoved) << " moves";
        if (!c.searchBeforeMoves) {
            ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
            searchPosted = true;
        }

        // Each live server is held by a slot of its own, which said where it moved.
        std::vector<int> liveSlots;
        const std::vector<EventRecord> events = Events();
        for (int i = 0; i < kLive; ++i) {
            SCOPED_TRACE("live " + std::to_string(i));
            const int slot = known->SlotOf(SERVER_COUNT + i);
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, SERVER_COUNT);
            EXPECT_EQ(std::count(liveSlots.begin(), liveSlots.end(), slot), 0);
            liveSlots.push_back(slot);
            const std::string said = i == kLive - 1 ? Loopback(live[i]->port())
                                                    : "live " + std::to_string(i) + " (" +
                                                          Loopback(live[i]->port()) + ")";
            EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                    [&](const EventRecord& e) {
                                        return e.slot == slot &&
                                               e.event == ServerEvent::SlotMoved &&
                                               e.detail == said;
                                    }),
                      1);
            // It left its dead server after exactly three failures: the failures of that slot
            // before its move to the live one number three for each move it made.
            int failures = 0, moves = 0;
            for (const EventRecord& e : events) {
                if (e.slot != slot)
                    continue;
                if (e.event == ServerEvent::Disconnected)
                    ++failures;
                if (e.event == ServerEvent::SlotMoved) {
                    ++moves;
                    if (e.detail == said)
                        break;
                }
            }
            EXPECT_EQ(failures, 3 * moves);
            // The search reached it, and only once.
            ASSERT_TRUE(live[i]->wait_for_searches(1, 20s));
            EXPECT_EQ(live[i]->searches()[0].text, "\"film\"");
            EXPECT_GE(known->Entry(SERVER_COUNT + i).lastAnswer, before);
        }
        EXPECT_FALSE(engine.NoServerReachable());

        // The other seven keep retrying and moving among the dead servers: three more failures
        // each, and one more move.
        std::vector<int> deadSlots;
        std::array<int, SERVER_COUNT> failuresSoFar{}, movesSoFar{};
        for (int slot = 0; slot < SERVER_COUNT; ++slot) {
            if (std::count(liveSlots.begin(), liveSlots.end(), slot) > 0)
                continue;
            deadSlots.push_back(slot);
            failuresSoFar[slot] = CountEvents(slot, ServerEvent::Disconnected);
            movesSoFar[slot] = CountEvents(slot, ServerEvent::SlotMoved);
        }
        ASSERT_EQ(deadSlots.size(), 7u);
        EXPECT_TRUE(WaitFor(
            [&] {
                for (int slot : deadSlots) {
                    if (CountEvents(slot, ServerEvent::Disconnected) < failuresSoFar[slot] + 3 ||
                        CountEvents(slot, ServerEvent::SlotMoved) < movesSoFar[slot] + 1)
                        return false;
                }
                return true;
            },
            30s));
        for (int slot : deadSlots) {
            const std::optional<std::size_t> held = known->HeldBy(slot);
            ASSERT_TRUE(held);
            EXPECT_LT(*held, static_cast<std::size_t>(SERVER_COUNT)) << "slot " << slot;
        }

        // The rows of the five answers, each from its server: a status sent after the answer is
        // the marker behind everything each server sent.
        ASSERT_TRUE(
            WaitFor([&] { return received.size() >= static_cast<std::size_t>(kLive); }, 20s));
        const std::size_t statusBefore = StatusSlots().size();
        const bytes status = {1, 0, 0, 0, 2, 0, 0, 0};
        for (const auto& server : live)
            ASSERT_TRUE(server->send_packet(kProtoEdonkey, op::server_status, status));
        ASSERT_TRUE(WaitFor([&] { return StatusSlots().size() >= statusBefore + kLive; }, 20s));
        for (int i = 0; i < kLive; ++i) {
            // Still one connection each: no moving slot ever took a live server held by another.
            EXPECT_EQ(live[i]->connection_count(), 1u) << "live " << i;
            EXPECT_EQ(live[i]->searches().size(), 1u) << "live " << i;
        }
        {
            std::lock_guard lock(received.mutex);
            ASSERT_EQ(received.rows.size(), static_cast<std::size_t>(kLive));
            std::vector<std::string> got, expected;
            for (std::size_t r = 0; r < received.rows.size(); ++r) {
                const ResultOrigin& origin = received.origins[r];
                got.push_back(std::string(received.rows[r].szFileName) + " from " + origin.server +
                              " in slot " + std::to_string(origin.slot));
            }
            for (int i = 0; i < kLive; ++i) {
                expected.push_back("film from live " + std::to_string(i) + ".avi from " +
                                   Loopback(live[i]->port()) + " in slot " +
                                   std::to_string(liveSlots[i]));
            }
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected);
            received.rows.clear();
            received.origins.clear();
        }
        for (int i = 0; i < SERVER_COUNT; ++i)
            EXPECT_EQ(known->Entry(i).lastAnswer, 0u) << "dead " << i << " never answered";
        // Once on a live server a slot reports no failure: none of the dead server it left, read
        // after the move, counts against the live one.
        for (int slot : liveSlots) {
            bool onLive = false;
            int failuresAfter = 0;
            for (const EventRecord& e : Events()) {
                if (e.slot != slot)
                    continue;
                if (e.event == ServerEvent::SlotMoved)
                    onLive = e.detail.rfind("dead ", 0) != 0;
                else if (onLive && e.event == ServerEvent::Disconnected)
                    ++failuresAfter;
            }
            EXPECT_TRUE(onLive) << "slot " << slot;
            EXPECT_EQ(failuresAfter, 0) << "slot " << slot;
        }

        engine.StopSearchWorkers();
        onEvent = nullptr;
        ForgetEvents();
    }
}

// A server that logged in keeps its slot through lost connections: the session reconnects and
// the slot stays. Only connections that fail before a login count, a login starts the count
// again, and three failures in a row move the slot.
TEST_F(SearchEngineTest, AServerThatLoggedInKeepsItsSlotUntilThreeReconnectsFail) {
    std::vector<std::unique_ptr<fake_ed2k_server>> all;
    SearchEngineConfig config;
    for (int i = 0; i <= SERVER_COUNT; ++i) {
        server_options options;
        // The first server closes the first two connections at the login.
        if (i == 0)
            options.login.mode = login_mode::close;
        all.push_back(std::make_unique<fake_ed2k_server>(options));
        config.serverList.push_back(LoopbackEntry(
            i == SERVER_COUNT ? "spare" : "server " + std::to_string(i), all[i]->port()));
    }
    fake_ed2k_server& first = *all[0];
    fake_ed2k_server& spare = *all[SERVER_COUNT];
    config.reconnectSeconds = 1;
    config.readAlertsAtOnce = true;
    // Its second failure is read at once, a second before the session reconnects: from then on
    // the server lets it log in.
    onEvent = [&](int slot, ServerEvent event) {
        if (slot == 0 && event == ServerEvent::Disconnected &&
            CountEvents(0, ServerEvent::Disconnected) == 1)
            first.update_options([](server_options& o) { o.login.mode = login_mode::answer; });
    };
    Start(config);
    const std::shared_ptr<KnownServers> known = SearchEngineTestAccess::Known(engine);
    ASSERT_TRUE(
        WaitFor([&] { return CountEvents(-1, ServerEvent::LoggedIn) == SERVER_COUNT; }, 20s));
    EXPECT_EQ(CountEvents(0, ServerEvent::Disconnected), 2);

    // Three lost connections, each followed by a login on the same server.
    for (int lost = 1; lost <= 3; ++lost) {
        SCOPED_TRACE("lost connection " + std::to_string(lost));
        ASSERT_TRUE(first.misbehave(misbehaviour::close));
        ASSERT_TRUE(
            WaitFor([&] { return CountEvents(0, ServerEvent::LoggedIn) == lost + 1; }, 20s));
        EXPECT_EQ(CountEvents(0, ServerEvent::Disconnected), 2 + lost);
    }
    EXPECT_EQ(CountEvents(-1, ServerEvent::SlotMoved), 0);
    EXPECT_EQ(known->HeldBy(0), std::optional<std::size_t>(0));
    EXPECT_EQ(first.logins().size(), 6u);
    EXPECT_EQ(spare.connection_count(), 0u);

    // Now it closes every connection as soon as the login arrives: one more lost connection,
    // then failing reconnects, and the third of those moves the slot to the spare server.
    first.update_options([](server_options& o) { o.login.mode = login_mode::close; });
    ASSERT_TRUE(first.misbehave(misbehaviour::close));
    ASSERT_TRUE(WaitFor([&] { return CountEvents(0, ServerEvent::SlotMoved) == 1; }, 30s));
    int failuresBeforeMove = 0;
    for (const EventRecord& e : Events()) {
        if (e.slot != 0)
            continue;
        if (e.event == ServerEvent::SlotMoved) {
            EXPECT_EQ(e.detail, "spare (" + Loopback(spare.port()) + ")");
            break;
        }
        failuresBeforeMove += e.event == ServerEvent::Disconnected;
    }
    // Two failures before the first login, three lost connections, the fourth, and three failed
    // reconnects.
    EXPECT_EQ(failuresBeforeMove, 9);
    ASSERT_TRUE(spare.wait_for_logins(1, 20s));
    ASSERT_TRUE(WaitFor([&] { return CountEvents(0, ServerEvent::LoggedIn) == 5; }, 20s));
    EXPECT_EQ(known->HeldBy(0), std::optional<std::size_t>(SERVER_COUNT));
    EXPECT_EQ(known->SlotOf(0), -1);
    EXPECT_EQ(CountEvents(-1, ServerEvent::SlotMoved), 1) << "no other slot moved";
    EXPECT_FALSE(engine.NoServerReachable());
}

// Alerts a slot's session queues about a server the slot does not hold (as they can be read
// after a move, when the session is already on the next server) count for nothing: neither the
// connection the engine's own reconnect ends nor the failures of the other server make the slot
// fail or move.
TEST_F(SearchEngineTest, AlertsOfAServerTheSlotDoesNotHoldCountForNothing) {
    std::vector<std::unique_ptr<fake_ed2k_server>> all;
    SearchEngineConfig config;
    for (int i = 0; i <= SERVER_COUNT; ++i) {
        all.push_back(std::make_unique<fake_ed2k_server>());
        config.serverList.push_back(LoopbackEntry("server " + std::to_string(i), all[i]->port()));
    }
    server_options closing;
    closing.login.mode = login_mode::close;
    fake_ed2k_server other(closing);
    config.reconnectSeconds = 1;
    config.readAlertsAtOnce = true;
    Start(config);
    ASSERT_TRUE(
        WaitFor([&] { return CountEvents(-1, ServerEvent::LoggedIn) == SERVER_COUNT; }, 20s));

    // Slot 0's session leaves its server for one the slot does not hold, which fails four times:
    // one more than a move takes.
    ed2k::session* session = SearchEngineTestAccess::Session(engine, 0);
    ASSERT_NE(session, nullptr);
    session->server_connect(
        ed2k::server_connection_parameters("other", "127.0.0.1", other.port(), 60, 60, 1, 60, 60));
    ASSERT_TRUE(other.wait_for_logins(4, 20s));
    // Back to its own server: its login, read after everything the other server caused, is the
    // marker that all of that has been read.
    session->server_connect(ed2k::server_connection_parameters("server 0", "127.0.0.1",
                                                               all[0]->port(), 60, 60, 1, 60, 60));
    ASSERT_TRUE(WaitFor([&] { return CountEvents(0, ServerEvent::LoggedIn) == 2; }, 20s));
    EXPECT_EQ(CountEvents(0, ServerEvent::Disconnected), 0);
    EXPECT_EQ(CountEvents(-1, ServerEvent::SlotMoved), 0);
    const std::shared_ptr<KnownServers> known = SearchEngineTestAccess::Known(engine);
    EXPECT_EQ(known->HeldBy(0), std::optional<std::size_t>(0));
    EXPECT_EQ(all[SERVER_COUNT]->connection_count(), 0u) << "the spare server was never tried";
    EXPECT_EQ(all[0]->logins().size(), 2u);
}

// Without a server beyond the twelve a slot has nowhere to go: it keeps retrying its own server.
// With a thirteenth, moves begin, and a slot that moved counts as failed until it logs in.
TEST_F(SearchEngineTest, TwelveServersNeverMoveAndAMovedSlotStillCountsAsFailed) {
    const struct {
        const char* what;
        int listed;  // servers in the list; 0: the twelve of `servers` and no list
        bool moves;
    } cases[] = {
        {"a list of exactly twelve", SERVER_COUNT, false},
        {"the table of twelve", 0, false},
        {"a list of thirteen", SERVER_COUNT + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const closed_port dead[SERVER_COUNT + 1];
        SearchEngineConfig config;
        if (c.listed == 0) {
            for (int i = 0; i < SERVER_COUNT; ++i)
                config.servers[i] = MakeServerEntry("dead", "127.0.0.1", dead[i].port());
        }
        for (int i = 0; i < c.listed; ++i)
            config.serverList.push_back(LoopbackEntry("dead " + std::to_string(i), dead[i].port()));
        config.reconnectSeconds = 1;
        config.readAlertsAtOnce = true;
        // Checked at each move, on the reader's thread, before the slot can fail again.
        std::atomic<int> movesChecked{0};
        std::atomic<int> movesReachable{0};
        onEvent = [&](int, ServerEvent event) {
            if (event != ServerEvent::SlotMoved)
                return;
            for (int slot = 0; slot < SERVER_COUNT; ++slot) {
                if (CountEvents(slot, ServerEvent::Disconnected) == 0)
                    return;  // not every slot has failed yet
            }
            ++movesChecked;
            movesReachable += engine.NoServerReachable() ? 0 : 1;
        };
        Start(config);
        // Four failures for every slot: past the third, where a move would come.
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int slot = 0; slot < SERVER_COUNT; ++slot) {
                    if (CountEvents(slot, ServerEvent::Disconnected) < 4)
                        return false;
                }
                return !c.moves || movesChecked > 0;
            },
            30s));
        EXPECT_TRUE(engine.NoServerReachable());
        const std::shared_ptr<KnownServers> known = SearchEngineTestAccess::Known(engine);
        if (c.moves) {
            EXPECT_GT(CountEvents(-1, ServerEvent::SlotMoved), 0);
            EXPECT_EQ(movesReachable, 0) << "a slot that moved counted as reachable";
        } else {
            EXPECT_EQ(CountEvents(-1, ServerEvent::SlotMoved), 0);
            for (int slot = 0; slot < SERVER_COUNT; ++slot)
                EXPECT_EQ(known->HeldBy(slot), std::optional<std::size_t>(slot)) << slot;
        }
        engine.StopSearchWorkers();
        onEvent = nullptr;
        ForgetEvents();
    }
}

// MD4("matrix"): the Kad key of the keyword "matrix".
constexpr hash16 kMatrixKey{0xb1, 0xe6, 0x83, 0x2c, 0x7b, 0x5a, 0x13, 0x26,
                            0xcb, 0x61, 0x26, 0x8d, 0x4f, 0x6a, 0x99, 0x44};

// The first server in slot 0, and Kad through the first node of `kad`.
SearchEngineConfig ServerAndKad(const fake_ed2k_server& server, const FakeKadNetwork& kad) {
    SearchEngineConfig config;
    config.servers = {};
    config.servers[0] = MakeServerEntry("fake", "127.0.0.1", server.port());
    config.kad.enabled = true;
    config.kad.contacts = {KadContactOf(kad, 0)};
    config.kad.listenAddress = "127.0.0.1";
    return config;
}

// An event handler that sets `finished` when Kad's search is over.
std::function<void(int, ServerEvent)> SetWhenKadFinishes(std::atomic<bool>& finished) {
    return [&finished](int slot, ServerEvent event) {
        if (slot == KAD_SLOT && event == ServerEvent::KadFinished)
            finished = true;
    };
}

// One search goes to the server and to Kad; Kad's rows join the server's with the same texts,
// each saying where it came from.
TEST_F(SearchEngineTest, KadRowsJoinTheServersRowsUnderTheSameRules) {
    servers.push_back(std::make_unique<fake_ed2k_server>());
    servers[0]->add_file(catalogue_file::make(Hash(1, 0), "matrix server.avi", 734003200));
    hash16 nodeId = kMatrixKey;
    nodeId[15] ^= 1;  // in the key's neighbourhood
    FakeKadNetwork kad({nodeId});
    KadFile file = KadFile::Make(Hash(2, 0), "matrix kad.avi", 21474836480ull);
    file.sources = 17;
    kad.Store(0, kMatrixKey, file);

    const SearchEngineConfig config = ServerAndKad(*servers[0], kad);
    std::atomic<bool> kadFinished{false};
    onEvent = SetWhenKadFinishes(kadFinished);
    Start(config);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(engine.SendEd2kSearch(u"matrix").sent);
    ASSERT_TRUE(WaitFor([&] { return kadFinished.load() && received.size() == 2; }, 30s))
        << received.size() << " rows";
    EXPECT_EQ(engine.KadLiveContacts(), 1);

    std::lock_guard lock(received.mutex);
    for (std::size_t i = 0; i < received.rows.size(); ++i) {
        const _ResultRow_Info& row = received.rows[i];
        const ResultOrigin& origin = received.origins[i];
        if (origin.network == ResultNetwork::Kad) {
            EXPECT_STREQ(row.szFileName, "matrix kad.avi");
            EXPECT_STREQ(row.szSizeText, "20.00 GB");
            EXPECT_EQ(row.nSources, 17);
            EXPECT_STREQ(
                row.szLink,
                "ed2k://|file|matrix kad.avi|21474836480|020000000000000000000000000000CD|/");
            EXPECT_EQ(origin.slot, KAD_SLOT);
            EXPECT_EQ(origin.server, "127.0.0.1:" + std::to_string(kad.Port(0)));
        } else {
            EXPECT_STREQ(row.szFileName, "matrix server.avi");
            EXPECT_EQ(origin.slot, 0);
        }
    }
    EXPECT_EQ(std::count_if(received.origins.begin(), received.origins.end(),
                            [](const ResultOrigin& o) { return o.network == ResultNetwork::Kad; }),
              1);
}

// Any node may answer a search with anything: a spamming node beside an honest one gets none of
// its files listed that lack a word of the keyword or state no plausible size, while what
// matches (in any case of its letters) is listed from both.
TEST_F(SearchEngineTest, KadResultsThatCannotMatchTheKeywordAreLeftOut) {
    servers.push_back(std::make_unique<fake_ed2k_server>());
    hash16 honestId = kMatrixKey;
    honestId[15] ^= 1;
    hash16 spammerId = kMatrixKey;
    spammerId[15] ^= 2;
    FakeKadNetwork kad({honestId, spammerId});
    kad.Store(0, kMatrixKey, KadFile::Make(Hash(4, 0), "matrix honest.avi", 734003200));
    const struct {
        const char* name;
        std::uint64_t size;
        bool listed;
    } spam[] = {
        {"free movie.avi", 734003200, false},
        {"", 734003200, false},
        {"matrix empty.avi", 0, false},
        {"matrix too large.avi", (std::uint64_t{1} << 38) + 1, false},
        {"The MATRIX.avi", 1, true},
        {"matrix largest.avi", std::uint64_t{1} << 38, true},
    };
    std::uint8_t n = 10;
    for (const auto& file : spam)
        kad.Store(1, kMatrixKey, KadFile::Make(Hash(n++, 0), file.name, file.size));

    SearchEngineConfig config = ServerAndKad(*servers[0], kad);
    config.kad.contacts.push_back(KadContactOf(kad, 1));
    std::atomic<bool> kadFinished{false};
    onEvent = SetWhenKadFinishes(kadFinished);
    Start(config);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(engine.SendEd2kSearch(u"matrix").sent);
    ASSERT_TRUE(WaitFor([&] { return kadFinished.load(); }, 30s));
    ASSERT_TRUE(SendStatusMarkers({0}));

    std::set<std::string> names;
    {
        std::lock_guard lock(received.mutex);
        for (const _ResultRow_Info& row : received.rows)
            names.insert(row.szFileName);
    }
    std::set<std::string> expected = {"matrix honest.avi"};
    for (const auto& file : spam) {
        if (file.listed)
            expected.insert(file.name);
    }
    EXPECT_EQ(names, expected);
}

// Merged, a Kad node's report of a file the server has too adds the node's sources to the row.
TEST_F(SearchEngineTest, AKadNodeAddsItsSourcesToAMergedRow) {
    servers.push_back(std::make_unique<fake_ed2k_server>());
    catalogue_file onServer = catalogue_file::make(Hash(3, 0), "matrix both.avi", 734003200);
    onServer.sources = 3;
    servers[0]->add_file(onServer);
    hash16 nodeId = kMatrixKey;
    nodeId[15] ^= 1;
    FakeKadNetwork kad({nodeId});
    KadFile file = KadFile::Make(Hash(3, 0), "matrix both.avi", 734003200);
    file.sources = 17;
    kad.Store(0, kMatrixKey, file);

    const SearchEngineConfig config = ServerAndKad(*servers[0], kad);
    std::atomic<bool> kadFinished{false};
    onEvent = SetWhenKadFinishes(kadFinished);
    MergedAnswers got;
    sink = [&](ResultRows&& answer) { got.Take(std::move(answer)); };
    Start(config);
    engine.SetMergeDuplicates(true);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(engine.SendEd2kSearch(u"matrix").sent);
    ASSERT_TRUE(WaitFor([&] { return kadFinished.load() && answers >= 2; }, 30s));
    ASSERT_TRUE(SendStatusMarkers({0}));
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.rows.size(), 1u);
    ASSERT_EQ(got.updates.size(), 1u);
    EXPECT_EQ(got.updates[0].sources, 20);
    // Whichever came first made the row with its own count.
    const bool kadFirst = got.origins[0].network == ResultNetwork::Kad;
    EXPECT_EQ(got.rows[0].nSources, kadFirst ? 17 : 3);
    EXPECT_EQ(got.origins[0].server, kadFirst ? "127.0.0.1:" + std::to_string(kad.Port(0))
                                              : "127.0.0.1:" + std::to_string(servers[0]->port()));
}

// Without any Kad node nothing of Kad starts, and a search asks nobody but the servers.
TEST_F(SearchEngineTest, WithoutKadNodesKadStaysOff) {
    hash16 nodeId = kMatrixKey;
    nodeId[15] ^= 1;
    FakeKadNetwork kad({nodeId});
    servers.push_back(std::make_unique<fake_ed2k_server>());
    servers[0]->add_file(catalogue_file::make(Hash(1, 0), "matrix server.avi", 1));
    SearchEngineConfig config;
    config.servers = {};
    config.servers[0] = MakeServerEntry("fake", "127.0.0.1", servers[0]->port());
    config.kad.enabled = true;  // enabled, but no node and no bootstrap node
    Start(config);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(engine.KadLiveContacts(), -1);
    EXPECT_FALSE(engine.StartKadSearch("matrix"));
    ASSERT_TRUE(engine.SendEd2kSearch(u"matrix").sent);
    ASSERT_TRUE(WaitFor([&] { return received.size() == 1; }, 20s));
    EXPECT_EQ(kad.Requests().size(), 0u);
}

TEST_F(SearchEngineTest, AnswersWhileASiteTabIsInFrontAreLost) {
    StartServers();
    for (auto& s : servers)
        s->add_file(catalogue_file::make(Hash(1, 0), "film.avi", 1));
    ASSERT_TRUE(WaitConnected());
    std::vector<int> every(SERVER_COUNT);
    for (int i = 0; i < SERVER_COUNT; ++i)
        every[i] = i;

    // With the list in front every server's answer becomes a row.
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return received.size() == SERVER_COUNT; }, 20s));
    ASSERT_TRUE(WaitFor([&] { return answers == SERVER_COUNT; }, 20s));

    // With a site tab in front the readers take the answers and drop them.
    engine.ResultListCleared();
    engine.SetCurrentEngine(2);
    ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
    ASSERT_TRUE(WaitFor([&] { return answers == 2 * SERVER_COUNT; }, 20s));
    ASSERT_TRUE(SendStatusMarkers(every));
    EXPECT_EQ(received.size(), static_cast<std::size_t>(SERVER_COUNT));

    // They are not kept for later: the list in front again gets none of them, even after every
    // reader has read behind another marker.
    engine.SetCurrentEngine(ENGINE_EMULE);
    ASSERT_TRUE(SendStatusMarkers(every));
    EXPECT_EQ(received.size(), static_cast<std::size_t>(SERVER_COUNT));
    for (auto& s : servers)
        EXPECT_EQ(s->searches().size(), 2u);
}

// The answer each server gives to the search "film": one row named after the server.
void AddFilmPerServer(std::vector<std::unique_ptr<fake_ed2k_server>>& servers) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
        servers[i]->add_file(catalogue_file::make(Hash(1, static_cast<std::uint8_t>(i)),
                                                  "film " + std::to_string(i), 1000));
    }
}

// A search-only client has nobody to chat with: a captcha from a peer on the listening port is
// read and dropped. Nothing is written, through a link of that name least of all.
TEST_F(SearchEngineTest, APeersCaptchaWritesNothing) {
    const TempFolder temp;
    const std::filesystem::path& folder = temp.path;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const auto target = folder / "precious.txt";
    std::ofstream(target) << "keep me";

    StartServers();
    AddFilmPerServer(servers);
    ASSERT_TRUE(WaitConnected());
    ed2k::session* session = SearchEngineTestAccess::Session(engine, 3);
    ASSERT_NE(session, nullptr);

    const bytes picture = {'B', 'M', 1, 2, 3, 4, 5};
    for (const bool link : {true, false}) {
        std::filesystem::remove(folder / "captcha.bmp");
        if (link)
            std::filesystem::create_symlink(target, folder / "captcha.bmp");
        auto peer = servers[3]->connect_peer(session->listen_port());
        ASSERT_TRUE(peer->wait_connected());
        peer->send_hello();
        ASSERT_TRUE(peer->wait_hello_answer());
        peer->send_captcha(picture);

        // The captcha goes out before the search reaches the server, so the same session
        // queues it before the answer, and the reader has had it once the answer's row is in.
        const std::size_t rowsBefore = received.size();
        ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard lock(received.mutex);
                for (std::size_t r = rowsBefore; r < received.origins.size(); ++r) {
                    if (received.origins[r].slot == 3)
                        return true;
                }
                return false;
            },
            20s));
        std::ifstream kept(target);
        const std::string text((std::istreambuf_iterator<char>(kept)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "keep me") << "link " << link;
        EXPECT_EQ(std::filesystem::is_symlink(folder / "captcha.bmp"), link);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / "captcha.bmp")),
                  link);
    }
    std::filesystem::current_path(before);
}

// Servers answer in the order they were asked. Answers to a search that come after the next
// search was sent, even together with the new answers, give no rows.
TEST_F(SearchEngineTest, AnswersToAnEarlierSearchGiveNoRows) {
    StartServers([](int, server_options& o) { o.search.delay = 2s; });
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto s = static_cast<std::uint8_t>(i);
        servers[i]->add_file(catalogue_file::make(Hash(1, s), "alpha " + std::to_string(i), 1));
        servers[i]->add_file(catalogue_file::make(Hash(2, s), "beta " + std::to_string(i), 2));
    }
    ASSERT_TRUE(WaitConnected());
    for (auto& s : servers)
        ASSERT_TRUE(s->wait_for_logins(1));
    ASSERT_TRUE(engine.SendEd2kSearch(u"alpha").sent);
    for (auto& s : servers)
        ASSERT_TRUE(s->wait_for_searches(1));
    for (auto& s : servers)
        s->update_options([](server_options& o) { o.search.delay = 0s; });
    ASSERT_TRUE(engine.SendEd2kSearch(u"beta").sent);

    // Each server's answer to "alpha" comes before its answer to "beta", and one slot's alerts
    // are read in order: once every server's beta row is in, any alpha row would be too.
    auto betaRows = [&] {
        std::lock_guard lock(received.mutex);
        return std::count_if(received.rows.begin(), received.rows.end(), [](const auto& r) {
            return std::string(r.szFileName).rfind("beta ", 0) == 0;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return betaRows() == SERVER_COUNT; }, 30s));
    std::lock_guard lock(received.mutex);
    for (const _ResultRow_Info& row : received.rows)
        EXPECT_EQ(std::string(row.szFileName).rfind("beta ", 0), 0u) << row.szFileName;
    EXPECT_EQ(received.rows.size(), static_cast<std::size_t>(SERVER_COUNT));
}

// An answer can be in the alert queue already, read by nobody yet, when the user searches
// again: the session took it for the search that was outstanding then, and the reader must still
// leave it out of the new list.
TEST_F(SearchEngineTest, AnAnswerQueuedBeforeTheNextSearchGivesNoRows) {
    servers.push_back(std::make_unique<fake_ed2k_server>());
    fake_ed2k_server& server = *servers.back();
    server.add_file(catalogue_file::make(Hash(1, 0), "alpha", 1));
    server.add_file(catalogue_file::make(Hash(2, 0), "beta", 2));

    // The reader is held inside the event of a server status, which the test asks for, until
    // the first answer has been queued behind it and the second search has gone out.
    ReaderGate gate;
    onEvent = [&](int, ServerEvent event) {
        if (event == ServerEvent::Status)
            gate.Hold();
    };
    SearchEngineConfig config;
    config.servers = {};
    config.servers[0] = MakeServerEntry("one", "127.0.0.1", server.port());
    Start(config);
    ASSERT_TRUE(WaitConnected());
    ed2k::session* session = SearchEngineTestAccess::Session(engine, 0);
    ASSERT_NE(session, nullptr);
    // The reader is done with the login, down to a marker status after it: the next status is
    // the one the gate holds.
    ASSERT_TRUE(SendStatusMarkers({0}));

    gate.Arm();
    const bytes status = {1, 0, 0, 0, 2, 0, 0, 0};  // users, files
    ASSERT_TRUE(server.send_packet(kProtoEdonkey, op::server_status, status));
    ASSERT_TRUE(gate.WaitHeld(20s));
    ASSERT_TRUE(engine.SendEd2kSearch(u"alpha").sent);
    const ed2k::alert* queued = session->wait_for_alert(20s);
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(ed2k::alert_cast<ed2k::shared_files_alert>(queued), nullptr)
        << queued->what() << ": " << queued->message();
    ASSERT_TRUE(engine.SendEd2kSearch(u"beta").sent);
    gate.Release();

    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(received.mutex);
            return std::any_of(received.rows.begin(), received.rows.end(),
                               [](const auto& r) { return std::string(r.szFileName) == "beta"; });
        },
        20s));
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.rows.size(), 1u) << received.rows[0].szFileName;
    EXPECT_STREQ(received.rows[0].szFileName, "beta");
}

TEST_F(SearchEngineTest, AServerMetInTheSettingsFolderReplacesTheTable) {
    servers.push_back(std::make_unique<fake_ed2k_server>());
    servers.push_back(std::make_unique<fake_ed2k_server>());
    const TempFolder temp;
    const std::filesystem::path& folder = temp.path;
    const auto path = (folder / "server.met").string();

    // 0x0E, two servers on 127.0.0.1, the first with a name.
    bytes met = {0x0E, 2, 0, 0, 0};
    auto add = [&](std::uint16_t port, const std::string& name) {
        met.insert(met.end(), {127, 0, 0, 1, static_cast<std::uint8_t>(port),
                               static_cast<std::uint8_t>(port >> 8)});
        if (name.empty()) {
            met.insert(met.end(), {0, 0, 0, 0});
            return;
        }
        met.insert(met.end(),
                   {1, 0, 0, 0, 0x02, 1, 0, 0x01, static_cast<std::uint8_t>(name.size()), 0});
        met.insert(met.end(), name.begin(), name.end());
    };
    add(servers[0]->port(), "Local one");
    add(servers[1]->port(), "");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(met.data()), met.size());

    const ServerTableType table = LoadServerTable(path);
    EXPECT_STREQ(table[0].name, "Local one");
    EXPECT_STREQ(table[0].host, "127.0.0.1");
    EXPECT_EQ(table[0].port, servers[0]->port());
    EXPECT_STREQ(table[1].name, "127.0.0.1");
    for (int i = 2; i < SERVER_COUNT; ++i)
        EXPECT_TRUE(table[i].empty()) << i;

    SearchEngineConfig config;
    config.servers = table;
    Start(config);
    EXPECT_TRUE(servers[0]->wait_for_logins(1));
    EXPECT_TRUE(servers[1]->wait_for_logins(1));
    int sessions = 0;
    for (int slot = 0; slot < SERVER_COUNT; ++slot)
        sessions += SearchEngineTestAccess::Session(engine, slot) != nullptr;
    EXPECT_EQ(sessions, 2);
}

TEST(ServerTable, AnythingButAWholeServerListMeansTheBuiltInTable) {
    const TempFolder temp;
    const std::filesystem::path& folder = temp.path;
    const auto path = (folder / "server.met").string();
    const std::vector<bytes> bad = {
        {},                                      // empty file
        {0x0F, 1, 0, 0, 0},                      // wrong header byte
        {0x0E, 1, 0, 0, 0, 127, 0, 0, 1, 0x35},  // cut inside an entry
        {0xE0, 0xFF, 0xFF, 0xFF, 0xFF},          // a count no file holds
        {0x0E, 0, 0, 0, 0},                      // a list without servers
        {0x0E, 1, 0, 0, 0, 127, 0, 0, 1, 0x35, 0x12, 1, 0, 0, 0, 0x0C, 1, 0, 1},  // bad tag type
    };
    for (const bytes& content : bad) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(content.data()), content.size());
        const ServerTableType table = LoadServerTable(path);
        EXPECT_STREQ(table[0].host, ServerTable[0].host);
        EXPECT_STREQ(table[11].host, ServerTable[11].host);
    }
    EXPECT_STREQ(LoadServerTable((folder / "missing.met").string())[0].host, "176.123.5.89");
    EXPECT_STREQ(LoadServerTable(folder.string())[0].host, "176.123.5.89");  // a folder
}

// Read as they come, the answers need no poll at all: with the poll a quarter of an hour away
// they still arrive. And the poll stays as a fallback: a session that no longer says it has
// alerts is still read on the poll's cadence.
TEST_F(SearchEngineTest, AnswersAreReadAsTheyComeAndThePollBacksThatUp) {
    const struct {
        const char* what;
        std::chrono::seconds poll;
        bool silenceSessions;  // the sessions stop saying when alerts wait, after the logins
    } cases[] = {
        {"the sessions say so, the poll 900 s away", 900s, false},
        {"the sessions say nothing, the poll every second", 1s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<fake_ed2k_server>> here;
        SearchEngineConfig config;
        for (int i = 0; i < SERVER_COUNT; ++i) {
            here.push_back(std::make_unique<fake_ed2k_server>());
            here[i]->add_file(catalogue_file::make(Hash(0x5A, static_cast<std::uint8_t>(i)),
                                                   "poll film " + std::to_string(i) + ".avi",
                                                   2000 + i));
            config.servers[i] =
                MakeServerEntry("poll " + std::to_string(i), "127.0.0.1", here[i]->port());
        }
        config.readAlertsAtOnce = true;
        config.alertPollPeriod = c.poll;
        Start(config);
        ASSERT_TRUE(
            WaitFor([&] { return CountEvents(-1, ServerEvent::LoggedIn) == SERVER_COUNT; }, 30s));
        if (c.silenceSessions) {
            for (int slot = 0; slot < SERVER_COUNT; ++slot) {
                ed2k::session* session = SearchEngineTestAccess::Session(engine, slot);
                ASSERT_NE(session, nullptr) << slot;
                session->set_alert_notify(nullptr);
            }
        }
        ASSERT_TRUE(engine.SendEd2kSearch(u"film").sent);
        EXPECT_TRUE(WaitFor([&] { return received.size() == 12u; }, 30s))
            << received.size() << " rows";
        engine.StopSearchWorkers();
        {
            std::lock_guard lock(received.mutex);
            std::vector<std::string> names;
            for (const _ResultRow_Info& row : received.rows)
                names.emplace_back(row.szFileName);
            std::sort(names.begin(), names.end());
            ASSERT_EQ(names.size(), 12u);
            EXPECT_EQ(names.front(), "poll film 0.avi");
            EXPECT_EQ(names.back(), "poll film 9.avi");
            received.rows.clear();
            received.origins.clear();
        }
        ForgetEvents();
    }
}

// A FIFO opened the ordinary way waits for a writer, and start-up would wait with it. If the
// loader is still waiting after a minute, the test opens the FIFO for writing and closes it, so
// the loader gets to the end of the file and the test fails instead of hanging.
TEST(ServerTable, AServerMetThatIsAFifoMeansTheBuiltInTableWithoutWaiting) {
    const TempFolder temp;
    const std::filesystem::path& folder = temp.path;
    const auto path = (folder / "server.met").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

    auto loaded = std::async(std::launch::async, [&] { return LoadServerTable(path); });
    const bool done = loaded.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!done) {
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    EXPECT_TRUE(done) << "the loader waited for a writer";
    EXPECT_STREQ(loaded.get()[0].host, ServerTable[0].host);
}

}  // namespace
