// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking files in the real program: a right click on a row, "屏蔽此文件" chosen with the
// mouse in the pop-up menu, the row gone from the screen, blocklist.txt in the settings folder
// holding the file's hash, and the next search hiding the file and counting it. A blocklist.txt
// with a bad line before the start: the good rule still hides its file, the bad line is named in
// the status line until the next search.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "painted_text.hpp"
#include "quillon_instance.hpp"

namespace {

using namespace quillon::testing;

const QColor kStatusRed(255, 80, 80);

// The white count at the left of the status line, read among every count of up to five rows
// and three blocked files.
QString ResultsOn(const QImage& client) {
    QStringList candidates;
    for (int n = 0; n <= 5; ++n) {
        candidates << QString::fromUtf8("本页搜索结果: %1个").arg(n);
        for (int m = 1; m <= 3; ++m)
            candidates << QString::fromUtf8("本页搜索结果: %1个（已屏蔽%2个）").arg(n).arg(m);
    }
    const QRect area(10, client.height() - 20, 320, 20);
    const TextReading reading =
        ReadPaintedText(client.copy(area), Qt::white, StatusLineFont(), candidates);
    if (reading.index >= 0 && reading.score > 0.9 && reading.score - reading.runnerUp > 0.01)
        return candidates[reading.index];
    return ClearReading(reading, candidates, 0.9, 0.01);
}

// The part of the status line right of the status `status`: where what is wrong with
// blocklist.txt is named. The status is drawn at x 178, or 16 pixels after a longer count
// `results` (drawn at x 10).
QImage AfterStatus(const QImage& client, const QString& status, const QString& results = {}) {
    const QFontMetrics metrics(StatusLineFont());
    const int statusX = std::max(178, 10 + metrics.horizontalAdvance(results) + 16);
    const int x = statusX + metrics.horizontalAdvance(status) + 8;
    return client.copy(QRect(x, client.height() - 20, client.width() - x, 20));
}

class BlocklistE2e : public QuillonE2eTest {
  protected:
    // Three files only the first server has, in this order; the others have something else.
    bool SetUpWithThreeFiles() {
        instance = std::make_unique<QuillonInstance>();
        if (!instance->Problem().isEmpty()) {
            ADD_FAILURE() << instance->Problem().toStdString();
            return false;
        }
        for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
            instance->Servers()[i]->add_file(
                catalogue_file::make(Hash(static_cast<std::uint8_t>(i), 9), "unrelated.txt", 512));
        }
        for (const catalogue_file& file : ThreeFiles())
            instance->Servers()[0]->add_file(file);
        return true;
    }

    static std::vector<catalogue_file> ThreeFiles() {
        return {catalogue_file::make(Hash(0, 1), "film one.avi", 1048576),
                catalogue_file::make(Hash(0, 2), "film two.avi", 2097152),
                catalogue_file::make(Hash(0, 3), "film three.avi", 3145728)};
    }

