// SPDX-License-Identifier: GPL-3.0-or-later
// Where the result list's rows are on a screenshot of the main window at its usual size.
#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <vector>

namespace quillon::testing {

// The list's area in the window's client area, and the colour of a row's band.
inline const QRect kList(7, 180, 1264, 590);
inline constexpr QRgb kRowBand = 0xFF219EF4;  // 33, 158, 244
inline constexpr int kBandHeight = 51;        // a row of 55 px without its 4 px separator

// The tops of the rows drawn whole, top to bottom: runs of the band colour 51 px high down the
// list's left margin.
std::vector<int> WholeRowTops(const QImage& shot);

}  // namespace quillon::testing
