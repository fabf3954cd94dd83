// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_layout.hpp"

// Places the parts of the window by plain arithmetic on the client size, with no state kept. The
// column starts come first because the captions and sort buttons are offset from them.
MainLayout ComputeMainLayout(int w, int h) {
    MainLayout l;
    // Multiplying before dividing keeps the precision: for w = 1000, column(65) is 984 * 65 / 100
    // = 639, where dividing first would give 585.
    const auto column = [w](int percent) { return (w - 16) * percent / 100; };
    l.c50 = column(50);
    l.c65 = column(65);
    l.c80 = column(80);

    l.keywordBox = QRect(13, 50, w - 520, 30);
    l.searchButton = QPoint(w - 500, 50);
    l.hotWordsButton = QPoint(w - 400, 50);
    l.closeButton = QPoint(w - 36, 0);
    l.maximizeOrRestoreButton = QPoint(w - 72, 0);
    l.minimizeButton = QPoint(w - 108, 0);
    l.tabs = {QPoint(10, 100), QPoint(150, 100), QPoint(290, 100), QPoint(430, 100)};
    l.columnCaptions = {QPoint(90, 153), QPoint(l.c50 + 90, 153), QPoint(l.c65 + 90, 153),
                        QPoint(l.c80 + 90, 153)};
    l.sortButtons = {QPoint(160, 156), QPoint(l.c50 + 175, 156), QPoint(l.c65 + 160, 156)};
    // The list ends at 180 + h - 210 = h - 30, where the bottom band starts; the browser below
    // ends there too, from 150 + h - 180.
    l.resultList = QRect(7, 180, w - 16, h - 210);
    l.browser = QRect(7, 150, w - 14, h - 180);
    l.siteLink = QRect(w - 145, h - 23, 150, 30);
    l.logo = QPoint(10, 8);
    l.homeIcon = QPoint(w - 170, h - 27);
    l.versionLabel = QRect(200, 14, 700, 30);
    l.resultsText = QRect(10, h - 20, 180, 30);
    l.statusText = QRect(178, h - 20, 400, 30);
    l.captionStrip = QRect(8, 150, w - 16, 30);
    return l;
}
