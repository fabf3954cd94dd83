// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started as a person would start it, on a private desktop: searching the
// eD2k servers, the boss key, a second start, full screen and the site tabs.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "local_http_server.hpp"
#include "process_maps.hpp"
#include "quillon_instance.hpp"

// Rectangles in failure messages as people read them.
void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

using namespace quillon::testing;

constexpr int kScreenWidth = DesktopSession::kScreenWidth;
constexpr int kScreenHeight = DesktopSession::kScreenHeight;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

const QRect kCentred((kScreenWidth - kWidth) / 2, (kScreenHeight - kHeight) / 2, kWidth, kHeight);

using place::kBareBand;
using place::Tab;

using QuillonE2e = QuillonE2eTest;

TEST_F(QuillonE2e, SearchTwelveServersFromTheKeywordBoxAndShowTheRows) {
    // The servers hold back their login answers for a while, so the connecting state can be seen.
    Launch([](int, server_options& o) { o.login.delay = 10s; });
    for (int i = 0; i < 12; ++i) {
        auto& server = *instance->Servers()[static_cast<std::size_t>(i)];
        const auto s = static_cast<std::uint8_t>(i);
        server.add_file(catalogue_file::make(
            Hash(s, 1), "Quillon Film " + std::to_string(i) + ".avi", 734003200));
        server.add_file(catalogue_file::make(Hash(s, 2), "电影 film 合集.mkv", 4700000000ull));
        server.add_file(catalogue_file::make(Hash(s, 3), "unrelated.txt", 512));
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    EXPECT_EQ(window.geometry, kCentred) << "not centred on the screen";

    QImage shot;
    ASSERT_TRUE(WaitForStatus(window, kConnecting, shot, 30s));
    instance->SaveArtefact(shot, "connecting");
    ASSERT_TRUE(WaitForStatus(window, kIdle, shot));
    instance->SaveArtefact(shot, "empty");
    EXPECT_LT(RowInk(shot), 0.005) << "rows before any search";
    EXPECT_EQ(RowCountOn(shot, 30), 0);

    // A second Enter right after the first starts nothing more.
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("film"));
    ASSERT_TRUE(instance->Key("Return Return"));

    ASSERT_TRUE(WaitForStatus(window, kDone, shot));
    ASSERT_TRUE(Eventually([&] {
        shot = instance->Shot(window);
        return RowInk(shot) > 0.02;
    })) << "no rows drawn";
    instance->SaveArtefact(shot, "rows");
    // Two files match on each server.
    EXPECT_TRUE(Eventually([&] { return RowCountOn(instance->Shot(window), 30) == 24; }, 30s))
        << "the status line does not count 24 rows";

    for (int i = 0; i < 12; ++i) {
        // The settings ask for ports the system picks: no session listens on the usual
        // 4668-4679, where a user's program or another test program may be.
        const auto logins = instance->Servers()[static_cast<std::size_t>(i)]->logins();
        ASSERT_FALSE(logins.empty()) << "server " << i;
        EXPECT_NE(logins[0].port, 0) << "server " << i;
        EXPECT_FALSE(logins[0].port >= 4668 && logins[0].port <= 4679)
            << "server " << i << " was told port " << logins[0].port;
        const auto searches = instance->Servers()[static_cast<std::size_t>(i)]->searches();
        ASSERT_EQ(searches.size(), 1u) << "server " << i;
        EXPECT_NE(searches[0].text.find("film"), std::string::npos) << searches[0].text;
        EXPECT_EQ(searches[0].matches, 2u);
    }
    QuitWithEscape(window);
}

