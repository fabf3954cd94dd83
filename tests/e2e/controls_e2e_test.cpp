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
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "quillon_instance.hpp"
#include "search/hot_keywords.hpp"

// Texts in failure messages as people read them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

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
    // The site's home page is `home`, and the desktop's web browser is a stand-in that records
    // what it is asked to open, whichever way the program's toolkit reaches it: through xdg-open
    // and the desktop's http handler, or $BROWSER. Before the program starts.
    bool RecordOpenedAddresses() {
        if (!scratch.isValid())
            return false;
        record = scratch.filePath("opened");
        instance->WriteSettings("[SITES]\r\nHome=" + home + "\r\n");
        if (!NameTheBrowsersRecords(QString()))
            return false;
        QFile associations(instance->ConfigFolder() + "/mimeapps.list");
        if (!associations.open(QIODevice::WriteOnly))
            return false;
        associations.write(
            "[Default Applications]\nx-scheme-handler/http=quillon-test-browser.desktop\n"
            "x-scheme-handler/https=quillon-test-browser.desktop\n");
        associations.close();
        instance->SetEnvironment("BROWSER", URL_RECORDER_PATH);
        instance->SetEnvironment("QUILLON_URL_RECORD", record);
        return true;
    }
    // The stand-in browser's desktop entry: it writes `tag` before each address it records, so
    // that what one click opened can be told from what the click before it opened. The desktop
    // reads the entry anew for every address.
    bool NameTheBrowsersRecords(const QString& tag) {
        const QString applications = instance->HomeFolder() + "/.local/share/applications";
        QFile entry(applications + "/quillon-test-browser.desktop");
        if (!QDir().mkpath(applications) || !entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" URL_RECORDER_PATH
                    " " +
                    tag.toUtf8() + (tag.isEmpty() ? "" : " ") +
                    "%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        return true;
    }
    // What the stand-in browser was asked to open, one address a line.
    QString opened() const {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    const QString home = QStringLiteral("http://127.0.0.1:9/quillon-home");
    QTemporaryDir scratch;
    QString record;

    // The keys go to the list: the window has the focus, and the pointer moving over the list
    // gives it to the list.
    void FocusList(const ShownWindow& window) {
        instance->Focus(window);
        for (int row : {4, 5})
            instance->MovePointer(window.ToScreen(place::RowText(row)));
    }
};

// The hot-word button searches one of the built-in keywords, word by word, on every server, and
// the rows the servers found for it fill the list. A marker search typed afterwards shows that
// neither button searched twice: every server's record then ends with it, after exactly one
// search per click.
TEST_F(MainWindowControls, SearchAndHotWordButtonsSendOneSearchPerServerPerClick) {
    Launch();
    for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
        auto& server = *instance->Servers()[i];
        const auto s = static_cast<std::uint8_t>(i);
        server.add_file(
            catalogue_file::make(Hash(s, 0), "film " + std::to_string(i) + ".avi", 1000));
        server.add_file(
            catalogue_file::make(Hash(s, 1), "marker " + std::to_string(i) + ".avi", 1000));
        // A file for each hot keyword, whichever the button picks.
        for (int k = 0; k < HOT_KEYWORD_COUNT; ++k) {
            server.add_file(catalogue_file::make(
                Hash(s, static_cast<std::uint8_t>(2 + k)),
                std::string(HotKeywordTable[k]) + " " + std::to_string(i) + ".mkv", 2000));
        }
    }
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(window, kIdle));

    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("film"));
    ASSERT_TRUE(instance->Click(window, place::kSearchButton));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    EXPECT_TRUE(Eventually([&] { return RowCountOn(instance->Shot(window), 30) == 12; }));
    ASSERT_TRUE(EveryServerSearched(*instance, 1));

    ASSERT_TRUE(instance->Click(window, place::kHotWordsButton));
    ASSERT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 2); }))
        << "searches per server: " << SearchesPerServer(*instance);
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
    // The rows are the files the servers found for it, each server's own.
    std::size_t found = 0;
    for (const auto& server : instance->Servers()) {
        const auto searches = server->searches();
        EXPECT_EQ(searches.at(1).text, asked);
        EXPECT_GE(searches.at(1).matches, 1u) << "a server found nothing for " << asked;
        found += searches.at(1).matches;
    }
    ASSERT_TRUE(WaitForStatus(window, kDone));
    std::optional<int> rows;
    EXPECT_TRUE(Eventually([&] {
        rows = RowCountOn(instance->Shot(window), 60);
        return rows == static_cast<int>(found);
    })) << "the status line counts "
        << (rows ? *rows : -1) << " rows, the servers found " << found;

    // The marker: a search typed after both clicks. Each server's record ends with it, after one
    // search for each click.
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Key("ctrl+a"));
    ASSERT_TRUE(instance->Type("marker"));
    ASSERT_TRUE(instance->Key("Return"));
    EXPECT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 3); }))
        << "the marker search did not come; searches per server: " << SearchesPerServer(*instance);
    ASSERT_TRUE(WaitForStatus(window, kDone));
    for (const auto& server : instance->Servers())
        EXPECT_EQ(SearchTexts(*server), "\"film\"|" + asked + "|\"marker\"");
    EXPECT_EQ(SearchesPerServer(*instance), std::string(12, '3'));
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

    // A plain click leaves no row selected: Ctrl+C then copies nothing. Another program holds
    // the clipboard meanwhile; Esc after Ctrl+C ends the program, so once it has ended the key
    // was read, and the clipboard still shows the other program's text only if the program
    // never took it.
    ASSERT_TRUE(OwnClipboard("held by another program"));
    ASSERT_TRUE(instance->Click(window, place::RowText(0)));
    ASSERT_TRUE(instance->Key("ctrl+c"));
    QuitWithEscape(window);
    EXPECT_EQ(Clipboard(), "held by another program");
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
    ASSERT_TRUE(instance->Click(window, place::RowText(3), 2, 5));
    ASSERT_TRUE(instance->Click(window, place::RowButton(1, 0)));
    EXPECT_EQ(copiedName(), "row 03.avi");

    // Three clicks on the scroll bar's down arrow: three more rows. The clicks come as a person
    // clicks three times, slower than a double click (whose second press the list takes as one).
    ASSERT_TRUE(instance->MovePointer(window.ToScreen(place::kScrollDown)));
    ASSERT_TRUE(
        instance->Desktop().Xdotool({"click", "--repeat", "3", "--delay", "800", "1"}).ok());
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
        // The marker: the window takes a search after Cancel, which a second question would
        // have kept from it.
        ASSERT_TRUE(WaitForStatus(window, kIdle));
        ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
        ASSERT_TRUE(instance->Type("marker"));
        ASSERT_TRUE(instance->Key("Return"));
        EXPECT_TRUE(Eventually([&] { return EveryServerSearched(*instance, 1); }, 30s))
            << "the window took no search after Cancel";
        EXPECT_TRUE(instance->Windows(kInfoTitle).empty()) << "the question came twice";
        EXPECT_EQ(process.state(), QProcess::Running) << "Cancel ended the program";
    }
    ASSERT_TRUE(process.waitForFinished(30000)) << "OK did not end the program";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// The program's small windows that show on the screen: its tray icon inside the notification
