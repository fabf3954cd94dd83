// SPDX-License-Identifier: GPL-3.0-or-later
// The server datagram client against a farm of fake UDP servers on loopback: a global search's
// pacing and reach, the request form each server's flags allow, status pings, and everything a
// hostile or confused server may send back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ed2k/server_udp_client.hpp"
#include "ed2k/tag.hpp"
#include "fake_udp_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillon::testing;
using ed2k::search_request;
using ed2k::search_request_entry;
using ed2k::server_udp_client;

// ---- helpers ------------------------------------------------------------------------------------

hash16 Hash(std::uint8_t first, std::uint8_t second = 0) {
    hash16 h{};
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint8_t>(first + i);
    h[15] = second;
    return h;
}

catalogue_file File(std::uint8_t id, std::string name, std::uint64_t size = 700'000'000) {
    return catalogue_file::make(Hash(id), std::move(name), size);
}

search_request Query(const std::string& query, std::uint64_t max_size = 0) {
    return ed2k::generateSearchRequest(0, max_size, 0, 0, "", "", "", 0, 0, query);
}

ed2k::server_udp_settings FastSettings() {
    ed2k::server_udp_settings s;
    s.listen_address = "127.0.0.1";
    s.search_interval = 20ms;
    s.status_interval = 20ms;
    s.result_wait = 1500ms;
    return s;
}

ed2k::server_udp_target Target(const FakeUdpServerFarm& farm, int server, std::uint32_t flags = 0,
                               bool ask_status = false) {
    return {{127, 0, 0, 1}, farm.TcpPort(server), flags, ask_status};
}

std::vector<ed2k::server_udp_target> Targets(const FakeUdpServerFarm& farm, std::uint32_t flags = 0,
                                             bool ask_status = false) {
    std::vector<ed2k::server_udp_target> out;
    for (int i = 0; i < farm.Size(); ++i)
        out.push_back(Target(farm, i, flags, ask_status));
    return out;
}

std::vector<std::size_t> Indexes(std::size_t count) {
    std::vector<std::size_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = i;
    return out;
}

UdpEndpoint ClientEndpoint(const server_udp_client& c) {
    return {kUdpLoopback, c.udp_port()};
}

// Every alert popped so far, in order.
struct Alerts {
    std::vector<std::unique_ptr<ed2k::alert>> all;

    template <class T>
    std::vector<const T*> Of() const {
        std::vector<const T*> out;
        for (const auto& a : all)
            if (const T* t = ed2k::alert_cast<T>(a.get()))
                out.push_back(t);
        return out;
    }
    // File names of the result alerts, per server index, in arrival order.
    std::map<std::size_t, std::vector<std::string>> Names(std::uint32_t search_id = 0) const {
        std::map<std::size_t, std::vector<std::string>> out;
        for (const auto* r : Of<ed2k::server_udp_result_alert>()) {
            if (search_id != 0 && r->m_search_id != search_id)
                continue;
            auto& names = out[r->m_server];
            for (const auto& e : r->m_files.m_collection)
                names.push_back(e.m_list.getStringTagByNameId(ed2k::FT_FILENAME));
        }
        return out;
    }
    std::vector<std::string> AllNames(std::uint32_t search_id = 0) const {
        std::vector<std::string> out;
        for (auto& [server, names] : Names(search_id))
            out.insert(out.end(), names.begin(), names.end());
        return out;
    }
    const ed2k::server_udp_search_finished_alert* Finished(std::uint32_t id) const {
        for (const auto* f : Of<ed2k::server_udp_search_finished_alert>())
            if (f->m_search_id == id)
                return f;
        return nullptr;
    }
};

// Pops alerts until `done` holds for all popped so far; false when it does not within the time.
bool PopUntil(server_udp_client& c, Alerts& alerts, const std::function<bool(const Alerts&)>& done,
              std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done(alerts)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        if (c.wait_for_alert(std::min<std::chrono::milliseconds>(left, 200ms)))
            while (auto a = c.pop_alert())
                alerts.all.push_back(std::move(a));
    }
    return true;
}

bool PopUntilFinished(server_udp_client& c, Alerts& alerts, std::uint32_t id,
                      std::chrono::milliseconds timeout = 20s) {
    return PopUntil(
        c, alerts, [id](const Alerts& a) { return a.Finished(id) != nullptr; }, timeout);
}

