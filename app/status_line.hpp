// SPDX-License-Identifier: GPL-3.0-or-later
// The two-part status line at the bottom of the main window: the row count and what the eMule
// search is doing. Rebuilt every 300 ms; the window repaints only when a text changed.
#pragma once

#include <QString>

struct StatusLine {
    QString results;  // "本页搜索结果: N个", white
    QString status;   // the state of the search, red
    QString kad;  // "Kad: N" live nodes or "Kad: 未连接", after the status; empty without Kad
    QString blocklist;  // what is wrong with blocklist.txt, red, after everything else

    bool operator==(const StatusLine&) const = default;
};

// While a web site is shown both texts are empty. On the eMule engine the later rules win:
// idle, searching, finished once rows exist, connecting while no server has reported its status
// yet, and over everything "cannot connect, retrying later" while no server can be reached at
// all (every one has failed and none is logged in).
// `kadLiveContacts` is -1 while Kad is off: the line then has no Kad text. `hiddenRows` files
// of this list were blocked: the count says so after the rows when there were any.
StatusLine BuildStatusLine(int engine, int searchActive, int rowCount, int serverState,
                           bool noServerReachable, int kadLiveContacts = -1, int hiddenRows = 0);
