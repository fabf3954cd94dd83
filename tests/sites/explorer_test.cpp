// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/explorer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "local_http_server.hpp"
#include "sites/browser_module.hpp"
#include "sites/engine_table.hpp"
#include "sites/outside_link.hpp"
#include "sites/page_links.hpp"
#include "sites/site_urls.hpp"
#include "tests/sites/qstring_printer.hpp"
#include "widgets/message_box.hpp"

namespace {

using quillon::testing::local_http_server;

constexpr int kTimeoutMs = 60000;

// Runs a script in the page and gives its result, waiting for it.
QVariant RunScript(CExplorer1& browser, const QString& script) {
    QVariant result;
    bool done = false;
    browser.RunScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kTimeoutMs)) << script.toStdString();
    return result;
}

// Navigates and waits until the page has loaded.
bool NavigateAndLoad(CExplorer1& browser, const QString& url) {
    QSignalSpy loaded(&browser, &CExplorer1::loadFinished);
    browser.Navigate(url);
    return QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kTimeoutMs) &&
           loaded.first().first().toBool();
}

// Whether a library whose file name holds `name` is mapped into this process.
bool Mapped(const QString& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLocal8Bit(maps.readAll()).contains(name);
}

const QString kWebEngine = QStringLiteral("libQt6WebEngineCore.so");

TEST(CExplorer1, CreatesTheBrowserOnlyWhenFirstAskedToNavigate) {
    local_http_server server;
    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();
    EXPECT_FALSE(browser.HasView());
    EXPECT_TRUE(browser.CurrentUrl().isEmpty());

    QSignalSpy navigated(&browser, &CExplorer1::navigated);
    const QString url = server.base_url() + QStringLiteral("/first.html");
    browser.Navigate(url);
    ASSERT_TRUE(browser.HasView());
    ASSERT_EQ(navigated.size(), 1);
    EXPECT_EQ(navigated.first().first().toString(), url);
    EXPECT_EQ(browser.View()->Widget()->parentWidget(), &browser);
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/first.html")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.CurrentUrl() == url; }, kTimeoutMs))
        << browser.CurrentUrl().toStdString();
    // The view fills the widget.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browser.View()->Widget()->size() == browser.size(); }, 5000));
}