bool HasName(const Alerts& a, const std::string& name) {
    const auto names = a.AllNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- one search over many servers ---------------------------------------------------------------

// 200 servers that all see "The Matrix 1999.avi" and one file of their own, and a file no search
// here matches. Server 1 answers from another port, server 199 sends results before it is asked;
// both are dropped, while a marker from server 0 after them arrives.
void SearchReachesEveryServerOnce(std::chrono::milliseconds interval) {
    constexpr int kServers = 200;
    FakeUdpServerFarm farm(kServers);
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    farm.AddSharedFile(File(0xB0, "Reloaded.avi"));
    for (int i = 0; i < kServers; ++i)
        farm.AddFile(i, catalogue_file::make(Hash(0x10, static_cast<std::uint8_t>(i)),
                                             "matrix only at " + std::to_string(i) + ".avi", 5000));
    farm.SetFaults(1, {.impostor = true});
    // Half the servers are known from server.met to take 0x90, the other half are not known.
    auto targets = Targets(farm);
    for (int i = 0; i < kServers; i += 2)
        targets[static_cast<std::size_t>(i)].udp_flags = farm.Setup(i).udp_flags;

    ed2k::server_udp_settings settings = FastSettings();
    settings.search_interval = interval;
    settings.result_wait = 2s;
    server_udp_client client(settings, targets);
    ASSERT_NE(client.udp_port(), 0);

    const std::uint32_t id = client.search(Query("matrix"), Indexes(kServers));
    ASSERT_EQ(id, 1u);
    // Server 0 and 1 have been asked, server 199 not yet.
    ASSERT_TRUE(farm.WaitForCount([](const UdpReceived& r) { return r.is_search(); }, 2, 10s));
    farm.SendResults(199, ClientEndpoint(client), {File(0xC0, "matrix forged early.avi")});
    farm.SendResults(0, ClientEndpoint(client), {File(0xC1, "matrix marker.avi")});

    Alerts alerts;
    ASSERT_TRUE(PopUntilFinished(client, alerts, id, kServers * interval * 3 + 30s));

    // Every server got exactly one search datagram, taken, answered once. Only what this client
    // sent counts: a test running beside this one may send a stray datagram to a port that was
    // one of its own servers' before the farm took it.
    std::vector<UdpReceived> records;
    for (UdpReceived& r : farm.Records()) {
        if (r.from == ClientEndpoint(client))
            records.push_back(std::move(r));
        else
            std::printf("not from the client: server %d, %zu bytes from port %u\n", r.server,
                        r.datagram.size(), static_cast<unsigned>(r.from.port));
    }
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kServers));
    std::set<int> servers;
    for (const auto& r : records) {
        SCOPED_TRACE(r.server);
        EXPECT_TRUE(r.is_search());
        EXPECT_TRUE(r.taken()) << r.why;
        EXPECT_EQ(r.form, r.server % 2 == 0 ? UdpForm::search_90 : UdpForm::search_98);
        EXPECT_EQ(r.results_sent, 2u);
        EXPECT_EQ(r.sent.size(), 2u);  // one result a datagram
        servers.insert(r.server);
    }
    EXPECT_EQ(servers.size(), static_cast<std::size_t>(kServers));
    // In the order given, never in a burst. The farm's one thread may see a datagram late when
    // it is busy or not scheduled, which shortens the gap after it: at the real pace every gap is
    // the interval less at most 50 ms; at any pace most gaps are at least nine tenths of it and
    // all of them together are the whole interval each.
    std::vector<std::chrono::nanoseconds> gaps;
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].server, records[i - 1].server + 1);
        gaps.push_back(records[i].received - records[i - 1].received);
        if (interval >= 500ms) {
            EXPECT_GE(gaps.back(), interval - 50ms) << i;
        }
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], interval * 9 / 10);
    EXPECT_GE(records.back().received - records.front().received, 199 * interval - 50ms);

    // Rows: exactly each server's matching files; none from the impostor or the early sender.
    const auto names = alerts.Names(id);
    for (int i = 0; i < kServers; ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> expected;
        if (i == 0)
            expected = {"matrix marker.avi"};
        if (i != 1) {
            expected.push_back("The Matrix 1999.avi");
            expected.push_back("matrix only at " + std::to_string(i) + ".avi");
        }
        auto it = names.find(static_cast<std::size_t>(i));
        std::vector<std::string> got = it == names.end() ? std::vector<std::string>{} : it->second;
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(names.size(), 199u);
    for (const auto* r : alerts.Of<ed2k::server_udp_result_alert>()) {
        EXPECT_EQ(r->m_np.m_nIP, 0x0100007Fu);  // 127.0.0.1, octets in order
        EXPECT_EQ(r->m_np.m_nPort, farm.TcpPort(static_cast<int>(r->m_server)));
    }
    const auto* finished = alerts.Finished(id);
    EXPECT_EQ(finished->m_servers_asked, 200u);
    EXPECT_EQ(finished->m_skipped, 0u);
    EXPECT_EQ(finished->m_results, 399u);
    EXPECT_EQ(finished->m_packets_sent, 200u);
    EXPECT_EQ(finished->message(), "200 servers asked, 399 results, 200 packets sent");
    EXPECT_EQ(client.packets_sent(), 200u);
}

TEST(ServerUdpClient, SearchReachesEveryServerOnceFast) {
    SearchReachesEveryServerOnce(20ms);
}

// At the real pace: 200 servers take 150 s. Run only by the release build (`slow` label).
TEST(ServerUdpClientSlow, SearchReachesEveryServerOnceAtTheRealPace) {
    SearchReachesEveryServerOnce(750ms);
}

