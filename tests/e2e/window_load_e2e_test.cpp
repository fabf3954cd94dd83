// SPDX-License-Identifier: GPL-3.0-or-later
// The real window under load and through recovery, driven as a person drives it (xdotool on the
// private desktop) and read from outside: the screen, read with the painted-text helpers, what
// the fake servers received, the display's clipboard. Twelve full answers against the row limit,
// a server that drops its connection and comes back, a second search that overtakes the first,
// the texts each row paints, and a server list longer than the twelve workers. The servers are
// strict, as real ones are.
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "painted_text.hpp"
#include "quillon_instance.hpp"
#include "result_list_screen.hpp"
#include "server_met_file.hpp"

// Texts in failure messages as people read them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

// ---- the list as a person reads it ------------------------------------------------------------

// The list's texts: bold Arial, 18 px for the row number and 14 px for the rest, in white.
QFont ListFont(int pixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

enum class Field { Number, Name, Size, Sources };

// Where a text of the row whose band starts at `top` (client coordinates) is drawn: the box the
// list lays it out in, a little wider, short of the next box and of the row's buttons.
QRect FieldArea(Field field, int top) {
    switch (field) {
        case Field::Number:
            return QRect(kList.x() + 18, top, 62, kBandHeight);
        case Field::Name:
            return QRect(kList.x() + 76, top, 330, kBandHeight);
        case Field::Size:
            return QRect(kList.x() + 710, top, 195, kBandHeight);
        case Field::Sources:
            return QRect(kList.x() + 907, top, 170, kBandHeight);
    }
    return {};
}

// The candidate the white text in `area` reads as; a description of what was there when no
// candidate stands out. The list draws its texts at whole pixels, so the right candidate covers
// them all but exactly.
QString ReadText(const QImage& shot, QRect area, int pixels, const QStringList& candidates) {
    const TextReading reading =
        ReadPaintedText(shot.copy(area), Qt::white, ListFont(pixels), candidates);
    return ClearReading(reading, candidates, 0.97, 0.01);
}

QString ReadField(const QImage& shot, Field field, int top, const QStringList& candidates) {
    return ReadText(shot, FieldArea(field, top), field == Field::Number ? 18 : 14, candidates);
}

QString RowNumber(int n) {
    return QString::asprintf("%03d", n);
}

struct ShownRow {
    int top = 0;
    int number = 0;  // 0: its number is none of the candidates
    QString numberText;
};

// The number of the whole row at `top`, read against first..last.
ShownRow ReadRowNumber(const QImage& shot, int first, int last, int top) {
    QStringList candidates;
    for (int n = first; n <= last; ++n)
        candidates << RowNumber(n);
    ShownRow row;
    row.top = top;
    row.numberText = ReadField(shot, Field::Number, top, candidates);
    const int index = static_cast<int>(candidates.indexOf(row.numberText));
    row.number = index >= 0 ? first + index : 0;
    return row;
}

// The whole rows on the screen with their numbers read against first..last.
std::vector<ShownRow> ReadRowNumbers(const QImage& shot, int first, int last) {
    std::vector<ShownRow> rows;
    for (const int top : WholeRowTops(shot))
        rows.push_back(ReadRowNumber(shot, first, last, top));
    return rows;
}

bool Shows(const std::vector<ShownRow>& rows, int number) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const ShownRow& r) { return r.number == number; });
}

QString Numbers(const std::vector<ShownRow>& rows) {
    QStringList numbers;
    for (const ShownRow& r : rows)
        numbers << r.numberText;
    return numbers.join(' ');
}

// The row count on the status line, read against counts near `rows`.
QString RowCountText(const QImage& shot, int rows) {
    QStringList candidates;
    for (const int n : {rows, rows - 1, rows + 1, rows - 300, rows + 300})
        if (n >= 0)
            candidates << QString::fromUtf8("本页搜索结果: %1个").arg(n);
    const QRect area(10, shot.height() - 20, 180, 20);
    const TextReading reading =
        ReadPaintedText(shot.copy(area), Qt::white, StatusLineFont(), candidates);
    return ClearReading(reading, candidates, 0.9, 0.01);
}

QString CountLine(int rows) {
    return QString::fromUtf8("本页搜索结果: %1个").arg(rows);
}