    QString BlocklistPath() const { return instance->SettingsFolder() + "/blocklist.txt"; }
    QByteArray BlocklistText() const {
        QFile file(BlocklistPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    bool WaitForResults(const ShownWindow& window, const QString& expected, QImage& shot) {
        QString seen;
        const bool ok = Eventually([&] {
            shot = instance->Shot(window);
            seen = shot.isNull() ? QString("(no screenshot)") : ResultsOn(shot);
            return seen == expected;
        });
        if (!ok)
            ADD_FAILURE() << "the count reads " << seen.toStdString() << ", not "
                          << expected.toStdString();
        return ok;
    }

    // Return in the keyword box until the first server gets search number `count`: the window
    // takes a second Return only after its repeat guard, and the server's record says when it did.
    bool SearchAgain(const ShownWindow& window, std::size_t count) {
        const bool sent = Eventually([&] {
            instance->Click(window, KeywordBox(window.geometry.size()));
            instance->Key("Return");
            return instance->Servers()[0]->wait_for_searches(count, std::chrono::seconds(1));
        });
        EXPECT_TRUE(sent) << "the second search never reached the server";
        return sent;
    }
};

// The name column of the row drawn `row`-th from the top.
QImage NameStrip(const QImage& client, int row) {
    return client.copy(QRect(150, 180 + 55 * row + 5, 450, 40));
}

TEST_F(BlocklistE2e, BlockingARowFromItsMenuHidesTheFileNowAndInTheNextSearch) {
    ASSERT_TRUE(SetUpWithThreeFiles());
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(window, "film", 3));
    QImage before;
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 3个"), before));
    ASSERT_TRUE(Eventually([&] {
        before = instance->Shot(window);
        return NameStrip(before, 2) != NameStrip(before, 1);
    })) << "the rows do not show their names";

    // The right button on the second row ("film two.avi") opens the menu at the pointer.
    ASSERT_TRUE(instance->Click(window, place::RowText(1), 1, 3));
    const auto menu = instance->WaitForWindow(QStringLiteral("^文件操作$"), {}, 30s);
    ASSERT_TRUE(menu) << "no menu opened";
    instance->SaveArtefact(instance->Shot(*menu), "blocklist-menu");
    // Three items of one height under a one-pixel frame: the middle one is "屏蔽此文件".
    const QSize size = menu->geometry.size();
    ASSERT_TRUE(instance->Click(*menu, QPoint(size.width() / 2, size.height() / 2)));

    QImage after;
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 2个（已屏蔽1个）"), after));
    instance->SaveArtefact(after, "blocklist-after-block");
    EXPECT_TRUE(instance->Windows(QStringLiteral("^文件操作$")).empty());
    // The third row moved up into the second's place, and no third row is drawn.
    EXPECT_EQ(NameStrip(after, 1), NameStrip(before, 2)) << "the second row still shows";
    EXPECT_EQ(NameStrip(after, 0), NameStrip(before, 0));
    EXPECT_NE(NameStrip(after, 2), NameStrip(before, 2));
    EXPECT_EQ(BlocklistText(), "hash:E2000200000000000000000000000000\n");

    // The same search again: the server still sends the file, the list leaves it out. The
    // first server holds its answer until the test has seen the new search under way, however
    // slowly the screen is read.
    fake_ed2k_server& first = *instance->Servers()[0];
    first.update_options([](server_options& o) { o.search.answer = false; });
    ASSERT_TRUE(SearchAgain(window, 2));
    ASSERT_TRUE(WaitForStatus(window, kSearching));
    ASSERT_TRUE(first.send_packet(
        kProtoEdonkey, op::search_result,
        fake_ed2k_server::search_result_payload(ThreeFiles(), first.options().search, false)));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    QImage again;
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 2个（已屏蔽1个）"), again));
    instance->SaveArtefact(again, "blocklist-second-search");
    EXPECT_EQ(NameStrip(again, 0), NameStrip(before, 0));
    EXPECT_EQ(NameStrip(again, 1), NameStrip(before, 2));
    QuitWithEscape(window);
}

// The menu's other two items by real clicks: "复制链接" puts the row's link on the clipboard;
// "屏蔽文件名含…" opens the word box, and the word typed there blocks the files whose names hold
// it.
TEST_F(BlocklistE2e, TheMenuCopiesARowsLinkAndBlocksAWordTypedInItsBox) {
    ASSERT_TRUE(SetUpWithThreeFiles());
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(window, "film", 3));
    QImage shot;
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 3个"), shot));