// ---- request forms ------------------------------------------------------------------------------

TEST(ServerUdpClient, SendsTheRequestFormTheFlagsAllow) {
    struct Case {
        const char* what;
        std::uint32_t flags;          // the target's and the fake server's
        bool wide;                    // the request has a 64-bit size term
        std::optional<UdpForm> form;  // nothing: not sent
        const char* datagram;         // for the 32-bit requests
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unknown", 0x0000, false, UdpForm::search_98, "E3 98 01 06 00 6D 61 74 72 69 78"},
        {"ext getfiles", 0x0002, false, UdpForm::search_92, "E3 92 01 06 00 6D 61 74 72 69 78"},
        {"getfiles and large files", 0x0102, false, UdpForm::search_90,
         "E3 90 01 00 00 00 89 0E 01 01 06 00 6D 61 74 72 69 78"},
        {"large files only", 0x0100, false, UdpForm::search_98,
         "E3 98 01 06 00 6D 61 74 72 69 78"},
        {"64-bit, getfiles and large files", 0x0102, true, UdpForm::search_90, nullptr},
        {"64-bit, large files only", 0x0100, true, UdpForm::search_98, nullptr},
        {"64-bit, getfiles only", 0x0002, true, std::nullopt, nullptr},
        {"64-bit, unknown", 0x0000, true, std::nullopt, nullptr},
    };
    // clang-format on
    std::vector<UdpServerSetup> setups;
    for (const auto& c : cases)
        setups.push_back({.udp_flags = c.flags});
    FakeUdpServerFarm farm(setups);
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    std::vector<ed2k::server_udp_target> targets;
    for (std::size_t i = 0; i < cases.size(); ++i)
        targets.push_back(Target(farm, static_cast<int>(i), cases[i].flags));
    auto settings = FastSettings();
    settings.result_wait = 300ms;
    server_udp_client client(settings, targets);
    Alerts alerts;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const int server = static_cast<int>(i);
        const std::uint32_t id =
            client.search(c.wide ? Query("matrix", 5'000'000'000) : Query("matrix"), {i});
        ASSERT_EQ(id, i + 1);
        ASSERT_TRUE(PopUntilFinished(client, alerts, id));
        const auto* finished = alerts.Finished(id);
        const auto records = farm.Records(server);
        if (!c.form) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(finished->m_servers_asked, 0u);
            EXPECT_EQ(finished->m_skipped, 1u);
            EXPECT_EQ(finished->m_packets_sent, 0u);
            EXPECT_EQ(finished->m_results, 0u);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].form, *c.form);
        EXPECT_TRUE(records[0].taken()) << records[0].why;
        EXPECT_EQ(records[0].wide, c.wide);
        if (c.datagram) {
            EXPECT_EQ(hex(records[0].datagram), c.datagram);
        }
        EXPECT_EQ(finished->m_servers_asked, 1u);
        EXPECT_EQ(finished->m_skipped, 0u);
        EXPECT_EQ(finished->m_results, 1u);
        EXPECT_EQ(alerts.Names(id)[i], std::vector<std::string>{"The Matrix 1999.avi"});
    }
    EXPECT_EQ(client.packets_sent(), 6u);
}

// ---- status -------------------------------------------------------------------------------------