// The file names in a list of ed2k links, one link per line, sorted.
QStringList SortedNamesOfLinks(const QString& links) {
    QStringList names;
    for (const QString& link : links.split('\n', Qt::SkipEmptyParts))
        names << link.section('|', 2, 2);
    names.sort();
    return names;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

class WindowLoad : public QuillonE2eTest {
  protected:
    // Every server strict, as real servers are, and then whatever `more` asks.
    void LaunchStrict(const std::function<void(int, server_options&)>& more = {}) {
        Launch([more](int i, server_options& o) {
            o.strict = true;
            if (more)
                more(i, o);
        });
    }

    // Selects every row and copies their links (Ctrl+A, Ctrl+C with the pointer over the list)
    // until the clipboard names `expected`; gives the names it held last, sorted.
    QStringList CopiedNames(const QStringList& expected) {
        QStringList names;
        Eventually(
            [&] {
                FocusList();
                instance->Key("ctrl+a ctrl+c");
                names = SortedNamesOfLinks(Clipboard());
                return names == expected;
            },
            90s);
        return names;
    }

    // The keys go to the list: the window has the focus, and the pointer moving over the list
    // gives it to the list.
    void FocusList() {
        instance->Focus(m_window);
        for (int row : {4, 5}) {
            const QPoint at = m_window.ToScreen(place::RowText(row));
            instance->Desktop().Xdotool(
                {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        }
    }

    // Drags the scroll bar's thumb from the top of the bar to below the list's bottom edge.
    bool DragThumbFromTopToBottom() {
        const QPoint thumb = m_window.ToScreen(QPoint(kList.right() - 7, kList.top() + 13 + 10));
        const QPoint below = m_window.ToScreen(QPoint(kList.right() - 7, kList.bottom() + 40));
        return instance->Desktop()
            .Xdotool({"mousemove", "--sync", QString::number(thumb.x()), QString::number(thumb.y()),
                      "mousedown", "1", "mousemove", "--sync", QString::number(below.x()),
                      QString::number(below.y()), "mouseup", "1"})
            .ok();
    }

    // Turns the wheel over the list by `notches`, up when negative.
    bool Wheel(int notches) {
        const QPoint over = m_window.ToScreen(place::RowText(4));
        return notches == 0 || instance->Desktop()
                                   .Xdotool({"mousemove", "--sync", QString::number(over.x()),
                                             QString::number(over.y()), "click", "--repeat",
                                             QString::number(std::abs(notches)), "--delay", "20",
                                             notches < 0 ? "4" : "5"})
                                   .ok();
    }

    // Waits until the whole rows on the screen, read against first..last, satisfy `ready`.
    std::vector<ShownRow> WaitForRows(
        int first, int last, const std::function<bool(const std::vector<ShownRow>&)>& ready,
        QImage& shot) {
        std::vector<ShownRow> rows;
        Eventually([&] {
            shot = instance->Shot(m_window);
            rows = shot.isNull() ? std::vector<ShownRow>{} : ReadRowNumbers(shot, first, last);
            return ready(rows);
        });
        return rows;
    }

    ShownWindow m_window;
};

// ---- the row limit -----------------------------------------------------------------------------

// File `f` of server `s` in the catalogues of the row-limit test.
std::string LoadName(int s, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "load s%02d f%03d.avi", s, f);
    return name;
}

hash16 LoadHash(int s, int f) {
    hash16 h{};
    h[0] = 0xE2;
    h[1] = static_cast<std::uint8_t>(s);
    h[2] = static_cast<std::uint8_t>(f & 0xFF);
    h[3] = static_cast<std::uint8_t>(f >> 8);
    return h;
}

// Twelve answers of 300 rows each come one after the other, in the reverse order of the server
// list. The list keeps the first 2000 rows to arrive: the first six answers whole, in the order
// they came, and the first 200 rows of the seventh; the rest is dropped. After the last answer
// every server drops its connection, so the status line's "cannot connect" shows only once
// every answer has been read.
TEST_F(WindowLoad, TwelveFullAnswersFillTheListToItsLimitInArrivalOrder) {
    constexpr int kPerServer = 300;
    const int arrival[12] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // The servers take the search and leave the answering to the test.
    LaunchStrict([](int, server_options& o) { o.search.answer = false; });
    std::vector<std::vector<catalogue_file>> catalogues(12);
    for (int s = 0; s < 12; ++s) {
        for (int f = 0; f < kPerServer; ++f) {
            auto file = catalogue_file::make(LoadHash(s, f), LoadName(s, f), 1000 + f);
            catalogues[s].push_back(file);
            instance->Servers()[s]->add_file(file);
        }
    }
    m_window = StartMain();
    ASSERT_FALSE(m_window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(m_window, kIdle));
    ASSERT_TRUE(instance->Click(m_window, KeywordBox(m_window.geometry.size())));
    ASSERT_TRUE(instance->Type("load"));
    ASSERT_TRUE(instance->Key("Return"));
    for (int s = 0; s < 12; ++s) {
        auto& server = *instance->Servers()[s];
        ASSERT_TRUE(server.wait_for_searches(1, 60s)) << "server " << s;
        EXPECT_EQ(server.searches()[0].matches, 300u) << "server " << s;
    }

    // Each answer in one packet, sizes as uint64 as real servers send them; the next goes out
    // once the list has taken the one before.
    search_options wire;
    wire.sizes = size_form::u64;
    auto answer = [&](int s) {
        const bytes payload = fake_ed2k_server::search_result_payload(catalogues[s], wire, false);
        return instance->Servers()[s]->send_packet(kProtoEdonkey, op::search_result, payload);
    };
    int expected = 0;
    for (int k = 0; k < 7; ++k) {
        ASSERT_TRUE(answer(arrival[k])) << "server " << arrival[k];
        expected = std::min(expected + kPerServer, 2000);
        QString seen;
        ASSERT_TRUE(Eventually([&] {
            seen = RowCountText(instance->Shot(m_window), expected);
            return seen == CountLine(expected);
        })) << "after "
            << k + 1 << " answers the status line shows " << seen.toStdString();
    }
    for (int k = 7; k < 12; ++k)
        ASSERT_TRUE(answer(arrival[k])) << "server " << arrival[k];
    // The marker: each connection ends after its answer, mid-packet.
    for (auto& server : instance->Servers())
        ASSERT_TRUE(server->misbehave(misbehaviour::truncated_then_close));
    QImage shot;
    ASSERT_TRUE(WaitForStatus(m_window, kUnreachable, shot));
    EXPECT_EQ(RowCountText(shot, 2000), QString::fromUtf8("本页搜索结果: 2000个"));
    instance->SaveArtefact(shot, "load-limit-top");

    // Which row holds which file, read off the screen.
    auto keptName = [&](int n) {
        const int i = n - 1;
        return LoadName(arrival[i / kPerServer], i % kPerServer);
    };
    auto expectRows = [&](const std::vector<ShownRow>& rows) {
        for (const ShownRow& row : rows) {
            ASSERT_GT(row.number, 0) << "a row numbered " << row.numberText.toStdString();
            const int i = row.number - 1;
            const int k = i / kPerServer, f = i % kPerServer;
            const std::string expectedName = keptName(row.number);
            // Against the same file of the answers before and after, and its neighbours.
            QStringList candidates = {QString::fromStdString(expectedName)};
            for (const std::string& other :
                 {LoadName(arrival[(k + 1) % 12], f), LoadName(arrival[(k + 11) % 12], f),
                  LoadName(arrival[k], (f + 1) % kPerServer),
                  LoadName(arrival[k], (f + kPerServer - 1) % kPerServer)})
                candidates << QString::fromStdString(other);
            EXPECT_EQ(ReadField(shot, Field::Name, row.top, candidates).toStdString(), expectedName)
                << "row " << row.number;
        }
    };

    // The top of the list: the first answer's first rows.
    std::vector<ShownRow> rows = WaitForRows(
        1, 12, [](const auto& r) { return Shows(r, 1) && Shows(r, 10); }, shot);
    ASSERT_TRUE(Shows(rows, 1) && Shows(rows, 10)) << Numbers(rows).toStdString();
    expectRows(rows);

    // The bottom: row 2000 is the 200th file of the seventh answer, and no row follows it.
    ASSERT_TRUE(DragThumbFromTopToBottom());
    rows = WaitForRows(
        1985, 2001, [](const auto& r) { return !r.empty() && r.back().number == 2000; }, shot);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().numberText, "2000") << Numbers(rows).toStdString();
    EXPECT_GE(rows.size(), 10u) << Numbers(rows).toStdString();
    expectRows(rows);
    instance->SaveArtefact(shot, "load-limit-bottom");

    // Where the sixth answer ends and the seventh begins: rows 1800 and 1801, brought up with
    // the wheel. Ten rows show whole, so the first of them must be one of 1792 to 1800.
    int first = rows.front().number;
    for (int turn = 0; turn < 5 && (first < 1792 || first > 1800); ++turn) {
        ASSERT_GT(first, 0) << Numbers(rows).toStdString();
        ASSERT_TRUE(Wheel(1796 - first));
        const int before = first;
        ASSERT_TRUE(Eventually([&] {
            shot = instance->Shot(m_window);
            const std::vector<int> tops = WholeRowTops(shot);
            first = tops.empty() ? 0 : ReadRowNumber(shot, 1700, 2000, tops.front()).number;
            return first > 0 && first != before;
        })) << "the wheel did not move the rows";
    }
    rows = WaitForRows(
        first - 1, first + 11, [](const auto& r) { return Shows(r, 1800) && Shows(r, 1801); },
        shot);
    ASSERT_TRUE(Shows(rows, 1800) && Shows(rows, 1801)) << Numbers(rows).toStdString();
    expectRows(rows);
    instance->SaveArtefact(shot, "load-limit-boundary");
    EXPECT_EQ(RowCountText(shot, 2000), CountLine(2000));
    QuitWithEscape(m_window);
}

// ---- recovery ----------------------------------------------------------------------------------

// The only server that answers drops its connection: with every server failed and none logged
// in, the status line says none can be reached. The worker connects again after its delay, the
// status line goes back, and the next search reaches the server on its new connection.
TEST_F(WindowLoad, AServerThatDropsItsConnectionIsReachedAgainAfterTheRetryDelay) {
    LaunchStrict();
    auto& server = *instance->Servers()[0];
    server.add_file(catalogue_file::make(Hash(0, 1), "comeback one.avi", 1000));
    server.add_file(catalogue_file::make(Hash(0, 2), "comeback two.avi", 734003200));
    // The other eleven servers are gone: their ports refuse every connection.
    for (std::size_t i = 1; i < 12; ++i)
        instance->Servers()[i].reset();
    m_window = StartMain();
    ASSERT_FALSE(m_window.id.isEmpty());
    ASSERT_TRUE(server.wait_for_logins(1, 60s));
    ASSERT_TRUE(WaitForStatus(m_window, kIdle));

    ASSERT_TRUE(server.misbehave(misbehaviour::close));
    QImage shot;
    ASSERT_TRUE(WaitForStatus(m_window, kUnreachable, shot));
    instance->SaveArtefact(shot, "load-dropped");

    // A new connection and a new login, after the worker's retry delay.
    ASSERT_TRUE(server.wait_for_logins(2, 180s)) << "no second login; the program said:\n"
                                                 << instance->Log().toStdString();
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_EQ(server.logins()[1].connection, 2);
    EXPECT_EQ(server.open_connections(), 1u);
    ASSERT_TRUE(WaitForStatus(m_window, kIdle));

    ASSERT_TRUE(SearchWithReturn(m_window, "comeback", 2));
    const auto searches = server.searches();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].connection, 2);
    EXPECT_NE(searches[0].text.find("comeback"), std::string::npos) << searches[0].text;
    shot = instance->Shot(m_window);
    const std::vector<int> tops = WholeRowTops(shot);
    ASSERT_GE(tops.size(), 2u);
    const QStringList names = {"comeback one.avi", "comeback two.avi"};
    EXPECT_EQ(ReadField(shot, Field::Name, tops[0], names), names[0]);
    EXPECT_EQ(ReadField(shot, Field::Name, tops[1], names), names[1]);
    EXPECT_TRUE(server.client_errors().empty()) << Joined(server.client_errors());
    QuitWithEscape(m_window);
}

