// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/engine_table.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <utility>

#include "platform/res_folder.hpp"
#include "sites/site_settings.hpp"
#include "sites/site_urls.hpp"
#include "tests/sites/qstring_printer.hpp"
#include "widgets/skin_util.hpp"

namespace {

TEST(EngineTable, EnginesAreNumberedAsTheProgramUsesThem) {
    EXPECT_EQ(ENGINE_EMULE, 1);
    EXPECT_EQ(ENGINE_SITE_TAB3, 2);
    EXPECT_EQ(ENGINE_SITE_TAB4, 3);
    EXPECT_EQ(ENGINE_SITE_TAB1, 4);
}

// What each tab, left to right, shows for the keyword "film 1" and as its home page when every
// site has an address; the eMule tab shows the result list and has no page.
TEST(EngineTable, EachTabShowsItsSitesPagesForAKeyword) {
    SiteSettings settings;
    settings.ConfigPath = QStringLiteral("/home/user/.config/Lorvane/config.ini");
    settings.Site1 = QStringLiteral("https://one.example");
    settings.Site3 = QStringLiteral("https://three.example");
    settings.Site4 = QStringLiteral("http://four.example:8080");
    const struct {
        int command;
        int position;  // of the tab, 1 the leftmost
        const char* query;
        const char* home;
        const char* settingKey;
    } tabs[] = {
        {15027, 1, "https://one.example/q/film 1.html", "https://one.example/", "Site1"},
        {15028, 2, nullptr, nullptr, nullptr},
        {15029, 3, "https://three.example/search/film 1.html", "https://three.example/", "Site3"},
        {15030, 4, "http://four.example:8080/search/film 1_ctime_1.html",
         "http://four.example:8080/search/热门_ctime_1.html", "Site4"},
    };
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.command);
        const EngineInfo* info = EngineByCommand(tab.command);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(EngineByIndex(info->engine), info) << "the tab's engine finds the same tab";
        EXPECT_EQ(info->tabPosition, tab.position);
        const SiteUrl query = FormatQueryUrl(info->engine, QStringLiteral("film 1"), settings);
        const SiteUrl home = HomePageUrl(info->engine, settings);
        if (tab.query == nullptr) {
            EXPECT_EQ(info->engine, ENGINE_EMULE);
            EXPECT_FALSE(info->IsSite());
            EXPECT_FALSE(query.ok);
            EXPECT_FALSE(home.ok);
            continue;
        }
        EXPECT_TRUE(info->IsSite());
        EXPECT_TRUE(query.ok);
        EXPECT_EQ(query.url, QString::fromUtf8(tab.query));
        EXPECT_TRUE(home.ok);
        EXPECT_EQ(home.url, QString::fromUtf8(tab.home));

        // Without its address the tab shows the local page that names the key to set.
        SiteSettings unset = settings;
        unset.Site1.clear();
        unset.Site3.clear();
        unset.Site4.clear();
        const SiteUrl notSet = FormatQueryUrl(info->engine, QStringLiteral("film 1"), unset);
        EXPECT_TRUE(notSet.ok);
        EXPECT_TRUE(notSet.url.startsWith(QStringLiteral("file://")));
        EXPECT_TRUE(notSet.url.contains(QStringLiteral("?site=") + tab.settingKey))
            << notSet.url.toStdString();
    }
}

TEST(EngineTable, BadValuesFindNothing) {
    for (int engine : {0, -1, 5, 15027, 1 << 30})
        EXPECT_EQ(EngineByIndex(engine), nullptr) << engine;
    for (int command : {0, 1, 4, 15026, 15031, -15027})
        EXPECT_EQ(EngineByCommand(command), nullptr) << command;
}

// Each tab is drawn with its own pictures, one for each look, beside the program. File names are
// case-sensitive here: "_hover" would not be found.
TEST(EngineTable, EveryTabPictureExistsBesideTheProgram) {
    const std::pair<int, const char*> tabs[] = {
        {15027, "ViewMode5"}, {15028, "ViewMode2"}, {15029, "ViewMode3"}, {15030, "ViewMode4"}};
    for (const auto& [command, picture] : tabs) {
        SCOPED_TRACE(command);
        const EngineInfo* info = EngineByCommand(command);
        ASSERT_NE(info, nullptr);
        const QString base = ResFolder() + QString::fromLatin1(picture);
        EXPECT_EQ(TabImagePath(*info, TabLook::Normal), base + QStringLiteral(".png"));
        EXPECT_EQ(TabImagePath(*info, TabLook::Hover), base + QStringLiteral("_Hover.png"));
        EXPECT_EQ(TabImagePath(*info, TabLook::Pushed), base + QStringLiteral("_Pushed.png"));
        for (TabLook look : {TabLook::Normal, TabLook::Hover, TabLook::Pushed}) {
            EXPECT_TRUE(QFile::exists(TabImagePath(*info, look)))
                << TabImagePath(*info, look).toStdString();
        }
    }
}

}  // namespace
