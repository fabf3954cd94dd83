// SPDX-License-Identifier: GPL-3.0-or-later
// The engine with a whole server list: the slots take the first servers over TCP, every other
// server is asked over UDP, their rows join the same list, and what the servers told is saved
// with the list. Real sessions and a real UDP client against fake servers on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "closed_port.hpp"
#include "ed2k/server_udp_client.hpp"
#include "fake_ed2k_server.hpp"
#include "fake_udp_server.hpp"
#include "reader_gate.hpp"
#include "search/search_engine.hpp"
#include "search/server_list.hpp"
#include "search_engine_access.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

hash16 Hash(std::uint8_t kind, std::uint8_t server) {
    hash16 h{};
    h[0] = kind;
    h[1] = server;
    h[15] = 0x5A;
    return h;
}

ServerListEntry LoopbackEntry(const std::string& name, std::uint16_t tcpPort,
                              std::uint32_t udpFlags = 0, std::uint32_t failures = 0) {
    ServerListEntry e;
    e.name = name;
    e.ip = {127, 0, 0, 1};
    e.port = tcpPort;
    e.udpFlags = udpFlags;
    e.failures = failures;
    return e;
}

struct TempFolder {
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillon-udp-engine-XXXXXX").string();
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

// The engine on a list, with what it hands out recorded.
class SearchEngineUdpTest : public ::testing::Test {
  protected:
    void Start(std::vector<ServerListEntry> list, const std::string& savePath = {}) {
        SearchEngineConfig config;
        config.serverList = std::move(list);
        config.serverListPath = savePath;
        config.baseListenPort = 0;
        config.udp.listenAddress = "127.0.0.1";
        config.udp.searchInterval = 20ms;
        config.udp.statusInterval = 20ms;
        config.udp.resultWait = 1500ms;
        config.readAlertsAtOnce = true;
        config.rowSink = [this](ResultRows&& answer) {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < answer.rows.size(); ++i) {
                names.push_back(answer.rows[i].szFileName);
                origins.push_back(answer.origins[i]);
                sources.push_back(answer.rows[i].nSources);
            }
            for (const SourceUpdate& update : answer.sourceUpdates)
                updates.push_back(update.sources);
            changed.notify_all();
        };
        config.eventSink = [this](int slot, ServerEvent event, const std::string& detail) {
            if (onEvent)
                onEvent(slot, event);
            std::lock_guard lock(mutex);
            if (slot == UDP_SLOT && event == ServerEvent::Status)
                ++udpStatuses;
            if (event == ServerEvent::LoggedIn)
                ++logins;
            // Every event wakes the waiting test, a status answer taken into the list too.
            if (slot == UDP_SLOT && event == ServerEvent::UdpFinished)
                udpFinished.push_back(detail);
            changed.notify_all();
        };
        engine.Configure(std::move(config));
        engine.StartSearchWorkers();
    }

    bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, ready);
    }

    void TearDown() override { engine.StopSearchWorkers(); }

    SearchEngine engine;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<ResultOrigin> origins;
    std::vector<std::int32_t> sources;  // of each row as handed out
    std::vector<std::int32_t> updates;  // the totals of the source updates, in order
    std::vector<std::string> udpFinished;
    int logins = 0;
    int udpStatuses = 0;  // status answers of servers asked over UDP
    // Called first for every event, on the thread that reads the alerts, outside `mutex`.
    std::function<void(int, ServerEvent)> onEvent;
};