// Neither the browser module nor Chromium is loaded before a page is shown. That is seen only
// in a process that has shown no page yet: where an earlier test in the same process did, the
// test runs again alone in a process of its own and takes its outcome.
TEST(CExplorer1, AHiddenBrowserLoadsItsLastPageOnlyWhenShown) {
    const QString module = QString::fromLatin1(kBrowserModuleFileName);
    if (Mapped(kWebEngine) || Mapped(module)) {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILLON_EXPLORER_ALONE"))
            << "the web engine is loaded in a process that has shown no page";
        QProcess alone;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLON_EXPLORER_ALONE"), QStringLiteral("1"));
        alone.setProcessEnvironment(environment);
        alone.setProcessChannelMode(QProcess::MergedChannels);
        alone.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CExplorer1."
                                    "AHiddenBrowserLoadsItsLastPageOnlyWhenShown")});
        ASSERT_TRUE(alone.waitForFinished(3 * kTimeoutMs));
        const std::string output = alone.readAll().toStdString();
        EXPECT_EQ(alone.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(alone.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }

    local_http_server server;
    CExplorer1 browser;
    browser.resize(640, 480);
    browser.Navigate(server.base_url() + QStringLiteral("/early.html"));
    browser.Navigate(server.base_url() + QStringLiteral("/later.html"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser.HasView());
    EXPECT_FALSE(Mapped(kWebEngine));
    EXPECT_FALSE(Mapped(module));

    // A shown browser beside it loads a page of the same server: meanwhile the hidden one has
    // asked for nothing.
    {
        CExplorer1 marker;
        marker.resize(320, 240);
        marker.show();
        ASSERT_TRUE(NavigateAndLoad(marker, server.base_url() + QStringLiteral("/marker.html")));
    }
    EXPECT_FALSE(browser.HasView());
    EXPECT_TRUE(server.paths().contains(QStringLiteral("/marker.html")));
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/early.html")));
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/later.html")));

    browser.show();
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/later.html")));
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/early.html")));
    EXPECT_TRUE(browser.HasView());
    EXPECT_TRUE(browser.Problem().isEmpty()) << browser.Problem().toStdString();
    // Chromium does not start its sandboxed browser for root.
    if (geteuid() == 0) {
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    }
}

// A keyword with Chinese and a space reaches the site as UTF-8 percent-encoding.
TEST(CExplorer1, SendsTheSearchPageOfAChineseKeywordEncoded) {
    local_http_server server;
    SiteSettings settings;
    settings.Site3 = server.base_url();
    settings.Site4 = server.base_url();

    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();

    const SiteUrl search = FormatQueryUrl(ENGINE_SITE_TAB3, QStringLiteral("中文 abc"), settings);
    ASSERT_TRUE(search.ok);
    browser.Navigate(search.url);
    ASSERT_TRUE(server.wait_for_path(QStringLiteral("/search/中文 abc.html")))
        << server.paths().join(u' ').toStdString();

    const SiteUrl home = HomePageUrl(ENGINE_SITE_TAB4, settings);
    ASSERT_TRUE(home.ok);
    browser.Navigate(home.url);
    ASSERT_TRUE(server.wait_for_path(QStringLiteral("/search/热门_ctime_1.html")))
        << server.paths().join(u' ').toStdString();

    QList<QByteArray> raw;
    for (const auto& r : server.requests())
        raw << r.raw_path;
    EXPECT_TRUE(raw.contains("/search/%E4%B8%AD%E6%96%87%20abc.html")) << raw.join(' ').data();
    EXPECT_TRUE(raw.contains("/search/%E7%83%AD%E9%97%A8_ctime_1.html")) << raw.join(' ').data();
}

// The local page for a site without an address shows the settings file and the line to add, as
// text: markup in the path stays text.
TEST(CExplorer1, ShowsWhereToSetAnUnsetSite) {
    SiteSettings settings;
    settings.ConfigPath = QStringLiteral("/home/a b/<b id=\"bold\">x</b> & 设置/config.ini");

    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();
    const SiteUrl url = HomePageUrl(ENGINE_SITE_TAB1, settings);
    ASSERT_TRUE(url.ok);
    ASSERT_TRUE(NavigateAndLoad(browser, url.url)) << url.url.toStdString();

    const QString text = RunScript(browser, QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(settings.ConfigPath)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[SITES]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Site1=https://"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("种子搜索一"))) << text.toStdString();
    EXPECT_EQ(
        RunScript(browser, QStringLiteral("document.getElementById('bold') === null")).toBool(),
        true);
}

TEST(CExplorer1, ShowsTheLocalHomePage) {
    SiteSettings settings = LoadSiteSettings(QString());
    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();
    ASSERT_TRUE(NavigateAndLoad(browser, settings.SiteAddress));
    EXPECT_EQ(browser.Title(), QStringLiteral("Quillon 3.3"));
    const QString text = RunScript(browser, QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("3.3"))) << text.toStdString();
}

// A browser module that is missing, broken or not ours: the browser says so in its place, with
// the file it looked for, and goes on taking addresses without showing them.
TEST(CExplorer1, SaysWhyWithoutAUsableModule) {
    struct Case {
        const char* what;
        std::function<void(const QString& modulePath)> make;
        QString problem;  // what the message says besides the path
    };
    const Case cases[] = {
        {"missing", [](const QString&) {}, QStringLiteral("找不到")},
        {"not a library",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a shared library\n");
         },
         QStringLiteral("无法加载")},
        {"another library",
         [](const QString& path) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_LIBRARY), path));
         },
         QStringLiteral("不是这个版本")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(QString::fromLatin1(kBrowserModuleFileName));
        c.make(path);

        const BrowserModule module = LoadBrowserModule(folder.path());
        EXPECT_FALSE(module.Usable());
        EXPECT_TRUE(module.problem.contains(path)) << module.problem.toStdString();
        EXPECT_TRUE(module.problem.contains(c.problem)) << module.problem.toStdString();

        CExplorer1 browser(nullptr, folder.path());
        browser.resize(640, 480);
        browser.show();
        QSignalSpy navigated(&browser, &CExplorer1::navigated);
        const QString url = QStringLiteral("http://127.0.0.1:9/page.html");
        browser.Navigate(url);
        EXPECT_FALSE(browser.HasView());
        EXPECT_EQ(browser.Problem(), module.problem);
        EXPECT_EQ(navigated.size(), 1);
        EXPECT_EQ(browser.CurrentUrl(), url);
        const auto* label = browser.findChild<QLabel*>(QStringLiteral("browserProblem"));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->text().contains(path)) << label->text().toStdString();
        // Asked again, it keeps its one message.
        browser.Navigate(url);
        EXPECT_EQ(browser.findChildren<QLabel*>().size(), 1);
    }
}