TEST(ServerUdpClient, TakesOnlyTheAnswerToTheOutstandingStatusRequest) {
    struct Case {
        const char* what;
        UdpServerSetup setup;
        std::uint32_t known_flags;  // the target's, from server.met
        bool ask_status;
        bool answered;              // a status alert comes
        std::uint32_t flags_after;  // udp_flags() once all is done
        const char* form_after;     // the next search's request form
    };
    const UdpServerSetup full{};  // flags 0x013B
    // clang-format off
    const std::vector<Case> cases = {
        {"late (past status_timeout)", {.faults = {.delay = 1500ms}}, 0, true, false, 0,
         "search 0x98"},
        {"full answer", full, 0, true, true, 0x013B, "search 0x90"},
        {"short form keeps what server.met said", {.status = UdpStatusAnswer::short_form}, 0x0002,
         true, true, 0x0002, "search 0x92"},
        {"wrong challenge", {.faults = {.wrong_challenge = true}}, 0, true, false, 0,
         "search 0x98"},
        {"answers twice", {.udp_flags = 0x0002, .faults = {.twice = true}}, 0, true, true, 0x0002,
         "search 0x92"},
        {"dead", {.faults = {.dead = true}}, 0x0102, true, false, 0x0102, "search 0x90"},
        {"impostor", {.faults = {.impostor = true}}, 0, true, false, 0, "search 0x98"},
        {"not asked", full, 0, false, false, 0, "search 0x98"},
        {"marker", full, 0, true, true, 0x013B, "search 0x90"},
    };
    // clang-format on
    std::vector<UdpServerSetup> setups;
    for (const auto& c : cases)
        setups.push_back(c.setup);
    FakeUdpServerFarm farm(setups);
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    std::vector<ed2k::server_udp_target> targets;
    for (std::size_t i = 0; i < cases.size(); ++i)
        targets.push_back(
            Target(farm, static_cast<int>(i), cases[i].known_flags, cases[i].ask_status));
    auto settings = FastSettings();
    // The marker's request goes out 8 ticks after the late server's: after its late answer.
    settings.status_interval = 250ms;
    settings.status_timeout = 1000ms;
    settings.result_wait = 300ms;
    server_udp_client client(settings, targets);

    Alerts alerts;
    const std::size_t marker = cases.size() - 1;
    ASSERT_TRUE(PopUntil(client, alerts, [&](const Alerts& a) {
        for (const auto* s : a.Of<ed2k::server_udp_status_alert>())
            if (s->m_server == marker)
                return true;
        return false;
    }));
    // The late answer went out before the marker's request came in.
    const auto records = farm.Records();
    ASSERT_FALSE(farm.Records(0).empty());
    ASSERT_FALSE(farm.Records(0)[0].sent.empty());
    EXPECT_LT(farm.Records(0)[0].sent[0], farm.Records(static_cast<int>(marker))[0].received);

    // Requests: in order, one each, skipping the one not to be asked; each announced.
    std::vector<int> asked;
    for (const auto& r : records) {
        EXPECT_EQ(r.form, UdpForm::status);
        EXPECT_TRUE(r.taken()) << r.why;
        asked.push_back(r.server);
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8}));
    std::vector<std::size_t> announced;
    for (const auto* r : alerts.Of<ed2k::server_udp_status_request_alert>())
        announced.push_back(r->m_server);
    EXPECT_EQ(announced, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 8}));

    std::map<std::size_t, std::vector<const ed2k::server_udp_status_alert*>> answers;
    for (const auto* s : alerts.Of<ed2k::server_udp_status_alert>())
        answers[s->m_server].push_back(s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answers[i].size(), cases[i].answered ? 1u : 0u);
        EXPECT_EQ(client.udp_flags(i), cases[i].flags_after);
    }
    const ed2k::server_udp_status full_figures{.challenge = answers[1][0]->m_status.challenge,
                                               .users = 1500,
                                               .files = 250000,
                                               .max_users = 5000,
                                               .soft_files = 1000,
                                               .hard_files = 1500,
                                               .udp_flags = 0x013B,
                                               .low_id_users = 300};
    EXPECT_EQ(answers[1][0]->m_status, full_figures);
    EXPECT_EQ(answers[1][0]->m_status.challenge, records[1].challenge);
    EXPECT_EQ(answers[1][0]->m_status.challenge & 0xFFFF0000u, 0x55AA0000u);
    const ed2k::server_udp_status short_figures{
        .challenge = records[2].challenge, .users = 1500, .files = 250000};
    EXPECT_EQ(answers[2][0]->m_status, short_figures);

    // The flags learnt are what the next search goes by.
    const std::uint32_t id = client.search(Query("matrix"), Indexes(cases.size()));
    ASSERT_TRUE(PopUntilFinished(client, alerts, id));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string form = "none";
        for (const auto& r : farm.Records(static_cast<int>(i)))
            if (r.is_search())
                form = to_string(r.form);
        EXPECT_EQ(form, cases[i].form_after);
    }
}

// ---- hostile answers ----------------------------------------------------------------------------

// An earlier search's answers come in during the next one: those whose names lack the new
// request's words are dropped, the rest are indistinguishable from the new answers and kept.
TEST(ServerUdpClient, DropsAnEarlierSearchsAnswersThatDoNotFitTheRequest) {
    FakeUdpServerFarm farm(1, {.faults = {.hold_answers = true, .release_on_next_search = true}});
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    farm.AddSharedFile(File(0xA1, "Matrix Reloaded.mkv"));
    server_udp_client client(FastSettings(), Targets(farm));
    Alerts alerts;
    const std::uint32_t first = client.search(Query("matrix"), {0});
    ASSERT_TRUE(farm.WaitForCount([](const UdpReceived& r) { return r.is_search(); }, 1));
    const std::uint32_t second = client.search(Query("reloaded"), {0});
    ASSERT_EQ(second, first + 1);
    // The first search's answer went out when the second arrived; the second's is held.
    ASSERT_TRUE(farm.WaitFor([](const std::vector<UdpReceived>& all) {
        return all.size() == 2 && all[0].sent.size() == 2;
    }));
    ASSERT_EQ(farm.ReleaseHeld(0), 1u);
    ASSERT_TRUE(
        PopUntil(client, alerts, [&](const Alerts& a) { return a.AllNames(second).size() >= 2; }));
    client.stop_search();
    ASSERT_TRUE(PopUntilFinished(client, alerts, second));
    ASSERT_NE(alerts.Finished(first), nullptr);
    EXPECT_TRUE(alerts.AllNames(first).empty());
    EXPECT_EQ(alerts.AllNames(second),
              (std::vector<std::string>{"Matrix Reloaded.mkv", "Matrix Reloaded.mkv"}));
    EXPECT_EQ(alerts.Finished(second)->m_results, 2u);
}

