// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/status_line.hpp"

#include "search/search_engine.hpp"

StatusLine BuildStatusLine(int engine, int searchActive, int rowCount, int serverState,
                           bool noServerReachable, int kadLiveContacts, int hiddenRows) {
    StatusLine line;
    // 0 never occurs once the window runs, but it counts as the eMule engine like 1.
    if (engine != 0 && engine != ENGINE_EMULE)
        return line;

    line.results = QStringLiteral("本页搜索结果: %1个").arg(rowCount);
    if (hiddenRows > 0)
        line.results += QStringLiteral("（已屏蔽%1个）").arg(hiddenRows);
    if (searchActive == 0)
        line.status = QStringLiteral("状态: 无");
    if (searchActive == 1)
        line.status = QStringLiteral("状态: 搜索中...");
    if (rowCount != 0)
        line.status = QStringLiteral("状态: 搜索完成.");
    if (serverState == SERVER_STATE_CONNECTING)
        line.status = QStringLiteral("状态: 连接Emule服务器中，请耐心等待...");
    // The sessions reconnect by themselves; until one logs in, say plainly that none answers.
    if (noServerReachable)
        line.status = QStringLiteral("状态: 无法连接Emule服务器，稍后自动重试...");
    if (kadLiveContacts > 0)
        line.kad = QStringLiteral("Kad: %1").arg(kadLiveContacts);
    else if (kadLiveContacts == 0)
        line.kad = QStringLiteral("Kad: 未连接");
    return line;
}