// Servers answer in the order they were asked. When the user searches again before the answers
// to the first search have come, those late answers must not fill the new list: they arrive
// right before the new ones, on the same connections.
TEST_F(QuillonE2e, AnswersToAnEarlierSearchStayOutOfTheNextList) {
    constexpr std::size_t kLast = 11;
    Launch([](int, server_options& o) { o.search.delay = 8s; });
    for (std::size_t i = 0; i < 12; ++i) {
        auto& server = *instance->Servers()[i];
        const auto s = static_cast<std::uint8_t>(i);
        server.add_file(
            catalogue_file::make(Hash(s, 1), "alpha " + std::to_string(i) + ".avi", 1000));
        server.add_file(
            catalogue_file::make(Hash(s, 2), "beta " + std::to_string(i) + ".avi", 2000));
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(window, kIdle));

    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("alpha"));
    ASSERT_TRUE(instance->Key("Return"));
    auto everyServerSearched = [&](std::size_t times) {
        for (auto& server : instance->Servers()) {
            if (server->searches().size() < times)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(Eventually([&] { return everyServerSearched(1); }, 30s));
    // The second search is answered right after the first, except by the last server, which
    // takes a while longer: the list holds all of the second search's rows only once its
    // answer is in.
    for (std::size_t i = 0; i < 12; ++i) {
        instance->Servers()[i]->update_options(
            [&](server_options& o) { o.search.delay = i == kLast ? 14s : 0s; });
    }
    ASSERT_TRUE(instance->Key("ctrl+a"));
    ASSERT_TRUE(instance->Type("beta"));
    // Enter again, as often as needed until the window takes it: a second press within two
    // seconds of the first is ignored on purpose.
    ASSERT_TRUE(Eventually(
        [&] {
            if (everyServerSearched(2))
                return true;
            instance->Key("Return");
            return false;
        },
        30s));
    for (auto& server : instance->Servers())
        ASSERT_EQ(server->searches().size(), 2u) << "a third search went out";
    EXPECT_NE(instance->Servers()[0]->searches()[1].text.find("beta"), std::string::npos);

    // Without the last server's second answer the list has at most 11 rows of the second
    // search; any row of the first would take it past 12 before that answer comes.
    std::optional<int> rows;
    ASSERT_TRUE(Eventually(
        [&] {
            rows = RowCountOn(instance->Shot(window), 30);
            return rows && *rows >= 12;
        },
        60s))
        << "the status line counts " << (rows ? *rows : -1) << " rows";
    EXPECT_EQ(*rows, 12) << "answers to the first search reached the list";
    instance->SaveArtefact(instance->Shot(window), "second-search-only");
    QuitWithEscape(window);
}

// An answer is on the screen the moment it comes, not at the next reading of the sessions: the
// settings put that reading ten minutes away, so whatever the window shows within the test's
// patience it read the moment the session had it. The servers answer 50 ms after the search.
TEST_F(QuillonE2e, AnAnswerIsShownTheMomentItComes) {
    Launch([](int, server_options& o) { o.search.delay = 50ms; });
    instance->WriteSettings("[OPTIONS]\r\nAlertPollSeconds=600\r\nListenPort=0\r\n");
    instance->Servers()[3]->add_file(catalogue_file::make(Hash(3, 1), "swift film.avi", 5000));
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    // The servers' status, read as it came, opens the search.
    ASSERT_TRUE(WaitForStatus(window, kIdle));

    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("swift"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(instance->Key("Return"));
    QImage shot;
    ASSERT_TRUE(Eventually(
        [&] {
            shot = instance->Shot(window);
            return RowInk(shot) > 0.02;
        },
        30s))
        << "no row drawn";
    const auto shown = std::chrono::steady_clock::now();
    instance->SaveArtefact(shot, "answer-at-once");
    // A figure for the log, not a check: Return to the row on the screen, screenshots included.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shown - sent).count();
    std::printf("Return to the first row on the screen: %lld ms\n", static_cast<long long>(ms));
    RecordProperty("return_to_row_ms", static_cast<int>(ms));
    EXPECT_TRUE(WaitForStatus(window, kDone, shot, 30s));
    EXPECT_EQ(RowCountOn(shot, 30), 1);
    ASSERT_EQ(instance->Servers()[3]->searches().size(), 1u);
    EXPECT_EQ(instance->Servers()[3]->searches()[0].matches, 1u);
    QuitWithEscape(window);
}

TEST_F(QuillonE2e, SaysSoWhenNoServerCanBeReached) {
    Launch();
    instance->CloseServers();
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());

    QImage shot;
    ASSERT_TRUE(WaitForStatus(window, kUnreachable, shot, 30s));
    instance->SaveArtefact(shot, "unreachable");
    EXPECT_EQ(RowCountOn(shot, 5), 0);
    QuitWithEscape(window);
}

TEST_F(QuillonE2e, BossKeyHidesAndShowsTheWindow) {
    Launch();
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());

    ASSERT_TRUE(instance->Key("alt+a"));
    EXPECT_TRUE(Eventually([&] { return !instance->IsViewable(window.id); }, 30s))
        << "Alt+A did not hide the window";
    EXPECT_TRUE(instance->Windows("^Quillon$").empty());
    // Hidden, not gone: the program goes on running with its window.
    EXPECT_EQ(instance->Process().state(), QProcess::Running) << "Alt+A ended the program";
    ASSERT_TRUE(instance->Geometry(window.id)) << "Alt+A destroyed the window";

    ASSERT_TRUE(instance->Key("alt+a"));
    EXPECT_TRUE(Eventually([&] { return instance->IsViewable(window.id); }, 30s))
        << "Alt+A did not show the window again";
    EXPECT_EQ(instance->Geometry(window.id), window.geometry);
    QuitWithEscape(window);
}

