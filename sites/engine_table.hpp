// SPDX-License-Identifier: GPL-3.0-or-later
// The four engine tabs of the main window: which engine each one is, the command its tab sends,
// the pictures it is drawn with, and, for the three torrent sites, the paths of their home and
// search pages and the key that names the site's address in the settings file.
#pragma once

#include <QString>
#include <array>

#include "search/search_engine.hpp"

// ENGINE_EMULE (1) is the eD2k engine's own tab; the other three show a web site.
constexpr int ENGINE_SITE_TAB3 = 2;
constexpr int ENGINE_SITE_TAB4 = 3;
constexpr int ENGINE_SITE_TAB1 = 4;

enum class TabLook { Normal, Hover, Pushed };

struct EngineInfo {
    int engine;            // ENGINE_EMULE or ENGINE_SITE_TAB*
    const char* name;      // the constant's name, for logs
    int tabPosition;       // 1 for the leftmost tab .. 4
    int commandId;         // what a click on the tab sends: 15027 for the leftmost .. 15030
    const char* tabImage;  // base name of the tab's pictures in res/
    // The rest is for the sites only; null for the eMule tab, which shows the result list.
    const char* homePath;    // UTF-8, appended to the site's address
    const char* queryPath;   // UTF-8, "%s" stands for the keyword
    const char* settingKey;  // key in the settings file's "SITES" section

    bool IsSite() const { return queryPath != nullptr; }
};

using EngineTableType = std::array<EngineInfo, 4>;

// Indexed by engine - 1.
extern const EngineTableType EngineTable;

// The entry of an engine index or of a tab's command id; nullptr for any other value.
const EngineInfo* EngineByIndex(int engine);
const EngineInfo* EngineByCommand(int commandId);

// The tab's picture in the program's res/ folder, e.g. ".../res/ViewMode2_Hover.png".
QString TabImagePath(const EngineInfo& info, TabLook look);
