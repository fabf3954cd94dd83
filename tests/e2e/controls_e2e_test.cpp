// SPDX-License-Identifier: GPL-3.0-or-later
// Every control of the main window, used as a person uses it: the pointer moves there and the
// button is clicked (xdotool on the private display), keys are pressed. What a click did is read
// from outside the program: what the fake servers received, the display's clipboard, the
// settings file, the window's geometry, the X server's events, a stand-in browser's record.
// Each click must act exactly once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "quillon_instance.hpp"
#include "search/hot_keywords.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

constexpr int kScreenWidth = DesktopSession::kScreenWidth;
constexpr int kScreenHeight = DesktopSession::kScreenHeight;

// The number of searches each server has received, as one text: "111111111111".
std::string SearchesPerServer(QuillonInstance& instance) {
    std::string counts;
    for (const auto& server : instance.Servers())
        counts += std::to_string(server->searches().size());
    return counts;
}

// Lets a second reaction to one click show, if the program had one.
void Settle() {
    QThread::msleep(2500);
}

// The file names in a list of ed2k links, one link per line.
QStringList NamesOfLinks(const QString& links) {
    QStringList names;
    for (const QString& link : links.split('\n', Qt::SkipEmptyParts))
        names << link.section('|', 2, 2);
    return names;
}

