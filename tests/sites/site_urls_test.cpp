// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/site_urls.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include "sites/engine_table.hpp"
#include "tests/sites/qstring_printer.hpp"

namespace {

// Checks how FormatQueryUrl() and HomePageUrl() turn an engine id, a keyword and the site settings
// into a SiteUrl holding ok, url and error. AllSitesSet() supplies settings in which three sites
// have a base address; tests use them as they are, clear some of them, or build their own to reach
// the other outcomes. Those are a local page when a site is unset, and an error when the engine
// has no site or the address is too long. ReadNotSetPage() takes the local page's address apart
// again, so that tests compare decoded values and not encoded text.
SiteSettings AllSitesSet() {
    SiteSettings s;
    s.ConfigPath = QStringLiteral("/home/user/.config/Lorvane/config.ini");
    s.Site1 = QStringLiteral("https://one.example");
    s.Site3 = QStringLiteral("https://three.example");
    s.Site4 = QStringLiteral("http://four.example:8080");
    return s;
}

// keyword and expected are UTF-8 bytes and have to go through QString::fromUtf8() before they are
// used or compared.
struct QueryCase {
    int engine;
    const char* keyword;
    const char* expected;
};

const QueryCase kQueries[] = {
    {ENGINE_SITE_TAB3, "abc", "https://three.example/search/abc.html"},
    {ENGINE_SITE_TAB4, "abc", "http://four.example:8080/search/abc_ctime_1.html"},
    {ENGINE_SITE_TAB1, "abc", "https://one.example/q/abc.html"},
    // The keyword goes in as typed: the browser encodes it when it loads the page.
    {ENGINE_SITE_TAB3, "中文 abc", "https://three.example/search/中文 abc.html"},
    {ENGINE_SITE_TAB1, "  two  spaces ", "https://one.example/q/  two  spaces .html"},
    {ENGINE_SITE_TAB4, "a#b?c%d&e=f", "http://four.example:8080/search/a#b?c%d&e=f_ctime_1.html"},
    {ENGINE_SITE_TAB1, "%20%E4", "https://one.example/q/%20%E4.html"},
    // Format markers in a keyword are text like any other.
    {ENGINE_SITE_TAB3, "%s %1 %%", "https://three.example/search/%s %1 %%.html"},
};

TEST(FormatQueryUrl, PutsTheKeywordIntoTheSitesSearchPath) {
    const SiteSettings settings = AllSitesSet();
    for (const QueryCase& c : kQueries) {
        // One settings object serves all rows, so a row's result depends on its engine and keyword
        // alone.
        const SiteUrl url = FormatQueryUrl(c.engine, QString::fromUtf8(c.keyword), settings);
        EXPECT_TRUE(url.ok) << c.keyword;
        EXPECT_EQ(url.url, QString::fromUtf8(c.expected)) << c.keyword;
        EXPECT_TRUE(url.error.isEmpty()) << c.keyword;
    }
}

TEST(HomePageUrl, IsTheSitesHomePath) {
    const SiteSettings settings = AllSitesSet();
    // Home is not the bare address for every site: ENGINE_SITE_TAB4 opens a search for a fixed
    // word, in the same path form as its keyword searches.
    const std::pair<int, const char*> cases[] = {
        {ENGINE_SITE_TAB3, "https://three.example/"},
        {ENGINE_SITE_TAB4, "http://four.example:8080/search/热门_ctime_1.html"},
        {ENGINE_SITE_TAB1, "https://one.example/"},
    };
    for (const auto& [engine, expected] : cases) {
        const SiteUrl url = HomePageUrl(engine, settings);
        EXPECT_TRUE(url.ok) << engine;
        EXPECT_EQ(url.url, QString::fromUtf8(expected)) << engine;
    }
}

TEST(SiteUrls, EnginesWithoutASiteGiveAnError) {
    // Every site is set here, so a failure can only come from the engine value and not from a
    // missing address.
    const SiteSettings settings = AllSitesSet();
    for (int engine : {ENGINE_EMULE, 0, 5, -1}) {
        for (const SiteUrl& url : {FormatQueryUrl(engine, QStringLiteral("abc"), settings),
                                   HomePageUrl(engine, settings)}) {
            EXPECT_FALSE(url.ok) << engine;
            EXPECT_TRUE(url.url.isEmpty()) << engine;
            EXPECT_FALSE(url.error.isEmpty()) << engine;
        }
    }
}

// The longest URL the program's buffer holds is 1023 characters: counted in characters, not
// UTF-8 bytes, and refused rather than cut when longer.
TEST(FormatQueryUrl, RefusesUrlsLongerThan1023Characters) {
    const SiteSettings settings = AllSitesSet();
    // The fixed part is 34 characters, so a keyword of 989 gives exactly 1023 and one of 990 gives
    // 1024, the first length refused.
    const int fixed = QStringLiteral("https://three.example/search/.html").size();
    // Both fills are one QChar each, but the second takes three bytes in UTF-8: 989 of them make a
    // URL of 3001 bytes that must still fit. A limit counted in bytes would fail on the second
    // round.
    for (QChar fill : {QChar(u'a'), QChar(u'中')}) {
        const SiteUrl fits =
            FormatQueryUrl(ENGINE_SITE_TAB3, QString(1023 - fixed, fill), settings);
        EXPECT_TRUE(fits.ok);
        EXPECT_EQ(fits.url.size(), 1023);

        const SiteUrl tooLong =
            FormatQueryUrl(ENGINE_SITE_TAB3, QString(1024 - fixed, fill), settings);
        EXPECT_FALSE(tooLong.ok);
        EXPECT_TRUE(tooLong.url.isEmpty());
        EXPECT_EQ(tooLong.error, QStringLiteral("搜索网址太长（超过1023个字符），请缩短关键词。"));
    }
}

// What the local page is told, read back the way its script reads it.
struct NotSetPage {
    QString file;
    QString site;
    QString config;
    // Kept apart from config because queryItemValue() returns an empty string for a missing item
    // as well as for an empty one.
    bool hasConfig = false;
};

NotSetPage ReadNotSetPage(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // NotSetPage cannot do.
    EXPECT_TRUE(url.isValid()) << text.toStdString();
    EXPECT_TRUE(url.isLocalFile()) << text.toStdString();
    const QUrlQuery query(url);
    NotSetPage page;
    page.file = url.toLocalFile();
    page.site = query.queryItemValue(QStringLiteral("site"), QUrl::FullyDecoded);
    page.hasConfig = query.hasQueryItem(QStringLiteral("config"));
    // FullyDecoded undoes the percent encoding once. A literal %41 in the path must therefore
    // travel as %2541, or it would come back as A; a bare # would end the query early and a bare &
    // would split it.
    page.config = query.queryItemValue(QStringLiteral("config"), QUrl::FullyDecoded);
    return page;
}

TEST(SiteUrls, AnUnsetSiteShowsTheLocalPageNamingItsKeyAndTheSettingsFile) {
    SiteSettings settings = AllSitesSet();
    // Characters that mean something in a URL or to a page survive the trip.
    settings.ConfigPath = QStringLiteral("/home/a b/设置 #1/+&=%41?<b>/config.ini");
    // Site3 stays set, so the last check can show that an unset site does not affect the others.
    settings.Site4.clear();
    settings.Site1.clear();

    const std::pair<int, const char*> cases[] = {{ENGINE_SITE_TAB4, "Site4"},
                                                 {ENGINE_SITE_TAB1, "Site1"}};
    for (const auto& [engine, key] : cases) {
        for (const SiteUrl& url : {FormatQueryUrl(engine, QStringLiteral("abc"), settings),
                                   HomePageUrl(engine, settings)}) {
            ASSERT_TRUE(url.ok) << key;
            EXPECT_LE(url.url.size(), MAX_SITE_URL_LENGTH);
            const NotSetPage page = ReadNotSetPage(url.url);
            EXPECT_TRUE(page.file.endsWith(QStringLiteral("/res/site-not-set.html")));
            EXPECT_TRUE(QFile::exists(page.file)) << page.file.toStdString();
            EXPECT_EQ(page.site, QString::fromUtf8(key));
            // Compares the whole path, so a single character lost or decoded twice fails the test.
            EXPECT_EQ(page.config, settings.ConfigPath);
        }
    }
    // The site that is set is unaffected.
    EXPECT_EQ(FormatQueryUrl(ENGINE_SITE_TAB3, QStringLiteral("abc"), settings).url,
              QStringLiteral("https://three.example/search/abc.html"));
}

TEST(SiteUrls, ASettingsPathTooLongForTheBufferIsLeftOffTheLocalPage) {
    SiteSettings settings;
    // The path is 1112 characters long, over the limit of 1023 before any encoding is added. The
    // page must still open and name the key; only the config item is dropped.
    settings.ConfigPath = QStringLiteral("/") + QString(1100, u'x') + QStringLiteral("/config.ini");
    const SiteUrl url = HomePageUrl(ENGINE_SITE_TAB3, settings);
    ASSERT_TRUE(url.ok);
    EXPECT_LE(url.url.size(), MAX_SITE_URL_LENGTH);
    const NotSetPage page = ReadNotSetPage(url.url);
    EXPECT_EQ(page.site, QStringLiteral("Site3"));
    EXPECT_FALSE(page.hasConfig);
}

TEST(HomePageUrl, ASiteAddressTooLongForTheBufferIsRefused) {
    SiteSettings settings;
    // The address alone is 8 + 1020 + 8 = 1036 characters. Since the site is set, the outcome is
    // an error and not the local page.
    settings.Site3 = QStringLiteral("https://") + QString(1020, u'h') + QStringLiteral(".example");
    const SiteUrl url = HomePageUrl(ENGINE_SITE_TAB3, settings);
    EXPECT_FALSE(url.ok);
    EXPECT_TRUE(url.url.isEmpty());
    EXPECT_FALSE(url.error.isEmpty());
}

}  // namespace
