// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/explorer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "local_http_server.hpp"
#include "sites/engine_table.hpp"
#include "sites/site_urls.hpp"
#include "tests/sites/qstring_printer.hpp"

namespace {

using quillon::testing::local_http_server;

constexpr int kTimeoutMs = 60000;

// Runs a script in the page and gives its result, waiting for it.
QVariant RunScript(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kTimeoutMs)) << script.toStdString();
    return result;
}

// Navigates and waits until the page has loaded.
bool NavigateAndLoad(CExplorer1& browser, const QString& url) {
    // The view exists from here on; the spy must be in place before the load starts.
    QSignalSpy loaded(browser.View(), &QWebEngineView::loadFinished);
    browser.Navigate(url);
    return QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kTimeoutMs) &&
           loaded.first().first().toBool();
}

TEST(PrepareWebEngine, SharesOpenGlContextsAndDropsTheSandboxOnlyForRoot) {
    // main() called it before the application was made.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    if (geteuid() == 0) {
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    }
}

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
    EXPECT_EQ(browser.View()->parentWidget(), &browser);
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/first.html")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.CurrentUrl() == url; }, kTimeoutMs))
        << browser.CurrentUrl().toStdString();
    // The view fills the widget.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.View()->size() == browser.size(); }, 5000));
}

TEST(CExplorer1, AHiddenBrowserLoadsItsLastPageOnlyWhenShown) {
    local_http_server server;
    CExplorer1 browser;
    browser.resize(640, 480);
    browser.Navigate(server.base_url() + QStringLiteral("/early.html"));
    browser.Navigate(server.base_url() + QStringLiteral("/later.html"));
    QTest::qWait(300);
    EXPECT_FALSE(browser.HasView());
    EXPECT_TRUE(server.paths().isEmpty());

    browser.show();
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/later.html")));
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/early.html")));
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

    const QString text =
        RunScript(browser.View(), QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(settings.ConfigPath)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[SITES]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Site1=https://"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("种子搜索一"))) << text.toStdString();
    EXPECT_EQ(RunScript(browser.View(), QStringLiteral("document.getElementById('bold') === null"))
                  .toBool(),
              true);
}

TEST(CExplorer1, ShowsTheLocalHomePage) {
    SiteSettings settings = LoadSiteSettings(QString());
    CExplorer1 browser;
    browser.resize(640, 480);
    browser.show();
    ASSERT_TRUE(NavigateAndLoad(browser, settings.SiteAddress));
    EXPECT_EQ(browser.View()->title(), QStringLiteral("Quillon 3.3"));
    const QString text =
        RunScript(browser.View(), QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("3.3"))) << text.toStdString();
}

}  // namespace
