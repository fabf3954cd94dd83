// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's rules that need no window: the status line, the layout, the Enter guard,
// the full-screen setting and what a refused keyword tells the user.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/app_settings.hpp"
#include "app/enter_guard.hpp"
#include "app/main_layout.hpp"
#include "app/search_refusal.hpp"
#include "app/status_line.hpp"
#include "search/search_engine.hpp"

namespace {

// The expected texts are spelled out here rather than taken from the code under test, so any
// change of wording in BuildStatusLine shows up as a failure.
const QString kIdle = QStringLiteral("状态: 无");
const QString kSearching = QStringLiteral("状态: 搜索中...");
const QString kFinished = QStringLiteral("状态: 搜索完成.");
const QString kConnecting = QStringLiteral("状态: 连接Emule服务器中，请耐心等待...");
const QString kUnreachable = QStringLiteral("状态: 无法连接Emule服务器，稍后自动重试...");

// From weakest to strongest, the table expects idle or searching (active 0 or 1), finished (any
// rows), connecting (server 5), unreachable, and last the blank line of a web site. For example,
// active 1 with 5 rows and server 5 reads as connecting, though the rows alone would mean
// finished.
TEST(StatusLine, LaterRulesWinOnTheEmuleEngine) {
    struct Case {
        int engine, active, rows, server;
        bool unreachable;
        QString results, status;
    };
    const QString none;
    const Case cases[] = {
        {1, 0, 0, 4, false, QStringLiteral("本页搜索结果: 0个"), kIdle},
        {1, 1, 0, 4, false, QStringLiteral("本页搜索结果: 0个"), kSearching},
        {1, 1, 17, 4, false, QStringLiteral("本页搜索结果: 17个"), kFinished},
        {1, 0, 2000, 4, false, QStringLiteral("本页搜索结果: 2000个"), kFinished},
        {1, 1, 5, 5, false, QStringLiteral("本页搜索结果: 5个"), kConnecting},
        {1, 0, 0, 5, false, QStringLiteral("本页搜索结果: 0个"), kConnecting},
        {0, 1, 0, 4, false, QStringLiteral("本页搜索结果: 0个"), kSearching},
        // Neither state value of the search stands: the finished text needs rows.
        {1, 7, 0, 4, false, QStringLiteral("本页搜索结果: 0个"), none},
        // No server can be reached: that wins over connecting, and over what a search did
        // while a server was still there.
        {1, 0, 0, 5, true, QStringLiteral("本页搜索结果: 0个"), kUnreachable},
        {1, 1, 0, 5, true, QStringLiteral("本页搜索结果: 0个"), kUnreachable},
        {1, 1, 8, 4, true, QStringLiteral("本页搜索结果: 8个"), kUnreachable},
        {0, 0, 0, 4, true, QStringLiteral("本页搜索结果: 0个"), kUnreachable},
        // A web site in front: both parts blank, whatever the search does.
        {2, 1, 9, 5, false, none, none},
        {3, 0, 0, 4, false, none, none},
        {4, 1, 0, 4, false, none, none},
        {2, 0, 0, 5, true, none, none},
    };
    for (const Case& c : cases) {
        // The Kad and blocked-file arguments are left at their defaults here; the next two tests
        // cover them.
        const StatusLine line = BuildStatusLine(c.engine, c.active, c.rows, c.server, c.unreachable);
        EXPECT_EQ(line.results, c.results)
            << c.engine << " " << c.active << " " << c.rows << " " << c.unreachable;
        EXPECT_EQ(line.status, c.status)
            << c.engine << " " << c.active << " " << c.rows << " " << c.unreachable;
    }
}

// A count of -1 stands for Kad being off and gives no text, while 0 means it is on without a live
// contact and gets words instead of a number.
TEST(StatusLine, TheKadCountFollowsTheStatusOnlyWhileKadIsOn) {
    struct Case {
        int engine, kadLive;
        QString kad;
    };
    const Case cases[] = {
        {1, -1, QString()},  // no nodes.dat, no bootstrap node: the line is as it always was
        {1, 0, QStringLiteral("Kad: 未连接")},
        {1, 1, QStringLiteral("Kad: 1")},
        {1, 37, QStringLiteral("Kad: 37")},
        {2, 37, QString()},  // a web site in front: no Kad text either
        {4, 0, QString()},
    };
    for (const Case& c : cases) {
        // One active search, 3 rows and server 4 make a finished status, so the check below can
        // tell whether a Kad count disturbs it.
        const StatusLine line = BuildStatusLine(c.engine, 1, 3, 4, false, c.kadLive);
        EXPECT_EQ(line.kad, c.kad) << c.engine << " " << c.kadLive;
        // Engines 2 and 4 are web sites, whose status is blank, so the finished text can be
        // expected of engine 1 alone.
        if (c.engine == 1) {
            EXPECT_EQ(line.status, kFinished) << "the status itself is untouched";
        }
    }
}

// Files the blocklist kept out of this list are counted after the rows, only when there are any.
TEST(StatusLine, BlockedFilesAreCountedAfterTheRows) {
    struct Case {
        int engine, rows, hidden;
        QString results;
    };
    // The blocked count does not depend on visible rows: 0 rows with 12 blocked files still shows
    // both numbers.
    const Case cases[] = {
        {1, 3, 0, QStringLiteral("本页搜索结果: 3个")},
        {1, 3, 1, QStringLiteral("本页搜索结果: 3个（已屏蔽1个）")},
        {1, 0, 12, QStringLiteral("本页搜索结果: 0个（已屏蔽12个）")},
        {1, 2000, 345, QStringLiteral("本页搜索结果: 2000个（已屏蔽345个）")},
        {2, 3, 5, QString()},  // a web site in front: no count at all
    };
    for (const Case& c : cases) {
        // The -1 keeps Kad off; it has to be given because the blocked count comes after it in the
        // argument list.
        const StatusLine line = BuildStatusLine(c.engine, 1, c.rows, 4, false, -1, c.hidden);
        EXPECT_EQ(line.results, c.results) << c.engine << " " << c.rows << " " << c.hidden;
    }
}

TEST(MainLayout, PlacesEveryControlForTheClientSize) {
    const MainLayout l = ComputeMainLayout(1264, 761);
    // The three offsets fit 50, 65 and 80 percent of the 1248-wide result list, fractions dropped:
    // 1248 * 0.65 = 811.2 gives 811. The captions below are these offsets moved right by 90, as in
    // 90 + 624 = 714.
    EXPECT_EQ(l.c50, 624);
    EXPECT_EQ(l.c65, 811);
    EXPECT_EQ(l.c80, 998);
    EXPECT_EQ(l.columnCaptions[0], QPoint(90, 153));
    EXPECT_EQ(l.columnCaptions[1], QPoint(714, 153));
    EXPECT_EQ(l.columnCaptions[2], QPoint(901, 153));
    EXPECT_EQ(l.columnCaptions[3], QPoint(1088, 153));
    EXPECT_EQ(l.sortButtons[0], QPoint(160, 156));
    EXPECT_EQ(l.sortButtons[1], QPoint(799, 156));
    EXPECT_EQ(l.sortButtons[2], QPoint(971, 156));
    EXPECT_EQ(l.keywordBox, QRect(13, 50, 744, 30));
    EXPECT_EQ(l.searchButton, QPoint(764, 50));
    EXPECT_EQ(l.hotWordsButton, QPoint(864, 50));
    // The three window buttons stand 36 apart and end at the right edge: 1228 + 36 = 1264.
    EXPECT_EQ(l.minimizeButton, QPoint(1156, 0));
    EXPECT_EQ(l.maximizeOrRestoreButton, QPoint(1192, 0));
    EXPECT_EQ(l.closeButton, QPoint(1228, 0));
    // The list and the browser start at different heights but share a bottom edge, 180 + 551 = 150
    // + 581 = 731, which leaves 30 of the 761 for the bottom line.
    EXPECT_EQ(l.resultList, QRect(7, 180, 1248, 551));
    EXPECT_EQ(l.browser, QRect(7, 150, 1250, 581));
    EXPECT_EQ(l.siteLink, QRect(1119, 738, 150, 30));
    EXPECT_EQ(l.homeIcon, QPoint(1094, 734));
    EXPECT_EQ(l.resultsText, QRect(10, 741, 180, 30));
    EXPECT_EQ(l.statusText, QRect(178, 741, 400, 30));
    const std::array<QPoint, 4> tabs = {QPoint(10, 100), QPoint(150, 100), QPoint(290, 100),
                                        QPoint(430, 100)};
    EXPECT_EQ(l.tabs, tabs);
}

TEST(MainLayout, SmallSizesAreNotGuarded) {
    // Only the window's own two sizes ever reach the layout; a narrow one simply goes negative.
    const MainLayout l = ComputeMainLayout(400, 300);
    // At width 1264 the box is 744 wide, so 520 goes to the rest; 400 - 520 = -120.
    EXPECT_EQ(l.keywordBox.width(), -120);
}

// A press counts only when more than 2000 ms have passed since the last one taken, so exactly 2000
// is still refused. Unsigned 32-bit subtraction carries this across the wrap: 0x000006D0 is 1744,
// and 0xFFFFFF00 lies 256 before zero, which makes 2000.
TEST(EnterGuard, OnePressPerTwoSecondsAcrossTheTickWrap) {
    struct Case {
        std::uint32_t last, now;
        bool taken;
    };
    const Case cases[] = {
        {0, 2000, false},  // the first two seconds after the tick count began
        {0, 2001, true},
        {5000, 5000, false},
        {5000, 7000, false},
        {5000, 7001, true},
        {0xFFFFFF00u, 0x000006D0u, false},  // 2000 ms across the wrap
        {0xFFFFFF00u, 0x000006D1u, true},
    };
    for (const Case& c : cases) {
        // A copy, because TakeEnterPress changes the value it is given.
        std::uint32_t last = c.last;
        EXPECT_EQ(TakeEnterPress(c.now, last), c.taken) << c.last << " " << c.now;
        // A refused press must leave the old time alone; otherwise repeated presses would keep
        // pushing the end of the wait further away.
        EXPECT_EQ(last, c.taken ? c.now : c.last);
    }
}

// Points the settings code at a fresh temporary folder through XDG_CONFIG_HOME, so that tests
// neither touch the user's own settings nor see each other's files. GoogleTest builds a new
// fixture object for each test, and QTemporaryDir removes its folder when that object goes.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    }
    // Gives an empty text for a file that cannot be opened, so a missing file and an empty one
    // look the same here.
    QString ConfigText() const {
        QFile file(home.path() + "/Lorvane/config.ini");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Replaces the whole file, as WriteOnly truncates it; the tables below rely on this to keep
    // one case from leaking into the next. The folder is made first because no settings call may
    // have run yet.
    void WriteConfig(const QByteArray& text) const {
        QDir().mkpath(home.path() + "/Lorvane");
        QFile file(home.path() + "/Lorvane/config.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file object closes at the end of the function, which flushes the text before the
        // test reads it back.
        file.write(text);
    }
    QTemporaryDir home;
};

TEST_F(SettingsFile, MissingFileReadsZeroAndTheFolderExistsAfterwards) {
    // Has to come first: SetUp makes only the parent folder, and it is this read that must leave
    // "Lorvane" behind without creating config.ini.
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_TRUE(QDir(home.path() + "/Lorvane").exists());
    EXPECT_FALSE(QFile::exists(home.path() + "/Lorvane/config.ini"));
    EXPECT_EQ(SettingsFilePath(), home.path() + "/Lorvane/config.ini");
}

// Section and key match in any case, and reading stops at the first character that is no digit:
// "1yes" gives 1 and "yes" gives 0. A 7 comes back as 7, not reduced to 1.
TEST_F(SettingsFile, ValuesReadAsTheirLeadingDigits) {
    const struct {
        QByteArray text;
        int value;
    } cases[] = {
        {"[OPTIONS]\nFullScreen=1\n", 1},      {"[OPTIONS]\nFullScreen=7\n", 7},
        {"[options]\nfullscreen = 1yes\n", 1}, {"[OPTIONS]\nFullScreen=yes\n", 0},
        {"[OTHER]\nFullScreen=1\n", 0},        {"\x01\x02garbage\xff\n", 0},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        EXPECT_EQ(LoadSettings(), c.value) << c.text.toStdString();
    }
}

TEST_F(SettingsFile, SavingWritesOnlyTheOneKeyAndKeepsTheRest) {
    // The comment line and the foreign section are there to prove that saving leaves them as they
    // were, down to the order of lines.
    WriteConfig("; mine\n[SITES]\nSite1=http://example.org\n[OPTIONS]\nFullScreen=7\n");
    EXPECT_EQ(LoadSettings(), 7);
    SaveSettings(1);
    EXPECT_EQ(ConfigText(), "; mine\n[SITES]\nSite1=http://example.org\n[OPTIONS]\nFullScreen=1\n");
    SaveSettings(0);
    EXPECT_EQ(LoadSettings(), 0);
}

TEST_F(SettingsFile, TheFirstWriteCreatesTheFile) {
    // Reading first puts the settings folder in place, while the file itself is still missing when
    // SaveSettings runs.
    LoadSettings();
    SaveSettings(1);
    EXPECT_EQ(ConfigText(), "[OPTIONS]\nFullScreen=1\n");
}

// The first listening port: a plain number from 0 to 65524, or the usual 4668. The program never
// writes the key.
TEST_F(SettingsFile, ListenPortIsAPlainNumberThatLeavesRoomForTwelvePorts) {
    // The limit follows from twelve ports in a row: 65524 + 11 = 65535, the highest port there is.
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits, so it must give 4668 instead.
    // Unlike FullScreen, a number with anything after it is refused whole; only blanks around it
    // are dropped.
    const struct {
        QByteArray text;
        int port;
    } cases[] = {
        {"", 4668},
        {"[OPTIONS]\nFullScreen=1\n", 4668},
        {"[OPTIONS]\nListenPort=0\n", 0},
        {"[options]\nlistenport = 5000 \n", 5000},
        {"[OPTIONS]\nListenPort=65524\n", 65524},
        {"[OPTIONS]\nListenPort=65525\n", 4668},
        {"[OPTIONS]\nListenPort=99999\n", 4668},
        {"[OPTIONS]\nListenPort=4294967296\n", 4668},
        {"[OPTIONS]\nListenPort=-1\n", 4668},
        {"[OPTIONS]\nListenPort=+5000\n", 4668},
        {"[OPTIONS]\nListenPort=5000x\n", 4668},
        {"[OPTIONS]\nListenPort=50 00\n", 4668},
        {"[OPTIONS]\nListenPort=\n", 4668},
        {"[OTHER]\nListenPort=0\n", 4668},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        EXPECT_EQ(LoadListenPort(), c.port) << c.text.toStdString();
    }
    // Port 0 differs from the default, so a save that lost or rewrote the key would show. The new
    // FullScreen key goes after it in the same section.
    WriteConfig("[OPTIONS]\nListenPort=0\n");
    SaveSettings(1);
    EXPECT_EQ(ConfigText(), "[OPTIONS]\nListenPort=0\nFullScreen=1\n");
}

// Kad bootstrap nodes: host:port entries, several separated by commas or spaces; anything else
// is left out without losing the good ones.
TEST_F(SettingsFile, KadBootstrapTakesEveryHostPortEntryAndSkipsTheRest) {
    // Ports run from 1 to 65535 and the host must not be empty. In the last case 0, 65536, "x", a
    // missing host and a missing port each drop their own entry, and only "e:65535" is left.
    const struct {
        QByteArray text;
        QStringList nodes;
    } cases[] = {
        {"", {}},
        {"[OPTIONS]\nKadBootstrap=\n", {}},
        {"[OPTIONS]\nKadBootstrap=1.2.3.4:4672\n", {"1.2.3.4:4672"}},
        {"[OPTIONS]\nKadBootstrap=kad.example.org:4672, 5.6.7.8:1\n",
         {"kad.example.org:4672", "5.6.7.8:1"}},
        {"[OPTIONS]\nKadBootstrap=a:0 b:65536 c:x :5 d e:65535\n", {"e:65535"}},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        EXPECT_EQ(LoadKadBootstrap(), c.nodes) << c.text.toStdString();
    }
    WriteConfig("[OPTIONS]\nNodesDatUrl= http://example.org/nodes.dat \n");
    EXPECT_EQ(LoadNodesDatUrl(), QStringLiteral("http://example.org/nodes.dat"));
    // Writing a file without the key shows that the address is read anew and not remembered from
    // the call before.
    WriteConfig("[OPTIONS]\nFullScreen=1\n");
    EXPECT_EQ(LoadNodesDatUrl(), QString());
}

// The address of the server list: trimmed, and empty (never downloaded) unless set.
TEST_F(SettingsFile, ServerListUrlIsReadTrimmedAndIsEmptyByDefault) {
    // The NodesDatUrl case guards against mixing up the two address keys, and "%20" must come back
    // undecoded.
    const struct {
        QByteArray text;
        QString url;
    } cases[] = {
        {"", QString()},
        {"[OPTIONS]\nNodesDatUrl=http://example.org/nodes.dat\n", QString()},
        {"[OPTIONS]\nServerListUrl=\n", QString()},
        {"[OPTIONS]\nServerListUrl= http://example.org/server.met \n",
         QStringLiteral("http://example.org/server.met")},
        {"[options]\nserverlisturl=https://example.org/a%20b.met\n",
         QStringLiteral("https://example.org/a%20b.met")},
        {"[OTHER]\nServerListUrl=http://example.org/server.met\n", QString()},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        EXPECT_EQ(LoadServerListUrl(), c.url) << c.text.toStdString();
    }
}

TEST(RefusalMessage, EveryReasonOfTheBuilderSaysWhatToChange) {
    // The codes the query builder gives as reasons; a new one needs its own text in RefusalMessage
    // and a place here.
    const char* reasons[] = {"unclosed_quotation_mark", "operator_incorrect_place",
                             "empty_brackets",          "incorrect_brackets_count",
                             "input_string_too_large",  "search_expression_too_complex"};
    QStringList seen;
    for (const char* reason : reasons) {
        const QString text = RefusalMessage(reason);
        EXPECT_FALSE(text.isEmpty());
        // The raw code must not reach the user when there is a proper text for it.
        EXPECT_FALSE(text.contains(QLatin1String(reason))) << reason;
        // Each reason needs a text of its own, so two codes sharing one message fail here.
        EXPECT_FALSE(seen.contains(text)) << reason;
        seen << text;
    }
    // An unknown code is shown in the message itself, so that the reason is not lost.
    EXPECT_TRUE(RefusalMessage("something_new").contains(QLatin1String("something_new")));
}

}  // namespace