// A server answering after the search's result_wait is not heard; the next search's answer from
// another server is.
TEST(ServerUdpClient, DropsAnswersAfterTheResultWait) {
    FakeUdpServerFarm farm(2);
    farm.SetFaults(0, {.delay = 800ms});
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    auto settings = FastSettings();
    settings.result_wait = 200ms;
    server_udp_client client(settings, Targets(farm));
    Alerts alerts;
    const std::uint32_t first = client.search(Query("matrix"), {0});
    ASSERT_TRUE(PopUntilFinished(client, alerts, first));
    ASSERT_TRUE(farm.WaitFor(
        [](const std::vector<UdpReceived>& all) { return !all.empty() && !all[0].sent.empty(); }));
    const std::uint32_t second = client.search(Query("matrix"), {1});
    ASSERT_TRUE(PopUntilFinished(client, alerts, second));
    EXPECT_EQ(alerts.Finished(first)->m_results, 0u);
    EXPECT_EQ(alerts.Finished(second)->m_results, 1u);
    const auto names = alerts.Names();
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.at(1), std::vector<std::string>{"The Matrix 1999.avi"});
}

// Floods and tag lists that would cost without end: what is kept stays within the caps, and a
// well-behaved server asked next is heard.
TEST(ServerUdpClient, CapsWhatOneServerCanMakeItKeep) {
    // "matrix OR flood": no word every answer must hold, so the flood's own names pass.
    const search_request either = {
        search_request_entry::make_operator(search_request_entry::kind::op_or),
        search_request_entry::make_string("matrix"), search_request_entry::make_string("flood")};
    struct Case {
        const char* what;
        UdpServerSetup setup;
        std::size_t max_results;
        std::size_t max_bytes;
        std::size_t min_kept;  // results kept from the faulty server, at least
        std::size_t max_kept;  // and at most
        std::size_t max_tags;  // tags of one kept result, at most
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"flood past the result cap",
         {.search = {.per_datagram = 300}, .faults = {.flood_results = 3000}}, 1000, 1 << 20,
         1000, 1000, 4},
        {"flood past the byte cap",
         {.search = {.per_datagram = 300}, .faults = {.flood_results = 3000}}, 1000, 64 * 1024,
         100, 999, 4},
        {"junk tags", {.faults = {.junk_tags = 100000}}, 1000, 1 << 20, 1, 1, 64},
        {"forged tag count", {.faults = {.forged_tag_count = 0xFFFFFFFF}}, 1000, 1 << 20, 0, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUdpServerFarm farm(std::vector<UdpServerSetup>{c.setup, {}});
        farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
        auto settings = FastSettings();
        settings.max_results_per_server = c.max_results;
        settings.max_bytes_per_server = c.max_bytes;
        settings.search_interval = 200ms;
        server_udp_client client(settings, Targets(farm));
        const std::uint32_t id = client.search(either, {0, 1});
        Alerts alerts;
        ASSERT_TRUE(PopUntil(client, alerts, [](const Alerts& a) { return a.Names().count(1); }));
        client.stop_search();
        ASSERT_TRUE(PopUntilFinished(client, alerts, id));
        EXPECT_EQ(alerts.Names().at(1), std::vector<std::string>{"The Matrix 1999.avi"});
        std::size_t kept = 0;
        std::size_t bytes = 0;
        std::set<std::string> distinct;
        for (const auto* r : alerts.Of<ed2k::server_udp_result_alert>()) {
            if (r->m_server != 0)
                continue;
            for (const auto& e : r->m_files.m_collection) {
                ++kept;
                bytes += sizeof(e) + e.m_list.heap_size();
                distinct.insert(e.m_list.getStringTagByNameId(ed2k::FT_FILENAME));
                EXPECT_LE(e.m_list.size(), c.max_tags);
            }
        }
        EXPECT_GE(kept, c.min_kept);
        EXPECT_LE(kept, c.max_kept);
        EXPECT_EQ(distinct.size(), kept);
        EXPECT_LE(bytes, c.max_bytes);
        EXPECT_EQ(alerts.Finished(id)->m_results, kept + 1);
    }
}

