// SPDX-License-Identifier: GPL-3.0-or-later
// The keyword history across a restart, used as a person uses it: keywords typed and searched
// with Return and the search button, the program ended with Esc and started again, Up pressed in
// the keyword box, its drop-down opened with Down. What the box and the list show is read off
// the screen, and what the box holds is confirmed by the search the fake servers receive; the
// settings file is read from outside.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "painted_text.hpp"
#include "quillon_instance.hpp"

// Texts in failure messages as people read them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;


// The keyword box's 16 px "宋体", black on white.
QFont KeywordBoxFont() {
    QFont font(QString::fromUtf8("宋体"));
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    return font;
}

class KeywordHistoryE2e : public QuillonE2eTest {
  protected:
    // Which of `candidates` the keyword box shows, or a description of what it shows.
    QString BoxText(const ShownWindow& window, const QStringList& candidates) {
        const QImage shot = instance->Shot(window);
        if (shot.isNull())
            return "(no screenshot)";
        // The box runs from x 13 as far to the right of its middle as to the left.
        const QPoint middle = KeywordBox(shot.size());
        const QImage area = shot.copy(QRect(13, middle.y() - 15, 2 * (middle.x() - 13), 30));
        return ClearReading(ReadPaintedText(area, Qt::black, KeywordBoxFont(), candidates),
                            candidates, 0.5, 0.1);
    }

    // The drop-down's second entry, when it is open under the box: its frame, in the box's
    // frame colour, where the window shows its teal band, and one of `candidates` in its second
    // row (the first is selected, its text drawn over the selection's colour).
    QString SecondListEntry(const ShownWindow& window, const QStringList& candidates) {
        const QImage shot = instance->Shot(window);
        if (shot.isNull())
            return "(no screenshot)";
        if (shot.pixelColor(12, 100) != QColor(168, 199, 221))
            return "(no list)";
        const QPoint middle = KeywordBox(shot.size());
        const QImage row = shot.copy(QRect(13, 106, 2 * (middle.x() - 13), 22));
        return ClearReading(ReadPaintedText(row, Qt::black, KeywordBoxFont(), candidates),
                            candidates, 0.5, 0.1);
    }

    bool BoxShows(const ShownWindow& window, const QString& expected) {
        const QStringList candidates = {"alpha", "beta"};
        QString seen;
        const bool ok = Eventually([&] {
            seen = BoxText(window, candidates);
            return seen == expected;
        });
        if (!ok) {
            ADD_FAILURE() << "the keyword box shows " << seen.toStdString() << ", not "
                          << expected.toStdString();
            instance->SaveArtefact(instance->Shot(window), "history-box");
        }
        return ok;
    }
};

TEST_F(KeywordHistoryE2e, SearchedKeywordsComeBackWithUpAfterARestart) {
    Launch();
    for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
        auto& server = *instance->Servers()[i];
        const auto s = static_cast<std::uint8_t>(i);
        server.add_file(
            catalogue_file::make(Hash(s, 0), "alpha " + std::to_string(i) + ".avi", 1000));
        server.add_file(
            catalogue_file::make(Hash(s, 1), "beta " + std::to_string(i) + ".avi", 1000));
    }
    instance->WriteSettings("; kept\n[SITES]\nSite3=http://127.0.0.1:9\n");

    // First run: "alpha" with Return, then "beta" with the search button (a second Return
    // within two seconds would be the same key press held down).
    ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(window, "alpha", 12));
    ASSERT_TRUE(EveryServerSearched(*instance, 1));
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Key("ctrl+a"));
    ASSERT_TRUE(instance->Type("beta"));
    ASSERT_TRUE(instance->Click(window, place::kSearchButton));
    ASSERT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 2); }));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    EXPECT_TRUE(Eventually([&] { return instance->Setting("HISTORY", "2") == "\"alpha\""; }))
        << FileTail(instance->SettingsFolder() + "/config.ini").toStdString();
    EXPECT_EQ(instance->Setting("HISTORY", "1"), "\"beta\"");
    EXPECT_EQ(instance->Setting("SITES", "Site3"), "http://127.0.0.1:9");
    QuitWithEscape(window);

    // Second run: the box starts empty; Up shows the newer keyword, Up again the older one.
    instance->Start();
    const auto again = instance->WaitForMainWindow();
    ASSERT_TRUE(again) << instance->Log(1).toStdString();
    window = *again;
    ASSERT_TRUE(WaitForStatus(window, kIdle));
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    // Nothing but the blinking cursor in it yet.
    const QString before = BoxText(window, {"alpha", "beta"});
    EXPECT_TRUE(before.startsWith("(unreadable")) << before.toStdString();
    ASSERT_TRUE(instance->Key("Up"));
    ASSERT_TRUE(BoxShows(window, "beta"));
    ASSERT_TRUE(instance->Key("Up"));
    ASSERT_TRUE(BoxShows(window, "alpha"));

    // Return searches what the box holds: every server's record ends with it.
    ASSERT_TRUE(instance->Key("Return"));
    EXPECT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 3); }));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    for (const auto& server : instance->Servers())
        EXPECT_EQ(SearchTexts(*server), "\"alpha\"|\"beta\"|\"alpha\"");
    EXPECT_TRUE(Eventually([&] { return instance->Setting("HISTORY", "1") == "\"alpha\""; }));
    EXPECT_EQ(instance->Setting("HISTORY", "2"), "\"beta\"");
    EXPECT_EQ(instance->Setting("HISTORY", "3"), std::nullopt);

    // The drop-down: Down in the emptied box opens it, the older keyword second; Down and
    // Return there put the next one in the box and search nothing. The search button then
    // searches it: every server's record ends with it, after the three before.
    ASSERT_TRUE(instance->Key("ctrl+a BackSpace"));
    ASSERT_TRUE(instance->Key("Down"));
    QString second;
    EXPECT_TRUE(Eventually([&] {
        second = SecondListEntry(window, {"alpha", "beta"});
        return second == "beta";
    })) << "the list's second entry: "
        << second.toStdString();
    if (second != "beta")
        instance->SaveArtefact(instance->Shot(window), "history-list");
    ASSERT_TRUE(instance->Key("Down Return"));
    ASSERT_TRUE(BoxShows(window, "beta"));
    EXPECT_TRUE(Eventually([&] { return SecondListEntry(window, {"alpha", "beta"}) == "(no list)"; }));
    ASSERT_TRUE(instance->Click(window, place::kSearchButton));
    EXPECT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 4); }));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    for (const auto& server : instance->Servers())
        EXPECT_EQ(SearchTexts(*server), "\"alpha\"|\"beta\"|\"alpha\"|\"beta\"");
    EXPECT_TRUE(Eventually([&] { return instance->Setting("HISTORY", "1") == "\"beta\""; }));
    EXPECT_EQ(instance->Setting("HISTORY", "2"), "\"alpha\"");
    QuitWithEscape(window, 1);
}

}  // namespace