    // Three items of one height: the top one is "复制链接", the bottom one "屏蔽文件名含…".
    const auto openMenu = [&](int row) -> std::optional<ShownWindow> {
        if (!instance->Click(window, place::RowText(row), 1, 3))
            return std::nullopt;
        return instance->WaitForWindow(QStringLiteral("^文件操作$"), {}, 30s);
    };
    const auto menu = openMenu(2);
    ASSERT_TRUE(menu) << "no menu opened";
    ASSERT_TRUE(
        instance->Click(*menu, QPoint(menu->geometry.width() / 2, menu->geometry.height() / 6)));
    const QString link =
        QStringLiteral("ed2k://|file|film three.avi|3145728|E2000300000000000000000000000000|/");
    QString copied;
    EXPECT_TRUE(Eventually([&] {
        copied = Clipboard();
        return copied == link;
    })) << "the clipboard holds "
        << copied.toStdString();
    // As after the row's copy button, a box says the link was copied.
    ASSERT_TRUE(ConfirmBox(QStringLiteral("^信息提示$")));

    const auto again = openMenu(0);
    ASSERT_TRUE(again) << "no menu opened the second time";
    ASSERT_TRUE(instance->Click(
        *again, QPoint(again->geometry.width() / 2, again->geometry.height() * 5 / 6)));
    const auto box = instance->WaitForWindow(QStringLiteral("^屏蔽文件名含…$"), {}, 30s);
    ASSERT_TRUE(box) << "no word box opened";
    ASSERT_TRUE(instance->Type("TWO"));
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 2个（已屏蔽1个）"), shot));
    instance->SaveArtefact(shot, "blocklist-after-word");
    EXPECT_EQ(BlocklistText(), "name:TWO\n");
    QuitWithEscape(window);
}

TEST_F(BlocklistE2e, ABadLineIsNamedAndTheGoodRulesStillHide) {
    ASSERT_TRUE(SetUpWithThreeFiles());
    ASSERT_TRUE(QDir().mkpath(instance->SettingsFolder()));
    QFile file(BlocklistPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hash:E2000002\nname:TWO\n");
    file.close();

    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    // The status, "状态: 无" once a server is logged in, and right after it the bad line. (The
    // fixture's reading of the status takes in the whole width, where the bad line is too.)
    const QStringList statuses = {kIdle, kConnecting.left(5), kSearching.left(5)};
    const QString problem = QString::fromUtf8(
        "blocklist.txt line 1: skipped \"hash:E2000002\": a hash is 32 hexadecimal digits, not 8");
    const QStringList candidates = {
        problem,
        QString::fromUtf8("blocklist.txt line 2: skipped \"name:TWO\": a hash is 32 hexadecimal "
                          "digits, not 8"),
        QString::fromUtf8("blocklist.txt: it is not a regular file, so none of its rules is "
                          "applied")};
    QString status, seen;
    QImage named;
    const bool wasNamed = Eventually([&] {
        named = instance->Shot(window);
        const int width = QFontMetrics(StatusLineFont()).horizontalAdvance(kIdle) + 4;
        status =
            ClearReading(ReadPaintedText(named.copy(QRect(178, named.height() - 20, width, 20)),
                                         kStatusRed, StatusLineFont(), statuses),
                         statuses, 0.5, 0.1);
        seen = ClearReading(
            ReadPaintedText(AfterStatus(named, kIdle), kStatusRed, StatusLineFont(), candidates),
            candidates, 0.5, 0.02);
        return status == kIdle && seen == problem;
    });
    instance->SaveArtefact(named, "blocklist-bad-line-named");
    ASSERT_TRUE(wasNamed) << "the status shows " << status.toStdString() << ", after it "
                          << seen.toStdString();

    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("film"));
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    QImage shot;
    ASSERT_TRUE(WaitForResults(window, QString::fromUtf8("本页搜索结果: 2个（已屏蔽1个）"), shot));
    instance->SaveArtefact(shot, "blocklist-bad-line-search");
    EXPECT_EQ(
        CountColoured(AfterStatus(shot, kDone, QString::fromUtf8("本页搜索结果: 2个（已屏蔽1个）")),
                      kStatusRed),
        0)
        << "the bad line is still named after the search";
    EXPECT_GT(CountColoured(shot.copy(StatusArea(shot.size())), kStatusRed), 0);
    QuitWithEscape(window);
}

}  // namespace