// The caps are per search: a server that filled its share in one search has it again in the
// next, both the result count and the bytes. Each cap lets two of the server's three files
// through: the count at 2, the bytes at what the first two took in the count's case.
TEST(ServerUdpClient, CountsTheCapsAfreshForEachSearch) {
    struct Case {
        const char* what;
        std::size_t max_results;
        bool byte_cap;
    };
    std::size_t twoEntries = 0;
    for (const Case& c : {Case{"result count", 2, false}, Case{"bytes", 1000, true}}) {
        SCOPED_TRACE(c.what);
        FakeUdpServerFarm farm(1);
        farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
        farm.AddSharedFile(File(0xA1, "Matrix Reloaded.mkv"));
        farm.AddSharedFile(File(0xA2, "Matrix Revolutions.mkv"));
        auto settings = FastSettings();
        settings.max_results_per_server = c.max_results;
        if (c.byte_cap) {
            ASSERT_GT(twoEntries, 0u);
            settings.max_bytes_per_server = twoEntries;
        }
        settings.result_wait = 300ms;
        server_udp_client client(settings, Targets(farm));
        Alerts alerts;
        for (std::uint32_t expected_id : {1u, 2u}) {
            SCOPED_TRACE(expected_id);
            const std::uint32_t id = client.search(Query("matrix"), {0});
            ASSERT_EQ(id, expected_id);
            ASSERT_TRUE(PopUntilFinished(client, alerts, id));
            EXPECT_EQ(alerts.AllNames(id),
                      (std::vector<std::string>{"The Matrix 1999.avi", "Matrix Reloaded.mkv"}));
            EXPECT_EQ(alerts.Finished(id)->m_results, 2u);
        }
        if (!c.byte_cap) {
            for (const auto* r : alerts.Of<ed2k::server_udp_result_alert>())
                if (r->m_search_id == 1)
                    for (const auto& e : r->m_files.m_collection)
                        twoEntries += sizeof(e) + e.m_list.heap_size();
        }
        // All three went out each time.
        ASSERT_EQ(farm.Records().size(), 2u);
        EXPECT_EQ(farm.Records()[1].results_sent, 3u);
    }
}

// Datagrams that are not answers, or not whole ones, from a server that was asked: ignored,
// or only their well-formed start taken; a marker after each shows the client still listens.
TEST(ServerUdpClient, IgnoresGarbageDatagrams) {
    // "The Matrix 1999.avi" as a whole 0x99 datagram from a server writing compact tags.
    // clang-format off
    const bytes entry = {
        0xE3, 0x99, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
        0xAC, 0xAD, 0xAE, 0xAF, 0x7F, 0x00, 0x00, 0x01, 0x36, 0x12, 0x04, 0x00, 0x00, 0x00,
        0x82, 0x01, 0x13, 0x00, 'T',  'h',  'e',  ' ',  'M',  'a',  't',  'r',  'i',  'x',
        ' ',  '1',  '9',  '9',  '9',  '.',  'a',  'v',  'i',  0x83, 0x02, 0x00, 0x27, 0xB9,
        0x29, 0x89, 0x15, 0x01, 0x89, 0x30, 0x01};
    // clang-format on
    auto with = [&](bytes head, bytes tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    auto sub = [&](std::size_t from, std::size_t to) {
        return bytes(entry.begin() + static_cast<std::ptrdiff_t>(from),
                     entry.begin() + static_cast<std::ptrdiff_t>(to));
    };
    struct Case {
        const char* what;
        bytes datagram;
        std::vector<std::string> kept;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"positive control: the entry", entry, {"The Matrix 1999.avi"}},
        {"empty", {}, {}},
        {"one byte", {0xE3}, {}},
        {"header only", {0xE3, 0x99}, {}},
        {"obfuscated", with({0x5A, 0x99}, sub(2, entry.size())), {}},
        {"packed", with({0xD4, 0x99}, sub(2, entry.size())), {}},
        {"unknown opcode", with({0xE3, 0x9B}, sub(2, entry.size())), {}},
        {"search request echoed", with({0xE3, 0x98}, sub(2, entry.size())), {}},
        {"status answer, none asked",
         {0xE3, 0x97, 0x00, 0x00, 0x00, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}, {}},
        {"cut in the tags", sub(0, 40), {}},
        {"entry then junk", with(entry, {0x11, 0x22, 0x33}), {"The Matrix 1999.avi"}},
        {"two chained", with(entry, entry), {"The Matrix 1999.avi", "The Matrix 1999.avi"}},
        {"entry then a cut one", with(entry, sub(0, 30)), {"The Matrix 1999.avi"}},
        {"no name", with(sub(0, 24), {0x02, 0x00, 0x00, 0x00, 0x83, 0x02, 0x00, 0x27, 0xB9, 0x29,
                                      0x89, 0x15, 0x01}),
         {}},
        {"size 0", with(sub(0, 51), {0x89, 0x02, 0x00, 0x89, 0x15, 0x01, 0x89, 0x30, 0x01}), {}},
    };
    // clang-format on
    FakeUdpServerFarm farm(1);
    auto settings = FastSettings();
    settings.result_wait = 60s;
    server_udp_client client(settings, Targets(farm));
    const std::uint32_t id = client.search(Query("matrix"), {0});
    ASSERT_TRUE(farm.WaitForCount([](const UdpReceived& r) { return r.is_search(); }, 1));
    Alerts alerts;
    std::size_t before = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        farm.SendRaw(0, ClientEndpoint(client), cases[i].datagram);
        const std::string marker = "matrix marker " + std::to_string(i) + ".avi";
        farm.SendResults(0, ClientEndpoint(client), {File(0xC0, marker)});
        ASSERT_TRUE(PopUntil(client, alerts, [&](const Alerts& a) { return HasName(a, marker); }));
        auto names = alerts.AllNames();
        std::vector<std::string> got(names.begin() + static_cast<std::ptrdiff_t>(before),
                                     names.end() - 1);
        EXPECT_EQ(got, cases[i].kept);
        before = names.size();
    }
    client.stop_search();
    ASSERT_TRUE(PopUntilFinished(client, alerts, id));
}