// Links for other applications reach the program only when the user follows them: a page's own
// script that goes to one at load, or opens a window for one, is not heard of. The link comes as
// the page had it, even where no URL object can hold it (an eD2k link): a well-formed eD2k file
// link is announced for the download path, a malformed one is a question about the desktop's
// ed2k handler like any other scheme.
TEST(CExplorer1, ReportsOnlyTheLinksTheUserFollows) {
    local_http_server server;
    const QString hash = QStringLiteral("E2000100000000000000000000000000");
    server.set_page(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "body{margin:0}a{position:absolute;left:10px;width:300px;height:40px;display:block}"
        "</style><script>window.addEventListener('load', function () {"
        "  window.open('magnet:?xt=urn:btih:fromascriptwindow');"
        "  location.href = 'magnet:?xt=urn:btih:fromascript';"
        "  document.title = 'tried';"
        "});</script></head><body>"
        "<a style=\"top:10px\" href=\"ed2k://|file|电影 A.avi|734003200|" +
        hash.toUtf8() +
        "|/\">ed2k</a>"
        "<a style=\"top:60px\" href=\"ed2k://|file|a.avi|many|" +
        hash.toUtf8() + "|/\">bad ed2k</a></body></html>");

    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();
    std::vector<QString> asked;
    int starts = 0;
    OutsideLinkServices services;
    services.handoff.messageBox = [&](QWidget*, const QString&, const QString& text, int) {
        asked.push_back(text);
        return DLG_RESULT_CANCEL;
    };
    services.handlerFor = [](const QString& type) {
        DesktopEntry entry;
        entry.id = entry.name = type.section(u'/', 1) + QStringLiteral("-client");
        entry.exec = QStringLiteral("true %u");
        return std::optional<DesktopEntry>(entry);
    };
    services.handoff.startProcess = [&](const QString&, const QStringList&) {
        return ++starts, true;
    };
    browser.SetOutsideLinkServices(services);
    QSignalSpy ed2k(&browser, &CExplorer1::ed2kLinkClicked);
    browser.Navigate(server.base_url() + QStringLiteral("/links.html"));
    // The page's script has tried its links.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser.Title() == QStringLiteral("tried"); }, kTimeoutMs));
    QWidget* page = browser.View()->Widget()->focusProxy();
    ASSERT_NE(page, nullptr);

    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ed2k.isEmpty() || !asked.empty(); }, kTimeoutMs));
    EXPECT_TRUE(asked.empty()) << "asked: " << asked.front().toStdString();
    ASSERT_EQ(ed2k.size(), 1);
    // As the web engine writes links: the name may come percent-encoded, which download
    // managers read as the same name.
    const QString link = ed2k.first().first().toString();
    EXPECT_TRUE(IsEd2kFileLink(link)) << link.toStdString();
    EXPECT_EQ(QUrl::fromPercentEncoding(link.toUtf8()),
              QStringLiteral("ed2k://|file|电影 A.avi|734003200|") + hash + QStringLiteral("|/"));

    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 80));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, kTimeoutMs));
    EXPECT_EQ(asked,
              std::vector<QString>{QStringLiteral("是否用“ed2k-client”打开网页上的ed2k链接?")});
    EXPECT_EQ(ed2k.size(), 1);
    EXPECT_EQ(starts, 0);
}

}  // namespace