// area, a popup menu. Found in the whole window tree by the program's window class, as
// "xwininfo -root -tree" lists them: id "name": ("instance" "class")  WxH+x+y  +X+Y.
std::vector<ShownWindow> SmallWindowsOf(QuillonInstance& instance, const QString& mainId,
                                        QSize largest) {
    const QString wmClass = instance.Desktop()
                                .Run("xprop", {"-id", mainId, "WM_CLASS"})
                                .text()
                                .section('=', 1)
                                .trimmed();
    const ToolResult tree = instance.Desktop().Run("xwininfo", {"-root", "-tree"});
    const QRegularExpression line(
        R"(^\s*(0x[0-9a-f]+) .*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    std::vector<ShownWindow> found;
    for (const QString& text : tree.text().split('\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch() || wmClass.isEmpty() ||
            !text.contains(QString(wmClass).remove('"').replace(", ", "\" \"")))
            continue;
        const QRect geometry(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                             m.captured(3).toInt());
        if (geometry.width() < 8 || geometry.height() < 8 || geometry.width() > largest.width() ||
            geometry.height() > largest.height() || !instance.IsViewable(m.captured(1)))
            continue;
        found.push_back({m.captured(1), geometry});
    }
    return found;
}

// With a notification area on the desktop (trayer, a small panel at the top left), minimising
// puts the window into the tray: it vanishes and an icon shows. A left click on the icon brings
// the window back and leaves the icon; the boss key brings it back and takes the icon away. The
// icon's menu ends the program with "关闭本软件", after the same question as the close button.
TEST_F(MainWindowControls, TheTrayIconShowsTheWindowAndItsMenuEndsTheProgram) {
    Launch();
    ASSERT_TRUE(RecordOpenedAddresses());
    QProcess& tray =
        instance->StartHelper("trayer", {"--edge",        "top",   "--align",           "left",
                                         "--widthtype",   "pixel", "--width",           "120",
                                         "--heighttype",  "pixel", "--height",          "40",
                                         "--transparent", "false", "--expand",          "false",
                                         "--SetDockType", "false", "--SetPartialStrut", "false"});
    ASSERT_TRUE(tray.state() == QProcess::Running)
        << "trayer did not start (scripts/install-deps.sh installs it): "
        << tray.errorString().toStdString();
    // The notification area is there once its panel shows.
    const QString trayPid = QString::number(tray.processId());
    ASSERT_TRUE(Eventually(
        [&] {
            return !instance->Desktop()
                        .Xdotool({"search", "--onlyvisible", "--pid", trayPid})
                        .text()
                        .isEmpty();
        },
        30s))
        << "no trayer panel: " << tray.readAllStandardError().toStdString();

    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    QProcess& process = instance->Process();
    auto icon = [&]() -> std::optional<ShownWindow> {
        const auto icons = SmallWindowsOf(*instance, window.id, QSize(64, 64));
        if (icons.size() == 1)
            return icons.front();
        return std::nullopt;
    };
    EXPECT_FALSE(icon()) << "an icon before the window was minimised";

    // Minimise: the window goes, the icon comes; a left click brings the window back.
    ASSERT_TRUE(instance->Click(window, place::kMinimize));
    EXPECT_TRUE(Eventually([&] { return !instance->IsViewable(window.id); }, 30s))
        << "minimising did not hide the window";
    std::optional<ShownWindow> shownIcon;
    ASSERT_TRUE(Eventually([&] { return (shownIcon = icon()).has_value(); }, 30s))
        << "no tray icon";
    const QPoint iconCentre = shownIcon->geometry.center() - shownIcon->geometry.topLeft();
    ASSERT_TRUE(instance->Click(*shownIcon, iconCentre));
    EXPECT_TRUE(Eventually([&] { return instance->IsViewable(window.id); }, 30s))
        << "a click on the icon did not show the window";
    // The icon stays: it goes only by the boss key or by ending the program.
    EXPECT_TRUE(icon()) << "the click took the icon away";
    EXPECT_EQ(instance->Geometry(window.id), window.geometry);

    // The boss key brings it back from the tray as well, and takes the icon away.
    ASSERT_TRUE(instance->Click(window, place::kMinimize));
    EXPECT_TRUE(Eventually([&] { return !instance->IsViewable(window.id); }, 30s))
        << "minimising did not hide the window the second time";
    ASSERT_TRUE(Eventually([&] { return (shownIcon = icon()).has_value(); }, 30s))
        << "no tray icon the second time";
    ASSERT_TRUE(instance->Key("alt+a"));
    EXPECT_TRUE(Eventually([&] { return instance->IsViewable(window.id); }, 30s))
        << "Alt+A did not show the window from the tray";
    EXPECT_TRUE(Eventually([&] { return !icon(); }, 30s)) << "the icon stayed after Alt+A";

    // The menu: a right click on the icon. Four items of equal height: "老板键(Alt+A)",
    // "Tavrin软件主页", "合并相同文件", "关闭本软件". The second opens the home page; the third
    // switches merged rows on and writes the setting; the last ends the program after the
    // question.
    ASSERT_TRUE(instance->Click(window, place::kMinimize));
    EXPECT_TRUE(Eventually([&] { return !instance->IsViewable(window.id); }, 30s))
        << "minimising did not hide the window the third time";
    ASSERT_TRUE(Eventually([&] { return (shownIcon = icon()).has_value(); }, 30s))
        << "no tray icon the third time";
    auto chooseFromMenu = [&](int item) {
        if (!instance->Click(*shownIcon, iconCentre, 1, 3))
            return false;
        std::optional<ShownWindow> menu;
        if (!Eventually(
                [&] {
                    for (const ShownWindow& w :
                         SmallWindowsOf(*instance, window.id, QSize(400, 300))) {
                        if (w.geometry.height() > 40)
                            menu = w;
                    }
                    return menu.has_value();
                },
                30s)) {
            ADD_FAILURE() << "no menu on the icon";
            return false;
        }
        instance->SaveArtefact(instance->Desktop().Screenshot().copy(menu->geometry), "tray-menu");
        return instance->Click(*menu, QPoint(menu->geometry.width() / 2,
                                             menu->geometry.height() * (2 * item + 1) / 8));
    };
    ASSERT_TRUE(chooseFromMenu(1));
    EXPECT_TRUE(Eventually([&] { return opened() == home + "\n"; }, 30s))
        << "opened: " << opened().toStdString();
    EXPECT_FALSE(instance->IsViewable(window.id)) << "the home page item showed the window";
    EXPECT_EQ(instance->Setting("OPTIONS", "MergeDuplicates"), std::nullopt);
    ASSERT_TRUE(chooseFromMenu(2));
    EXPECT_TRUE(Eventually(
        [&] { return instance->Setting("OPTIONS", "MergeDuplicates") == QString("1"); }, 30s))
        << "the merge item did not write the setting";
    EXPECT_FALSE(instance->IsViewable(window.id)) << "the merge item showed the window";
    ASSERT_TRUE(chooseFromMenu(3));
    const auto box = instance->WaitForWindow(kInfoTitle, {}, 30s);
    ASSERT_TRUE(box) << "no question before ending";
    EXPECT_EQ(process.state(), QProcess::Running) << "ended without asking";
    ASSERT_TRUE(instance->Click(*box, kBoxOk));
    ASSERT_TRUE(process.waitForFinished(30000)) << "OK did not end the program";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(opened(), home + "\n") << "the home page was opened more than once";
}

TEST_F(MainWindowControls, TheSiteLinkOpensItsAddressOnce) {
    Launch();
    ASSERT_TRUE(RecordOpenedAddresses());
    ASSERT_TRUE(NameTheBrowsersRecords("first"));
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(instance->Click(window, place::kSiteLink));
    EXPECT_TRUE(Eventually([&] { return opened().startsWith("first " + home + "\n"); }, 30s))
        << "opened: " << opened().toStdString();
    // Each click is recorded under a name of its own. The third is the marker: once it is in, a
    // second opening by either click before it would have come too (they started a click
    // earlier), so what came before the marker is exactly one opening per click.
    for (const char* click : {"second", "third"}) {
        ASSERT_TRUE(NameTheBrowsersRecords(click));
        ASSERT_TRUE(instance->Click(window, place::kSiteLink));
        EXPECT_TRUE(Eventually([&] { return opened().contains(click); }, 30s))
            << "opened: " << opened().toStdString();
    }
    QuitWithEscape(window);
    EXPECT_EQ(opened().left(opened().indexOf("third")),
              "first " + home + "\nsecond " + home + "\n");
}

}  // namespace