// The first twelve servers of the list hold the slots (two of them live, ten refusing), five more
// are only in the list. One search reaches the seven live ones and their rows join one list,
// each row saying where it came from. The servers holding slots get no UDP search, though they
// are asked for their status like every other.
TEST_F(SearchEngineUdpTest, OneSearchReachesTheSlotsOverTcpAndTheRestOfTheListOverUdp) {
    std::vector<std::unique_ptr<fake_ed2k_server>> tcp;
    std::vector<UdpServerSetup> setups;
    for (std::uint8_t i = 0; i < 2; ++i) {
        tcp.push_back(std::make_unique<fake_ed2k_server>());
        tcp.back()->add_file(
            catalogue_file::make(Hash(1, i), "comet tcp " + std::to_string(i) + ".avi", 1000));
        // The UDP side of a slot's server, to see that it gets no UDP search.
        setups.push_back(UdpServerSetup{.tcp_port = tcp.back()->port()});
    }
    for (int i = 0; i < 5; ++i)
        setups.push_back(UdpServerSetup{});
    FakeUdpServerFarm udp(setups);
    // Forms as each server's flags allow: 0x98 for unknown flags, 0x92, 0x90.
    const std::uint32_t flags[] = {0, 0, 0x0000, 0x0002, 0x0102, 0x0102, 0x0000};
    for (int i = 2; i < 7; ++i) {
        udp.SetFlags(i, flags[i]);
        udp.AddFile(i, catalogue_file::make(Hash(2, static_cast<std::uint8_t>(i)),
                                            "comet udp " + std::to_string(i) + ".mkv", 2000));
    }
    std::vector<ServerListEntry> list;
    std::vector<closed_port> refusing(10);
    for (int i = 0; i < 7; ++i) {
        list.push_back(LoopbackEntry("s" + std::to_string(i), udp.TcpPort(i), flags[i]));
        if (i == 1)
            for (auto& p : refusing)
                list.push_back(LoopbackEntry("refusing", p.port()));
    }
    Start(list);
    ASSERT_TRUE(WaitFor([&] { return logins == 2; }));

    ASSERT_TRUE(engine.SendEd2kSearch(u"comet").sent);
    ASSERT_TRUE(WaitFor([&] { return names.size() == 7 && !udpFinished.empty(); }))
        << names.size() << " rows";
    std::set<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, (std::set<std::string>{"comet tcp 0.avi", "comet tcp 1.avi", "comet udp 2.mkv",
                                          "comet udp 3.mkv", "comet udp 4.mkv", "comet udp 5.mkv",
                                          "comet udp 6.mkv"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool overUdp = names[i].find("udp") != std::string::npos;
        EXPECT_EQ(origins[i].slot == UDP_SLOT, overUdp) << names[i];
        EXPECT_EQ(origins[i].network, ResultNetwork::Ed2k) << names[i];
    }
    EXPECT_EQ(udpFinished.back(), "5 servers asked, 5 results, 5 packets sent");

    const std::vector<UdpForm> expected = {
        UdpForm::other,     UdpForm::other,     UdpForm::search_98, UdpForm::search_92,
        UdpForm::search_90, UdpForm::search_90, UdpForm::search_98};
    for (int i = 0; i < 7; ++i) {
        std::vector<UdpForm> searches;
        for (const UdpReceived& r : udp.Records(i))
            if (r.is_search())
                searches.push_back(r.form);
        if (i < 2) {
            EXPECT_TRUE(searches.empty()) << "slot server " << i << " was searched over UDP";
        } else {
            EXPECT_EQ(searches, std::vector<UdpForm>{expected[static_cast<std::size_t>(i)]})
                << "server " << i;
        }
        for (const UdpReceived& r : udp.Records(i))
            EXPECT_TRUE(r.taken()) << "server " << i << " refused: " << r.why;
    }
    for (auto& server : tcp)
        EXPECT_EQ(server->searches().size(), 1u);
}

// Merged, a file two slots' servers and three servers asked over UDP all hold is one row, and
// each server over UDP adds its sources like a slot's server: 3 + 4 + 5 + 6 + 7.
TEST_F(SearchEngineUdpTest, ServersAskedOverUdpAddTheirSourcesToAMergedRow) {
    std::vector<std::unique_ptr<fake_ed2k_server>> tcp;
    std::vector<UdpServerSetup> setups;
    auto file = [](std::uint32_t sources) {
        catalogue_file f = catalogue_file::make(Hash(9, 9), "comet merged.avi", 1000);
        f.sources = sources;
        return f;
    };
    for (std::uint32_t i = 0; i < 2; ++i) {
        tcp.push_back(std::make_unique<fake_ed2k_server>());
        tcp.back()->add_file(file(3 + i));
        setups.push_back(UdpServerSetup{.tcp_port = tcp.back()->port()});
    }
    for (int i = 0; i < 3; ++i)
        setups.push_back(UdpServerSetup{});
    FakeUdpServerFarm udp(setups);
    for (int i = 2; i < 5; ++i)
        udp.AddFile(i, file(static_cast<std::uint32_t>(3 + i)));
    std::vector<ServerListEntry> list;
    std::vector<closed_port> refusing(10);
    for (int i = 0; i < 5; ++i) {
        list.push_back(LoopbackEntry("s" + std::to_string(i), udp.TcpPort(i)));
        if (i == 1)
            for (auto& p : refusing)
                list.push_back(LoopbackEntry("refusing", p.port()));
    }
    Start(list);
    engine.SetMergeDuplicates(true);
    ASSERT_TRUE(WaitFor([&] { return logins == 2; }));

    ASSERT_TRUE(engine.SendEd2kSearch(u"comet").sent);
    ASSERT_TRUE(WaitFor([&] { return updates.size() == 4 && !udpFinished.empty(); }))
        << updates.size() << " updates";
    EXPECT_EQ(udpFinished.back(), "3 servers asked, 3 results, 3 packets sent");
    std::lock_guard lock(mutex);
    ASSERT_EQ(names, std::vector<std::string>{"comet merged.avi"});
    EXPECT_EQ(updates.back(), 25);
    // Each update adds one server's sources to the sum before it.
    std::vector<std::int32_t> added = {sources[0]};
    for (std::size_t i = 0; i < updates.size(); ++i)
        added.push_back(updates[i] - (i == 0 ? sources[0] : updates[i - 1]));
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::int32_t>{3, 4, 5, 6, 7}));
}