// ---- a search overtaking another ---------------------------------------------------------------

// Every server holds back its answer to the first search; the second search goes out meanwhile.
// A server answers in the order it was asked, so on every connection the first search's answer
// comes just before the second's: once the second search's twelve rows are all in, every answer
// to the first has come too, and none of its rows may be among them.
TEST_F(WindowLoad, ASecondSearchOvertakingTheFirstShowsOnlyItsOwnRows) {
    constexpr auto kHeldBack = 20s;
    LaunchStrict([&](int, server_options& o) { o.search.delay = kHeldBack; });
    QStringList secondNames;
    for (int s = 0; s < 12; ++s) {
        auto& server = *instance->Servers()[s];
        const auto n = static_cast<std::uint8_t>(s);
        const std::string tag = std::to_string(100 + s).substr(1);
        server.add_file(catalogue_file::make(Hash(n, 1), "alpha " + tag + " one.avi", 1000));
        server.add_file(catalogue_file::make(Hash(n, 2), "alpha " + tag + " two.avi", 2000));
        server.add_file(catalogue_file::make(Hash(n, 3), "beta " + tag + ".avi", 3000));
        secondNames << QString::fromStdString("beta " + tag + ".avi");
    }
    secondNames.sort();
    m_window = StartMain();
    ASSERT_FALSE(m_window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(m_window, kIdle));

    auto everyServerSearched = [&](std::size_t times) {
        return std::all_of(instance->Servers().begin(), instance->Servers().end(),
                           [&](const auto& s) { return s->searches().size() >= times; });
    };
    ASSERT_TRUE(instance->Click(m_window, KeywordBox(m_window.geometry.size())));
    ASSERT_TRUE(instance->Type("alpha"));
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(Eventually([&] { return everyServerSearched(1); }));
    for (auto& server : instance->Servers())
        server->update_options([](server_options& o) { o.search.delay = 0s; });

    ASSERT_TRUE(instance->Key("ctrl+a"));
    ASSERT_TRUE(instance->Type("beta"));
    ASSERT_TRUE(instance->Click(m_window, place::kSearchButton));
    ASSERT_TRUE(Eventually([&] { return everyServerSearched(2); }));
    for (std::size_t i = 0; i < 12; ++i) {
        auto& server = *instance->Servers()[i];
        const auto searches = server.searches();
        EXPECT_NE(searches[1].text.find("beta"), std::string::npos) << searches[1].text;
        // What the test is about: the second search came while the first one's answer was held.
        const auto requests = server.received(op::search_request);
        ASSERT_EQ(requests.size(), 2u);
        ASSERT_LT(requests[1].when, requests[0].when + kHeldBack)
            << "server " << i << " had answered the first search before the second came";
    }

    EXPECT_EQ(CopiedNames(secondNames).join(", ").toStdString(),
              secondNames.join(", ").toStdString());
    QImage shot = instance->Shot(m_window);
    EXPECT_EQ(RowCountOn(shot, 40), 12);
    instance->SaveArtefact(shot, "load-second-search");
    for (auto& server : instance->Servers())
        EXPECT_EQ(server->searches().size(), 2u) << "a third search went out";
    QuitWithEscape(m_window);
}