TEST(ServerUdpClient, ReportsASocketThatCannotBeBound) {
    FakeUdpServerFarm farm(1);
    struct Case {
        std::string address;
        std::uint16_t port;
        std::string message;
    };
    const std::string taken = std::to_string(farm.Port(0));
    // clang-format off
    const std::vector<Case> cases = {
        {"127.0.0.1", farm.Port(0),
         "Server UDP: cannot listen on 127.0.0.1:" + taken + ": Address already in use"},
        {"not an address", 0, "Server UDP: cannot listen on not an address:0: Invalid argument"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto settings = FastSettings();
        settings.listen_address = c.address;
        settings.udp_port = c.port;
        server_udp_client client(settings, Targets(farm, 0, true));
        const auto* first = client.wait_for_alert(10s);
        ASSERT_NE(first, nullptr);
        auto a = client.pop_alert();
        const auto* error = ed2k::alert_cast<ed2k::server_udp_error_alert>(a.get());
        ASSERT_NE(error, nullptr) << a->what();
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(client.udp_port(), 0);
        EXPECT_EQ(client.search(Query("matrix"), {0}), 0u);
        EXPECT_EQ(client.packets_sent(), 0u);
    }
    // A client that can bind asks the same server: the only datagram it ever received.
    server_udp_client working(FastSettings(), Targets(farm, 0, true));
    ASSERT_TRUE(
        farm.WaitForCount([](const UdpReceived& r) { return r.form == UdpForm::status; }, 1));
    const auto records = farm.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].from.port, working.udp_port());
}

TEST(ServerUdpClient, NumbersSearchesAndRefusesThoseWithNothingToAsk) {
    FakeUdpServerFarm farm(2);
    std::vector<ed2k::server_udp_target> targets = Targets(farm);
    targets.push_back({{127, 0, 0, 1}, 0, 0, false});      // no UDP port
    targets.push_back({{127, 0, 0, 1}, 65535, 0, false});  // no UDP port either
    // A search's second datagram would wait an hour: each search sends exactly its first before
    // the next one replaces it.
    auto slow = FastSettings();
    slow.search_interval = 1h;
    server_udp_client client(slow, targets);
    struct Case {
        const char* what;
        search_request request;
        std::vector<std::size_t> servers;
        std::uint32_t id;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no servers", Query("matrix"), {}, 0},
        {"empty request", {}, {0, 1}, 0},
        {"out of range", Query("matrix"), {4, 99}, 0},
        {"no UDP port", Query("matrix"), {2, 3}, 0},
        {"first", Query("matrix"), {0}, 1},
        {"second", Query("matrix"), {1, 7, 1, 0}, 2},
        {"third", Query("matrix"), {2, 0}, 3},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client.search(c.request, c.servers), c.id);
    }
    Alerts alerts;
    ASSERT_TRUE(PopUntilFinished(client, alerts, 3));
    // Each search replaced the one before it, which had sent its first datagram; the third's
    // target without a UDP port is left out, so it asks its one server and is done.
    for (std::uint32_t id : {1u, 2u, 3u}) {
        SCOPED_TRACE(id);
        ASSERT_NE(alerts.Finished(id), nullptr);
        EXPECT_EQ(alerts.Finished(id)->m_servers_asked, 1u);
    }
    // (The farm reads its servers' sockets in its own order.)
    std::multiset<int> asked;
    for (const auto& r : farm.Records())
        asked.insert(r.server);
    EXPECT_EQ(asked, (std::multiset<int>{0, 0, 1}));

    // Run to its end, the second list asks its two servers once each, in its order: the repeated
    // and unknown indexes are left out.
    FakeUdpServerFarm again(2);
    server_udp_client fast(FastSettings(), Targets(again));
    const std::uint32_t id = fast.search(Query("matrix"), {1, 7, 1, 0});
    Alerts fastAlerts;
    ASSERT_TRUE(PopUntilFinished(fast, fastAlerts, id));
    EXPECT_EQ(fastAlerts.Finished(id)->m_servers_asked, 2u);
    std::vector<int> order;
    for (const auto& r : again.Records())
        order.push_back(r.server);
    EXPECT_EQ(order, (std::vector<int>{1, 0}));
}

