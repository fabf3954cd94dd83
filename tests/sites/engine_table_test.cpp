// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/engine_table.hpp"

#include <gtest/gtest.h>

#include <QFile>

#include "platform/res_folder.hpp"
#include "tests/sites/qstring_printer.hpp"
#include "widgets/skin_util.hpp"

namespace {

struct EngineCase {
    int engine;
    int tabPosition;
    int commandId;
    const char* tabImage;
    const char* homePath;
    const char* queryPath;
    const char* settingKey;
};

const EngineCase kEngines[] = {
    {ENGINE_EMULE, 2, 15028, "ViewMode2", nullptr, nullptr, nullptr},
    {ENGINE_SITE_TAB3, 3, 15029, "ViewMode3", "/", "/search/%s.html", "Site3"},
    {ENGINE_SITE_TAB4, 4, 15030, "ViewMode4", "/search/热门_ctime_1.html",
     "/search/%s_ctime_1.html", "Site4"},
    {ENGINE_SITE_TAB1, 1, 15027, "ViewMode5", "/", "/q/%s.html", "Site1"},
};

void ExpectText(const char* actual, const char* expected, const char* what, int engine) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr) << what << " of engine " << engine;
    } else {
        ASSERT_NE(actual, nullptr) << what << " of engine " << engine;
        EXPECT_STREQ(actual, expected) << what << " of engine " << engine;
    }
}

TEST(EngineTable, EnginesAreNumberedAsTheProgramUsesThem) {
    EXPECT_EQ(ENGINE_EMULE, 1);
    EXPECT_EQ(ENGINE_SITE_TAB3, 2);
    EXPECT_EQ(ENGINE_SITE_TAB4, 3);
    EXPECT_EQ(ENGINE_SITE_TAB1, 4);
}

TEST(EngineTable, LookupsByIndexAndByCommandFindTheSameEntry) {
    for (const EngineCase& c : kEngines) {
        const EngineInfo* byIndex = EngineByIndex(c.engine);
        ASSERT_NE(byIndex, nullptr) << c.engine;
        EXPECT_EQ(EngineByCommand(c.commandId), byIndex) << c.commandId;
        EXPECT_EQ(byIndex->engine, c.engine);
        EXPECT_EQ(byIndex->tabPosition, c.tabPosition) << c.engine;
        EXPECT_EQ(byIndex->commandId, c.commandId) << c.engine;
        ExpectText(byIndex->tabImage, c.tabImage, "tab image", c.engine);
        ExpectText(byIndex->homePath, c.homePath, "home path", c.engine);
        ExpectText(byIndex->queryPath, c.queryPath, "query path", c.engine);
        ExpectText(byIndex->settingKey, c.settingKey, "setting key", c.engine);
        EXPECT_EQ(byIndex->IsSite(), c.engine != ENGINE_EMULE);
    }
}

TEST(EngineTable, BadValuesFindNothing) {
    for (int engine : {0, -1, 5, 15027, 1 << 30})
        EXPECT_EQ(EngineByIndex(engine), nullptr) << engine;
    for (int command : {0, 1, 4, 15026, 15031, -15027})
        EXPECT_EQ(EngineByCommand(command), nullptr) << command;
}

TEST(EngineTable, EveryTabPictureExistsBesideTheProgram) {
    struct LookCase {
        TabLook look;
        const char* suffix;
    };
    const LookCase looks[] = {{TabLook::Normal, ".png"},
                              {TabLook::Hover, "_Hover.png"},
                              {TabLook::Pushed, "_Pushed.png"}};
    for (const EngineInfo& info : EngineTable) {
        for (const LookCase& l : looks) {
            const QString path = TabImagePath(info, l.look);
            EXPECT_EQ(path, ResFolder() + QStringLiteral("%1%2").arg(info.tabImage, l.suffix));
            // File names are case-sensitive here: "_hover" would not be found.
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        }
    }
}

}  // namespace