// With every slot's server dead, a server that answers over UDP is enough to be "connected";
// and a list entry that stopped answering three runs ago is not searched, only asked for its
// status, which brings it back.
TEST_F(SearchEngineUdpTest, UdpAnswersCountAsReachableAndLongDeadServersAreOnlyPinged) {
    closed_port dead;
    ASSERT_NE(dead.port(), 0);
    FakeUdpServerFarm udp(3);
    udp.AddSharedFile(catalogue_file::make(Hash(3, 0), "nebula.avi", 3000));
    udp.SetFaults(2, UdpFaults{.dead = true});
    std::vector<ServerListEntry> list = {LoopbackEntry("dead tcp", dead.port())};
    list.push_back(LoopbackEntry("live", udp.TcpPort(0)));
    list.push_back(LoopbackEntry("long silent", udp.TcpPort(1), 0, 3));
    list.push_back(LoopbackEntry("silent", udp.TcpPort(2), 0, 3));
    // Twelve slots: pad the list so that the UDP servers hold none.
    std::vector<closed_port> more(11);
    std::vector<ServerListEntry> padded(list.begin(), list.begin() + 1);
    for (auto& p : more)
        padded.push_back(LoopbackEntry("dead tcp", p.port()));
    padded.insert(padded.end(), list.begin() + 1, list.end());
    Start(padded);

    ASSERT_TRUE(
        udp.WaitForCount([](const UdpReceived& r) { return r.form == UdpForm::status; }, 3));
    ASSERT_TRUE(WaitFor([&] { return engine.ServerState() == SERVER_STATE_CONNECTED; }));
    EXPECT_FALSE(engine.NoServerReachable());
    // The status answer of the server silent for three runs has been taken.
    ASSERT_TRUE(WaitFor([&] { return engine.ServerListSnapshot()[13].failures == 0; }));

    ASSERT_TRUE(engine.SendEd2kSearch(u"nebula").sent);
    ASSERT_TRUE(WaitFor([&] { return !udpFinished.empty(); }));
    // The server silent for three runs answered its status this run, so it is searched; the
    // one still silent is not.
    EXPECT_EQ(udp.Count([](const UdpReceived& r) { return r.server == 0 && r.is_search(); }), 1u);
    EXPECT_EQ(udp.Count([](const UdpReceived& r) { return r.server == 1 && r.is_search(); }), 1u);
    EXPECT_EQ(udp.Count([](const UdpReceived& r) { return r.server == 2 && r.is_search(); }), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"nebula.avi", "nebula.avi"}));
}