// ---- what a row paints -------------------------------------------------------------------------

// The four texts of each row, read off the screen: the running number, the name, the size as a
// fraction of the next larger unit (so 1 KiB is "0.00 MB"), sizes past 4 GiB included, and the
// number of sources with "个".
TEST_F(WindowLoad, EachRowPaintsItsNumberNameSizeAndSources) {
    struct File {
        const char* name;
        std::uint64_t size;
        std::uint32_t sources;
        const char* sizeText;
        const char* sourcesText;
    };
    // clang-format off
    const File files[] = {
        {"sample clip.avi",            512,                 1,      "0.50 KB",     "1个"},
        {"sample 1 KiB.txt",           1024,                2,      "0.00 MB",     "2个"},
        {"sample 预告片 trailer.mp4",   943'718,             0,      "0.90 MB",     "0个"},
        {"sample distro amd64.iso",    5'000'000'000,       1234,   "4.66 GB",     "1234个"},
        {"sample just past 4 GiB.bin", 4'294'967'808,       7,      "4.00 GB",     "7个"},
        {"sample archive.tar",         10'995'116'277'760,  123456, "10240.00 GB", "123456个"},
    };
    // clang-format on
    LaunchStrict();
    std::uint8_t n = 0;
    QStringList names, sizes, sources;
    for (const File& f : files) {
        auto file = catalogue_file::make(Hash(0, ++n), f.name, f.size);
        file.sources = f.sources;
        file.complete_sources = f.sources;
        instance->Servers()[0]->add_file(file);
        names << QString::fromUtf8(f.name);
        sizes << QString::fromUtf8(f.sizeText);
        sources << QString::fromUtf8(f.sourcesText);
    }
    // Texts one step off: another rounding, the low 32 bits of a size, a unit too far.
    QStringList sizeCandidates = sizes;
    sizeCandidates +=
        QStringList{"1.00 KB", "0.49 KB", "0.51 KB", "0.89 MB",  "921.60 KB",  "4.65 GB",
                    "4.67 GB", "0.00 KB", "4.00 MB", "10.00 TB", "10240.0 GB", "0.00 GB"};
    QStringList sourceCandidates = sources;
    sourceCandidates << QString::fromUtf8("12个") << QString::fromUtf8("123个")
                     << QString::fromUtf8("12345个") << QString::fromUtf8("10个") << "1234";
    QStringList nameCandidates = names;
    for (const QString& name : names)
        nameCandidates << name.chopped(1) << name + "x";
    const QStringList numbers = {"000", "001", "002", "003", "004", "005", "006", "007", "1", "6"};

    m_window = StartMain();
    ASSERT_FALSE(m_window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(m_window, "sample", 6));
    QImage shot;
    std::vector<int> tops;
    ASSERT_TRUE(Eventually([&] {
        shot = instance->Shot(m_window);
        tops = WholeRowTops(shot);
        return tops.size() == std::size(files);
    })) << tops.size()
        << " rows on the screen";
    instance->SaveArtefact(shot, "load-row-texts");
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(ReadField(shot, Field::Number, tops[i], numbers), RowNumber(int(i) + 1));
        EXPECT_EQ(ReadField(shot, Field::Name, tops[i], nameCandidates), names[i]);
        EXPECT_EQ(ReadField(shot, Field::Size, tops[i], sizeCandidates), sizes[i]);
        EXPECT_EQ(ReadField(shot, Field::Sources, tops[i], sourceCandidates), sources[i]);
    }
    QuitWithEscape(m_window);
}

// ---- a longer server list ----------------------------------------------------------------------

// A server.met naming fifteen servers: the twelve workers take the first twelve, one each, and
// the last three are never connected to over TCP (they are asked over UDP, where these fakes do
// not listen). Their files would show if they were searched over TCP.
TEST_F(WindowLoad, AServerListOfFifteenUsesItsFirstTwelve) {
    LaunchStrict();
    QStringList firstNames;
    for (int s = 0; s < 12; ++s) {
        const std::string name = "listed " + std::to_string(100 + s).substr(1) + ".avi";
        instance->Servers()[s]->add_file(
            catalogue_file::make(Hash(static_cast<std::uint8_t>(s), 1), name, 1000));
        firstNames << QString::fromStdString(name);
    }
    firstNames.sort();
    server_options strict;
    strict.strict = true;
    for (int s = 12; s < 15; ++s) {
        auto extra = std::make_unique<fake_ed2k_server>(strict);
        extra->add_file(catalogue_file::make(Hash(static_cast<std::uint8_t>(s), 1),
                                             "listed extra " + std::to_string(s) + ".avi", 1000));
        instance->Servers().push_back(std::move(extra));
    }
    ASSERT_TRUE(write_loopback_server_met(instance->SettingsFolder().toStdString() + "/server.met",
                                          instance->Servers(), "fake "));

    m_window = StartMain();
    ASSERT_FALSE(m_window.id.isEmpty());
    for (int s = 0; s < 12; ++s)
        ASSERT_TRUE(instance->Servers()[s]->wait_for_logins(1, 60s)) << "server " << s;
    // Every worker has connected by now; a search answered by all twelve shows them at work.
    ASSERT_TRUE(SearchWithReturn(m_window, "listed", 12));
    EXPECT_EQ(CopiedNames(firstNames).join(", ").toStdString(),
              firstNames.join(", ").toStdString());
    for (int s = 0; s < 12; ++s) {
        EXPECT_EQ(instance->Servers()[s]->connection_count(), 1u) << "server " << s;
        EXPECT_EQ(instance->Servers()[s]->searches().size(), 1u) << "server " << s;
    }
    for (int s = 12; s < 15; ++s)
        EXPECT_EQ(instance->Servers()[s]->connection_count(), 0u) << "server " << s;
    QuitWithEscape(m_window);
}

}  // namespace
