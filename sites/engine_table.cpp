// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/engine_table.hpp"

#include "platform/res_folder.hpp"

// Holds one fixed row per engine tab, found by position or by command id, and builds picture paths
// from a row. Rows must stay in engine order: EngineByIndex never checks the row's engine field.
const EngineTableType EngineTable = {{
    {ENGINE_EMULE, "ENGINE_EMULE", 2, 15028, "ViewMode2", nullptr, nullptr, nullptr},
    {ENGINE_SITE_TAB3, "ENGINE_SITE_TAB3", 3, 15029, "ViewMode3", "/", "/search/%s.html", "Site3"},
    {ENGINE_SITE_TAB4, "ENGINE_SITE_TAB4", 4, 15030, "ViewMode4", "/search/热门_ctime_1.html",
     "/search/%s_ctime_1.html", "Site4"},
    {ENGINE_SITE_TAB1, "ENGINE_SITE_TAB1", 1, 15027, "ViewMode5", "/", "/q/%s.html", "Site1"},
}};

const EngineInfo* EngineByIndex(int engine) {
    // Zero would pass the size test, and subtracting 1 would then wrap to a huge index.
    if (engine < 1 || static_cast<std::size_t>(engine) > EngineTable.size())
        return nullptr;
    return &EngineTable[static_cast<std::size_t>(engine) - 1];
}

const EngineInfo* EngineByCommand(int commandId) {
    // Scanned because command ids don't follow row order: 15027 is in the last row.
    for (const EngineInfo& info : EngineTable) {
        if (info.commandId == commandId)
            return &info;
    }
    return nullptr;
}

QString TabImagePath(const EngineInfo& info, TabLook look) {
    // Nothing is inserted between the two parts, so ResFolder() has to end with a separator.
    QString path = ResFolder() + QLatin1String(info.tabImage);
    switch (look) {
        case TabLook::Normal:
            break;
        case TabLook::Hover:
            path += QStringLiteral("_Hover");
            break;
        case TabLook::Pushed:
            path += QStringLiteral("_Pushed");
            break;
    }
    return path + QStringLiteral(".png");
}