// Minimised without a notification area, the window only carries the iconic hint (no window
// manager here carries it out). The boss key hides it all the same, and the next press brings it
// back, no longer minimised.
TEST_F(QuillonE2e, BossKeyHidesAMinimisedWindowAndBringsItBackRestored) {
    Launch();
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    auto hints = [&] {
        return instance->Desktop().Run("xprop", {"-id", window.id, "WM_HINTS"}).text();
    };
    ASSERT_TRUE(instance->Click(window, place::kMinimize));
    ASSERT_TRUE(Eventually([&] { return hints().contains("Iconic State"); }, 30s))
        << hints().toStdString();

    ASSERT_TRUE(instance->Key("alt+a"));
    EXPECT_TRUE(Eventually([&] { return !instance->IsViewable(window.id); }, 30s))
        << "Alt+A did not hide the minimised window";
    EXPECT_EQ(instance->Process().state(), QProcess::Running) << "Alt+A ended the program";

    ASSERT_TRUE(instance->Key("alt+a"));
    EXPECT_TRUE(Eventually([&] { return instance->IsViewable(window.id); }, 30s))
        << "Alt+A did not show the window again";
    EXPECT_TRUE(Eventually([&] { return !hints().contains("Iconic State"); }, 30s))
        << "shown, but still minimised: " << hints().toStdString();
    EXPECT_EQ(instance->Geometry(window.id), window.geometry);
    QuitWithEscape(window);
}

TEST_F(QuillonE2e, ASecondStartSaysSoAndLeavesTheFirstRunning) {
    Launch();
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());

    QProcess& second = instance->Start();
    const auto box = instance->WaitForWindow(QString::fromUtf8("^信息提示$"));
    ASSERT_TRUE(box) << "no message box; the second program said:\n"
                     << instance->Log(1).toStdString();
    instance->SaveArtefact(instance->Shot(*box), "second-start");
    // The box waits for the person.
    EXPECT_EQ(second.state(), QProcess::Running);

    instance->Focus(*box);
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(second.waitForFinished(30000)) << "confirming the box did not end the program";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_EQ(instance->Process(0).state(), QProcess::Running);
    EXPECT_TRUE(instance->IsViewable(window.id));
    QuitWithEscape(window);
}

TEST_F(QuillonE2e, DoubleClickOnTheTopBandTogglesFullScreenAndRemembersIt) {
    Launch();
    ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    const QRect normal = window.geometry;

    ASSERT_TRUE(instance->Click(window, kBareBand, 2));
    EXPECT_TRUE(Eventually([&] { return instance->Setting("OPTIONS", "FullScreen") == "1"; }, 30s))
        << "config.ini has FullScreen="
        << instance->Setting("OPTIONS", "FullScreen").value_or("(nothing)").toStdString();
    EXPECT_TRUE(Eventually(
        [&] { return instance->Geometry(window.id) == QRect(0, 0, kScreenWidth, kScreenHeight); },
        30s))
        << "the window did not fill the screen";
    window.geometry = instance->Geometry(window.id).value_or(window.geometry);
    // Laid out anew for the screen: the status line is at its new bottom.
    QImage shot;
    EXPECT_TRUE(Eventually([&] {
        shot = instance->Shot(window);
        return kStatuses.contains(StatusOn(shot));
    })) << "no status line at the bottom of the screen";
    instance->SaveArtefact(shot, "full-screen");

    ASSERT_TRUE(instance->Click(window, kBareBand, 2));
    EXPECT_TRUE(Eventually([&] { return instance->Setting("OPTIONS", "FullScreen") == "0"; }, 30s))
        << "config.ini has FullScreen="
        << instance->Setting("OPTIONS", "FullScreen").value_or("(nothing)").toStdString();
    EXPECT_TRUE(Eventually([&] { return instance->Geometry(window.id) == normal; }, 30s))
        << "the window did not come back to where it was";
    window.geometry = instance->Geometry(window.id).value_or(window.geometry);
    QuitWithEscape(window);
}

