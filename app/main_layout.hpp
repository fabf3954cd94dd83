// SPDX-License-Identifier: GPL-3.0-or-later
// Where every part of the main window goes for a given client size. Every paint recomputes it,
// so a size change takes effect at the next paint. Nothing guards small sizes: the window has
// no sizing frame, only its own two sizes.
#pragma once

#include <QPoint>
#include <QRect>
#include <array>

constexpr int CAPTION_BAND_HEIGHT = 114;  // the top band that drags and toggles the window
constexpr int TOP_BAND_HEIGHT = 150;      // the dark band behind logo, keyword box and tabs
constexpr int BOTTOM_BAND_HEIGHT = 30;    // the light band of the status line

struct MainLayout {
    int c50 = 0, c65 = 0, c80 = 0;  // (W - 16) * p / 100: the column starts

    QRect keywordBox;
    QPoint searchButton, hotWordsButton;
    QPoint closeButton, minimizeButton, maximizeOrRestoreButton;
    std::array<QPoint, 4> tabs;            // first to fourth tab, left to right
    std::array<QPoint, 4> columnCaptions;  // head1 to head4
    std::array<QPoint, 3> sortButtons;     // name, size, sources
    QRect resultList;
    QRect browser;
    QRect siteLink;
    QPoint logo, homeIcon;
    QRect versionLabel;
    QRect resultsText, statusText;
    QRect captionStrip;  // the light strip behind the column captions
};

MainLayout ComputeMainLayout(int width, int height);