// What the servers told over UDP is saved with the list: counts and flags learnt, failures
// counted, and what another client wrote into the file kept.
TEST_F(SearchEngineUdpTest, TheListIsSavedWithWhatTheServersToldAndLosesNothing) {
    TempFolder folder;
    const std::string path = (folder.path / "server.met").string();
    FakeUdpServerFarm udp(2);
    udp.SetFigures(0, UdpStatusFigures{.users = 4321, .files = 98765});
    udp.SetFlags(0, 0x0102);
    udp.SetFaults(1, UdpFaults{.dead = true});
    std::vector<ServerListEntry> list;
    std::vector<closed_port> slots(12);
    for (auto& p : slots)
        list.push_back(LoopbackEntry("dead tcp", p.port()));
    list.push_back(LoopbackEntry("answers", udp.TcpPort(0)));
    list.push_back(LoopbackEntry("silent", udp.TcpPort(1), 0x0002, 1));
    list.back().description = "kept as it was";
    // A tag of a kind this program does not know: id 0x77, uint32 7.
    list.back().otherTags = {0x03, 0x01, 0x00, 0x77, 0x07, 0x00, 0x00, 0x00};
    list.back().otherTagCount = 1;
    Start(list, path);
    ASSERT_TRUE(
        udp.WaitForCount([](const UdpReceived& r) { return r.form == UdpForm::status; }, 2));
    ASSERT_TRUE(WaitFor([&] { return engine.ServerState() == SERVER_STATE_CONNECTED; }));
    engine.StopSearchWorkers();
    std::string error;
    ASSERT_TRUE(engine.SaveServerListNow(&error)) << error;

    const auto saved = LoadServerList(path, &error);
    ASSERT_TRUE(saved) << error;
    ASSERT_EQ(saved->size(), 14u);
    const ServerListEntry& answered = (*saved)[12];
    EXPECT_EQ(answered.users, 4321u);
    EXPECT_EQ(answered.files, 98765u);
    EXPECT_EQ(answered.udpFlags, 0x0102u);
    EXPECT_EQ(answered.failures, 0u);
    EXPECT_NE(answered.lastAnswer, 0u);
    const ServerListEntry& silent = (*saved)[13];
    EXPECT_EQ(silent.failures, 2u);
    EXPECT_EQ(silent.udpFlags, 0x0002u);
    EXPECT_EQ(silent.description, "kept as it was");
    EXPECT_EQ(silent.otherTags, list.back().otherTags);
    EXPECT_EQ(silent.lastAnswer, 0u);
}

// An answer over UDP can be queued already, read by nobody yet, when the user searches again: the
// client took it for the search that ran then, and the reader must still leave it out of the new
// list.
TEST_F(SearchEngineUdpTest, AnAnswerQueuedBeforeTheNextSearchGivesNoRows) {
    FakeUdpServerFarm udp(2);
    for (std::uint8_t i = 0; i < 2; ++i) {
        udp.AddFile(i, catalogue_file::make(Hash(1, i), "alpha " + std::to_string(i), 1000));
        udp.AddFile(i, catalogue_file::make(Hash(2, i), "beta " + std::to_string(i), 1000));
    }
    UdpFaults held;
    held.hold_answers = true;
    udp.SetFaults(1, held);
    // The slots hold twelve servers that refuse; the two fakes are asked over UDP only.
    std::vector<closed_port> slots(12);
    std::vector<ServerListEntry> list;
    for (auto& p : slots)
        list.push_back(LoopbackEntry("refusing", p.port()));
    for (int i = 0; i < 2; ++i)
        list.push_back(LoopbackEntry("s" + std::to_string(i), udp.TcpPort(i)));

    // The reader is held inside the event of the first answer until the second server's answer
    // to the same search has been queued behind it and the next search has gone out.
    ReaderGate gate;
    gate.Arm();
    onEvent = [&](int slot, ServerEvent event) {
        if (slot == UDP_SLOT && event == ServerEvent::Answered)
            gate.Hold();
    };

    Start(list);
    // Every status request has gone out (the fakes come last) and both fakes answered theirs:
    // nothing but search answers is queued from here on.
    ASSERT_TRUE(WaitFor([&] { return udpStatuses == 2; }));
    ASSERT_TRUE(engine.SendEd2kSearch(u"alpha").sent);
    ASSERT_TRUE(gate.WaitHeld(20s));
    ASSERT_TRUE(udp.WaitFor([](const std::vector<UdpReceived>& records) {
        return std::any_of(records.begin(), records.end(),
                           [](const UdpReceived& r) { return r.server == 1 && r.is_search(); });
    }));
    ed2k::server_udp_client* client = SearchEngineTestAccess::UdpClient(engine);
    ASSERT_NE(client, nullptr);
    const std::size_t queuedBefore = client->queued_alert_bytes();
    ASSERT_EQ(udp.ReleaseHeld(1), 1u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (client->queued_alert_bytes() == queuedBefore &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(client->queued_alert_bytes(), queuedBefore) << "the answer never came";

    ASSERT_TRUE(engine.SendEd2kSearch(u"beta").sent);
    gate.Release();
    // One thread reads the client's alerts in order: once the new search's row is in, the old
    // answer queued before it has been read.
    ASSERT_TRUE(
        WaitFor([&] { return std::find(names.begin(), names.end(), "beta 0") != names.end(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha 0", "beta 0"}));
}

}  // namespace