// Status requests go out one per status_interval, never two together: to the first targets,
// and to targets added just after the last request went.
TEST(ServerUdpClient, PacesItsStatusRequests) {
    constexpr auto kInterval = 200ms;
    FakeUdpServerFarm farm(6);
    auto settings = FastSettings();
    settings.status_interval = kInterval;
    std::vector<ed2k::server_udp_target> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(Target(farm, i, 0, true));
    server_udp_client client(settings, first);
    auto isStatus = [](const UdpReceived& r) { return r.form == UdpForm::status; };
    ASSERT_TRUE(farm.WaitForCount(isStatus, 4));
    client.add_targets({Target(farm, 4, 0, true), Target(farm, 5, 0, true)});
    ASSERT_TRUE(farm.WaitForCount(isStatus, 6));

    const auto records = farm.Records();
    ASSERT_EQ(records.size(), 6u);
    std::vector<std::chrono::nanoseconds> gaps;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].server, static_cast<int>(i));
        if (i > 0)
            gaps.push_back(records[i].received - records[i - 1].received);
    }
    // The farm may see a datagram late, which shortens the gap after it; over all of them the
    // requests are an interval apart each, and none follows another at once.
    EXPECT_GE(records.back().received - records.front().received, 5 * kInterval - 50ms);
    for (std::size_t i = 0; i < gaps.size(); ++i)
        EXPECT_GE(gaps[i], kInterval / 2) << "request " << i + 1 << " came in a burst";
}

// Targets added later get their indexes after the first ones, and their status requests.
TEST(ServerUdpClient, AddsTargetsLater) {
    FakeUdpServerFarm farm(3);
    farm.AddSharedFile(File(0xA0, "The Matrix 1999.avi"));
    server_udp_client client(FastSettings(), {Target(farm, 0, 0, true)});
    Alerts alerts;
    ASSERT_TRUE(PopUntil(client, alerts, [](const Alerts& a) {
        return !a.Of<ed2k::server_udp_status_alert>().empty();
    }));
    client.add_targets({Target(farm, 1, 0, false), Target(farm, 2, 0, true),
                        Target(farm, 0, 0, true)});  // server 0 again: already asked
    ASSERT_TRUE(PopUntil(client, alerts, [](const Alerts& a) {
        return a.Of<ed2k::server_udp_status_alert>().size() == 2;
    }));
    std::vector<std::size_t> answered;
    for (const auto* s : alerts.Of<ed2k::server_udp_status_alert>())
        answered.push_back(s->m_server);
    EXPECT_EQ(answered, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(client.udp_flags(2), 0x013Bu);
    EXPECT_EQ(client.udp_flags(3), 0x013Bu);  // the same server as 0
    EXPECT_EQ(client.udp_flags(1), 0u);
    const std::uint32_t id = client.search(Query("matrix"), {3, 1, 0, 2});
    ASSERT_TRUE(PopUntilFinished(client, alerts, id));
    EXPECT_EQ(alerts.Finished(id)->m_servers_asked, 3u);
    const auto names = alerts.Names(id);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names.count(0), 1u);
    EXPECT_EQ(names.count(1), 1u);
    EXPECT_EQ(names.count(2), 1u);
    std::vector<int> order;
    for (const auto& r : farm.Records())
        order.push_back(r.is_search() ? r.server : -1 - r.server);
    EXPECT_EQ(order, (std::vector<int>{-1, -3, 0, 1, 2}));
}

// ---- the words every answer must hold -----------------------------------------------------------

TEST(RequiredNameWords, AreTheStringTermsJoinedToTheRootByAndOnly) {
    struct Case {
        std::string query;
        std::vector<std::string> words;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"matrix", {"matrix"}},
        {"The Matrix", {"the", "matrix"}},
        {"\"matrix reloaded\"", {"matrix", "reloaded"}},
        {"matrix OR reloaded", {}},
        {"matrix NOT reloaded", {}},
        {"matrix (reloaded OR revolutions)", {"matrix"}},
        {"café matrix", {"matrix"}},
        {"MATRIX matrix", {"matrix"}},
        {"don't-stop", {"don", "t", "stop"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ed2k::required_name_words(Query(c.query)), c.words);
    }
    // With size and type filters: meta and numeric terms ask nothing of the name.
    EXPECT_EQ(ed2k::required_name_words(ed2k::generateSearchRequest(
                  1000, 5'000'000'000, 2, 1, "Video", "avi", "", 0, 0, "matrix")),
              std::vector<std::string>{"matrix"});
}

TEST(RequiredNameWords, AreFoundAsPartsOfTheNameWhateverTheCase) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
        bool has;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"The Matrix 1999.avi", {"matrix"}, true},
        {"The.MATRIX.1999.avi", {"matrix", "1999"}, true},
        {"TheMatrixReloaded.avi", {"matrix", "reloaded"}, true},
        {"The Matri x.avi", {"matrix"}, false},
        {"Reloaded.avi", {"matrix"}, false},
        {"anything", {}, true},
        {"", {"a"}, false},
        {"ÄMATRIX", {"matrix"}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ed2k::name_has_words(c.name, c.words), c.has);
    }
}

}  // namespace