QStringList Reversed(QStringList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

class MainWindowControls : public QuillonE2eTest {
  protected:
    // The keys go to the list: the window has the focus, and the pointer moving over the list
    // gives it to the list.
    void FocusList(const ShownWindow& window) {
        instance->Focus(window);
        for (int row : {4, 5}) {
            const QPoint at = window.ToScreen(place::RowText(row));
            instance->Desktop().Xdotool(
                {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        }
    }
};

TEST_F(MainWindowControls, SearchAndHotWordButtonsSendOneSearchPerServerPerClick) {
    Launch();
    for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
        instance->Servers()[i]->add_file(catalogue_file::make(
            Hash(static_cast<std::uint8_t>(i), 1), "film " + std::to_string(i) + ".avi", 1000));
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(window, kIdle));

    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("film"));
    ASSERT_TRUE(instance->Click(window, place::kSearchButton));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    EXPECT_TRUE(Eventually([&] { return RowCountOn(instance->Shot(window), 30) == 12; }));
    Settle();
    EXPECT_EQ(SearchesPerServer(*instance), std::string(12, '1'));

    ASSERT_TRUE(instance->Click(window, place::kHotWordsButton));
    EXPECT_TRUE(Eventually([&] { return SearchesPerServer(*instance) == std::string(12, '2'); }))
        << "searches per server: " << SearchesPerServer(*instance);
    Settle();
    EXPECT_EQ(SearchesPerServer(*instance), std::string(12, '2'));
    // Every server was asked for the same one of the built-in keywords, word by word.
    const std::string asked = instance->Servers()[0]->searches().at(1).text;
    bool known = false;
    for (const auto& keyword : HotKeywordTable) {
        bool allWords = true;
        for (const QString& word : QString::fromUtf8(keyword).split(' ', Qt::SkipEmptyParts))
            allWords = allWords && asked.find('"' + word.toStdString() + '"') != std::string::npos;
        known = known || allWords;
    }
    EXPECT_TRUE(known) << "not a hot keyword: " << asked;
    for (const auto& server : instance->Servers())
        EXPECT_EQ(server->searches().at(1).text, asked);
    QuitWithEscape(window);
}

// Four files whose orders by name, size and sources all differ. The sizes are where ordering by
// the size text would go wrong: "10.00 GB" before "9.00 GB", "0.90 MB" after "0.68 GB".
TEST_F(MainWindowControls, SortButtonsAlternateAndCtrlCCopiesTheLinksInTheirOrder) {
    struct File {
        const char* name;
        std::uint64_t size;
        std::uint32_t sources;
    };
    const File files[] = {
        {"b.avi", 943'718, 5},            // 0.90 MB
        {"ABC.avi", 9'663'676'416, 1},    // 9.00 GB
        {"a.avi", 730'144'440, 9},        // 0.68 GB
        {"d.avi", 10'737'418'240ull, 3},  // 10.00 GB
    };
    Launch();
    std::uint8_t n = 0;
    for (const File& f : files) {
        auto file = catalogue_file::make(Hash(0, ++n), f.name, f.size);
        file.sources = f.sources;
        instance->Servers()[0]->add_file(file);
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(window, "avi", 4));

    // The order on the screen, read through the keyboard: Ctrl+A selects every row, Ctrl+C
    // copies their links in row order. The clipboard is read until it shows the order expected
    // (the keys take a moment to arrive), and whatever it shows then is compared.
    auto shownOrder = [&](const QString& expected) {
        FocusList(window);
        instance->Key("ctrl+a ctrl+c");
        QString names;
        Eventually(
            [&] {
                names = NamesOfLinks(Clipboard()).join(',');
                return names == expected;
            },
            30s);
        return names;
    };
    EXPECT_EQ(shownOrder("b.avi,ABC.avi,a.avi,d.avi"), "b.avi,ABC.avi,a.avi,d.avi");  // as arrived

    const struct {
        const char* what;
        QPoint button;
        QStringList ascending;
    } columns[] = {
        {"name", place::kSortName, {"a.avi", "ABC.avi", "b.avi", "d.avi"}},
        {"size", place::kSortSize, {"b.avi", "a.avi", "ABC.avi", "d.avi"}},
        {"sources", place::kSortSources, {"ABC.avi", "d.avi", "b.avi", "a.avi"}},
    };
    for (const auto& column : columns) {
        SCOPED_TRACE(column.what);
        const QString ascending = column.ascending.join(',');
        const QString descending = Reversed(column.ascending).join(',');
        ASSERT_TRUE(instance->Click(window, column.button));
        EXPECT_EQ(shownOrder(ascending), ascending);
        ASSERT_TRUE(instance->Click(window, column.button));
        EXPECT_EQ(shownOrder(descending), descending);
    }

    // A plain click leaves no row selected: Ctrl+C then copies nothing.
    ASSERT_TRUE(instance->Click(window, place::RowText(0)));
    instance->Key("ctrl+c");
    Settle();
    EXPECT_EQ(NamesOfLinks(Clipboard()).join(','), Reversed(columns[2].ascending).join(','));
    QuitWithEscape(window);
}

TEST_F(MainWindowControls, RowButtonsActOnTheRowUnderThePointerAfterScrolling) {
    Launch();
    for (std::uint8_t i = 0; i < 20; ++i) {
        instance->Servers()[0]->add_file(catalogue_file::make(
            Hash(0, i), "row " + std::to_string(100 + i).substr(1) + ".avi", 1000 + i));
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(SearchWithReturn(window, "row", 20));
    auto copiedName = [&] {
        QString name;
        EXPECT_TRUE(ConfirmBox(kInfoTitle)) << "no box after copying";
        Eventually(
            [&] {
                name = NamesOfLinks(Clipboard()).value(0);
                return !name.isEmpty();
            },
            30s);
        return name;
    };

    // Two turns of the wheel down: two rows of 55 px scroll away.
    const QPoint overList = window.ToScreen(place::RowText(3));
    ASSERT_TRUE(instance->Desktop()
                    .Xdotool({"mousemove", "--sync", QString::number(overList.x()),
                              QString::number(overList.y()), "click", "--repeat", "2", "--delay",
                              "200", "5"})
                    .ok());
    ASSERT_TRUE(instance->Click(window, place::RowButton(1, 0)));
    EXPECT_EQ(copiedName(), "row 03.avi");

    // Three clicks on the scroll bar's down arrow: three more rows.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(instance->Click(window, place::kScrollDown));
    ASSERT_TRUE(instance->Click(window, place::RowButton(2, 0)));
    EXPECT_EQ(copiedName(), "row 07.avi");
    QuitWithEscape(window);
}

TEST_F(MainWindowControls, CaptionButtonsMaximizeRestoreMinimizeAndClose) {
    Launch();
    ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    const QRect normal = window.geometry;

    ASSERT_TRUE(instance->Click(window, place::kMaximizeOrRestore));
    EXPECT_TRUE(Eventually([&] { return instance->Setting("OPTIONS", "FullScreen") == "1"; }, 30s));
    EXPECT_TRUE(Eventually(
        [&] { return instance->Geometry(window.id) == QRect(0, 0, kScreenWidth, kScreenHeight); },
        30s))
        << "the window does not fill the screen";
    window.geometry = instance->Geometry(window.id).value_or(window.geometry);
    // The restore button took the maximize button's place at the new right edge.
    ASSERT_TRUE(instance->Click(
        window, place::kMaximizeOrRestore + QPoint(window.geometry.width() - normal.width(), 0)));
    EXPECT_TRUE(Eventually([&] { return instance->Setting("OPTIONS", "FullScreen") == "0"; }, 30s));
    EXPECT_TRUE(Eventually([&] { return instance->Geometry(window.id) == normal; }, 30s))
        << "the window did not come back to where it was";
    window.geometry = normal;

    // Without a notification area the window asks the window manager to iconify it, in the
    // hints every window manager reads. There is none here to carry it out.
    auto initialState = [&] {
        return instance->Desktop().Run("xprop", {"-id", window.id, "WM_HINTS"}).text();
    };
    EXPECT_FALSE(initialState().contains("Iconic State")) << initialState().toStdString();
    ASSERT_TRUE(instance->Click(window, place::kMinimize));
    EXPECT_TRUE(Eventually([&] { return initialState().contains("Iconic State"); }, 30s))
        << initialState().toStdString();
    EXPECT_EQ(instance->Process().state(), QProcess::Running);

    // Close asks once; Cancel keeps the program, OK ends it well.
    QProcess& process = instance->Process();
    for (const QPoint answer : {kBoxCancel, kBoxOk}) {
        ASSERT_TRUE(instance->Click(window, place::kClose));
        const auto box = instance->WaitForWindow(kInfoTitle, {}, 30s);
        ASSERT_TRUE(box) << "no question before closing";
        EXPECT_EQ(instance->Windows(kInfoTitle).size(), 1u);
        ASSERT_TRUE(instance->Click(*box, answer));
        if (answer == kBoxOk)
            break;
        EXPECT_TRUE(Eventually([&] { return instance->Windows(kInfoTitle).empty(); }, 30s));
        Settle();
        EXPECT_TRUE(instance->Windows(kInfoTitle).empty()) << "the question came twice";
        EXPECT_EQ(process.state(), QProcess::Running) << "Cancel ended the program";
    }
    ASSERT_TRUE(process.waitForFinished(30000)) << "OK did not end the program";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// The desktop's web browser is a stand-in that records what it is asked to open, whichever way
// the program's toolkit reaches it: through xdg-open and the desktop's http handler, or $BROWSER.
TEST_F(MainWindowControls, TheSiteLinkOpensItsAddressOnce) {
    Launch();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString record = scratch.filePath("opened");
    const QString home = QStringLiteral("http://127.0.0.1:9/quillon-home");
    instance->WriteSettings("[SITES]\r\nHome=" + home + "\r\n");
    const QString applications = instance->HomeFolder() + "/.local/share/applications";
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + "/quillon-test-browser.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" URL_RECORDER_PATH
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    entry.close();
    QFile associations(instance->ConfigFolder() + "/mimeapps.list");
    ASSERT_TRUE(associations.open(QIODevice::WriteOnly));
    associations.write(
        "[Default Applications]\nx-scheme-handler/http=quillon-test-browser.desktop\n"
        "x-scheme-handler/https=quillon-test-browser.desktop\n");
    associations.close();
    instance->SetEnvironment("BROWSER", URL_RECORDER_PATH);
    instance->SetEnvironment("QUILLON_URL_RECORD", record);

    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(instance->Click(window, place::kSiteLink));
    auto opened = [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(Eventually([&] { return !opened().isEmpty(); }, 30s)) << "nothing was opened";
    Settle();
    EXPECT_EQ(opened(), home + "\n");
    QuitWithEscape(window);
}

}  // namespace
