// SPDX-License-Identifier: GPL-3.0-or-later
// Merged rows in the real program: with "MergeDuplicates=1" in its settings, twelve servers that
// all hold the same file (1 to 12 sources, and the first server lists it twice, the second time
// with 100) give one row whose sources are the sum over the servers, 78, counted once on the
// status line, and Ctrl+A, Ctrl+C copy its one link.
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "painted_text.hpp"
#include "quillon_instance.hpp"
#include "result_list_screen.hpp"

// Texts in failure messages as people read them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

// The sources of the row whose band starts at `top`: 14 px bold Arial in white, read against
// `candidates`; a description of what was there when none stands out.
QString ReadSources(const QImage& shot, int top, const QStringList& candidates) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setBold(true);
    const QRect area(kList.x() + 907, top, 170, kBandHeight);
    const TextReading reading = ReadPaintedText(shot.copy(area), Qt::white, font, candidates);
    return ClearReading(reading, candidates, 0.97, 0.01);
}

const QString kLink =
    QStringLiteral("ed2k://|file|merged film.avi|734003200|E2000000000000000000000000000000|/");

class MergedRows : public QuillonE2eTest {};

TEST_F(MergedRows, TwelveServersOfOneFileShowOneRowWithTheirSourcesSummed) {
    Launch([](int, server_options& o) { o.strict = true; });
    instance->WriteSettings("[OPTIONS]\nMergeDuplicates=1\n");
    for (int s = 0; s < 12; ++s) {
        auto file = catalogue_file::make(Hash(0, 0), "merged film.avi", 734003200);
        file.sources = static_cast<std::uint32_t>(s + 1);
        instance->Servers()[s]->add_file(file);
        if (s == 0) {
            file.sources = 100;  // the same server again: it counts once
            instance->Servers()[s]->add_file(file);
        }
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    // Every server is asked: each has logged the program in before the search goes out.
    for (int s = 0; s < 12; ++s)
        ASSERT_TRUE(instance->Servers()[s]->wait_for_logins(1, 60s)) << "server " << s;
    ASSERT_TRUE(SearchWithReturn(window, "merged", 1));
    for (int s = 0; s < 12; ++s)
        ASSERT_TRUE(instance->Servers()[s]->wait_for_searches(1, 60s)) << "server " << s;

    // The sums a wrong count would show: without merging (one server's count alone), a server
    // counted twice, one server left out.
    QStringList candidates;
    for (int n : {78, 178, 177, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 101})
        candidates << QString::fromUtf8("%1个").arg(n);
    for (int n = 1; n <= 12; ++n)
        candidates << QString::fromUtf8("%1个").arg(78 - n);
    QImage shot;
    QString sources;
    std::vector<int> tops;
    EXPECT_TRUE(Eventually([&] {
        shot = instance->Shot(window);
        tops = WholeRowTops(shot);
        sources = tops.empty() ? QString("(no row)") : ReadSources(shot, tops[0], candidates);
        return tops.size() == 1 && sources == QString::fromUtf8("78个");
    })) << tops.size()
        << " rows on the screen, the first with " << sources.toStdString();
    instance->SaveArtefact(shot, "merge-one-row");
    EXPECT_EQ(RowCountOn(shot, 30), 1);
    EXPECT_EQ(tops.size(), 1u);
    EXPECT_EQ(sources, QString::fromUtf8("78个"));

    // The keys go to the list: the window has the focus and the pointer is over the list.
    QString copied;
    EXPECT_TRUE(Eventually(
        [&] {
            instance->Focus(window);
            instance->MovePointer(window.ToScreen(place::RowText(3)));
            instance->Key("ctrl+a ctrl+c");
            copied = Clipboard();
            return copied == kLink;
        },
        60s));
    EXPECT_EQ(copied, kLink);
    QuitWithEscape(window);
    EXPECT_EQ(instance->Setting("OPTIONS", "MergeDuplicates"), QString("1"));
}

}  // namespace
