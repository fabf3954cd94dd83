// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started as a person would start it, on a private desktop: searching the
// eD2k servers, the boss key, a second start, full screen and the site tabs.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "fake_ed2k_server.hpp"
#include "local_http_server.hpp"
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

QPoint Tab(int index) {
    return QPoint(10 + 140 * index + 65, 100 + 25);
}
const QPoint kBareBand(700, 20);

class QuillonE2e : public ::testing::Test {
  protected:
    void Launch(const std::function<void(int, server_options&)>& shapeServer = {}) {
        instance = std::make_unique<QuillonInstance>(shapeServer);
        ASSERT_TRUE(instance->Problem().isEmpty()) << instance->Problem().toStdString();
    }

    // Starts the program and waits for its main window.
    ShownWindow StartMain() {
        instance->Start();
        const auto window = instance->WaitForMainWindow();
        EXPECT_TRUE(window) << "no main window; the program said:\n"
                            << instance->Log().toStdString();
        return window.value_or(ShownWindow{});
    }

    // Waits until the status line shows `expected`; the last screenshot is kept in `shot`.
    bool WaitForStatus(const ShownWindow& window, const QString& expected, QImage& shot,
                       std::chrono::milliseconds timeout = 60s) {
        QString seen;
        const bool ok = Eventually(
            [&] {
                shot = instance->Shot(window);
                seen = shot.isNull() ? QString("(no screenshot)") : StatusOn(shot);
                return seen == expected;
            },
            timeout);
        if (!ok) {
            ADD_FAILURE() << "status line shows " << seen.toStdString() << ", not "
                          << expected.toStdString();
        }
        return ok;
    }

    // Esc in the main window ends the program at once, and well.
    void QuitWithEscape(const ShownWindow& window, int index = 0) {
        QProcess& process = instance->Process(index);
        ASSERT_EQ(process.state(), QProcess::Running) << instance->Log(index).toStdString();
        instance->Focus(window);
        instance->Key("Escape");
        ASSERT_TRUE(process.waitForFinished(30000)) << "Esc did not end the program";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << instance->Log(index).toStdString();
        EXPECT_EQ(process.exitCode(), 0);
    }

    void TearDown() override {
        if (HasFailure() && instance)
            std::fprintf(stderr, "program output:\n%s\n", qPrintable(instance->Log()));
    }

    std::unique_ptr<QuillonInstance> instance;
};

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
        const auto searches = instance->Servers()[static_cast<std::size_t>(i)]->searches();
        ASSERT_EQ(searches.size(), 1u) << "server " << i;
        EXPECT_NE(searches[0].text.find("film"), std::string::npos) << searches[0].text;
        EXPECT_EQ(searches[0].matches, 2u);
    }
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

TEST_F(QuillonE2e, SiteTabsAskTheirSitesForTheKeyword) {
    local_http_server site;
    ASSERT_TRUE(site.listening());
    // A page of one colour, to see the browser draw it.
    site.set_page(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>site</title></head>"
        "<body style=\"background:#3060c0;margin:0\"><h1 style=\"color:white\">site page</h1>"
        "</body></html>");
    Launch();
    instance->WriteSettings(
        QString("[SITES]\r\nSite1=%1\r\nSite3=%1\r\nSite4=%1\r\n").arg(site.base_url()));
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());

    const QString keyword = QString::fromUtf8("电影 film");
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type(keyword));
    ASSERT_TRUE(instance->Click(window, Tab(0)));
    EXPECT_TRUE(site.wait_for_path("/q/" + keyword + ".html", 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();

    QImage shot;
    EXPECT_TRUE(Eventually([&] {
        shot = instance->Shot(window);
        int blue = 0;
        for (int y = 0; y < shot.height(); y += 4) {
            for (int x = 0; x < shot.width(); x += 4)
                blue += shot.pixel(x, y) == qRgb(0x30, 0x60, 0xC0);
        }
        return blue > 5000;  // a good part of the window
    })) << "the page is not on the screen";
    instance->SaveArtefact(shot, "site-tab");

    // The third and fourth tabs ask their sites in their own ways.
    ASSERT_TRUE(instance->Click(window, Tab(2)));
    EXPECT_TRUE(site.wait_for_path("/search/" + keyword + ".html", 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();
    ASSERT_TRUE(instance->Click(window, Tab(3)));
    EXPECT_TRUE(site.wait_for_path("/search/" + keyword + "_ctime_1.html", 90s))
        << "the site was asked for: " << site.paths().join(", ").toStdString();
    QuitWithEscape(window);
}

}  // namespace