TEST_F(QuillonE2e, TabsShowTheirPagesAndAskAgainWhenClickedAgain) {
    local_http_server site;
    ASSERT_TRUE(site.listening());
    // A page of one colour, to see the browser draw it.
    site.set_page(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>site</title></head>"
        "<body style=\"background:#3060c0;margin:0\"><h1 style=\"color:white\">site page</h1>"
        "</body></html>");
    Launch();
    instance->Servers()[0]->add_file(catalogue_file::make(Hash(0, 1), "电影 film.avi", 1000));
    instance->WriteSettings(
        QString("[SITES]\r\nSite1=%1\r\nSite3=%1\r\nSite4=%1\r\n").arg(site.base_url()));
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    auto bluePixels = [&](const QImage& shot) {
        int blue = 0;
        for (int y = 0; y < shot.height(); y += 4) {
            for (int x = 0; x < shot.width(); x += 4)
                blue += shot.pixel(x, y) == qRgb(0x30, 0x60, 0xC0);
        }
        return blue;
    };
    auto asked = [&](const QString& path) { return site.paths().count(path); };

    // The eD2k tab, clicked while it is the current one, empties the list.
    const QString keyword = QString::fromUtf8("电影 film");
    ASSERT_TRUE(SearchWithReturn(window, keyword, 1));
    ASSERT_TRUE(instance->Click(window, Tab(1)));
    EXPECT_TRUE(WaitForStatus(window, kIdle));
    EXPECT_TRUE(Eventually([&] { return RowCountOn(instance->Shot(window), 30) == 0; }))
        << "the rows stayed";

    // Until a site is shown, nothing of the web engine or the OpenGL driver is loaded.
    const qint64 pid = instance->Process().processId();
    const QStringList early = WebEngineAndOpenGlFiles(pid);
    EXPECT_TRUE(early.isEmpty()) << "loaded before a site was shown: "
                                 << early.join(' ').toStdString();

    const QString first = "/q/" + keyword + ".html";
    ASSERT_TRUE(instance->Click(window, Tab(0)));
    EXPECT_TRUE(site.wait_for_path(first, 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();
    QImage shot;
    EXPECT_TRUE(Eventually([&] {
        shot = instance->Shot(window);
        return bluePixels(shot) > 5000;  // a good part of the window
    })) << "the page is not on the screen";
    instance->SaveArtefact(shot, "site-tab");
    const QStringList loaded = WebEngineAndOpenGlFiles(pid);
    EXPECT_TRUE(loaded.join(' ').contains("libQt6WebEngineCore.so"))
        << loaded.join(' ').toStdString();
    // A second click on the current site tab asks the site once more.
    ASSERT_TRUE(instance->Click(window, Tab(0)));
    EXPECT_TRUE(site.wait_until([&](const auto&) { return asked(first) >= 2; }, 60s));
    EXPECT_EQ(asked(first), 2);

    // The third and fourth tabs ask their sites in their own ways.
    ASSERT_TRUE(instance->Click(window, Tab(2)));
    EXPECT_TRUE(site.wait_for_path("/search/" + keyword + ".html", 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();
    ASSERT_TRUE(instance->Click(window, Tab(3)));
    EXPECT_TRUE(site.wait_for_path("/search/" + keyword + "_ctime_1.html", 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();

    // Back on the eD2k tab the list is in front again, with the status line.
    ASSERT_TRUE(instance->Click(window, Tab(1)));
    EXPECT_TRUE(WaitForStatus(window, kIdle));
    EXPECT_EQ(bluePixels(instance->Shot(window)), 0) << "the page is still in front";
    EXPECT_EQ(asked(first), 2);
    QuitWithEscape(window);
}

}  // namespace
