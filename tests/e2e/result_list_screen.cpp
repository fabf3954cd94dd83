// SPDX-License-Identifier: GPL-3.0-or-later
#include "result_list_screen.hpp"

namespace quillon::testing {

std::vector<int> WholeRowTops(const QImage& shot) {
    std::vector<int> tops;
    const int x = kList.x() + 6;
    int start = -1;
    // Goes one line past the list, where band is false without a pixel being read, so a run
    // reaching the last line is closed too.
    for (int y = kList.top(); y <= kList.bottom() + 1; ++y) {
        const bool band =
            y <= kList.bottom() && (shot.pixel(x, y) & 0xFFFFFF) == (kRowBand & 0xFFFFFF);
        if (band && start < 0)
            start = y;
        if (!band && start >= 0) {
            // Rows cut off by scrolling give shorter runs and are dropped.
            if (y - start == kBandHeight)
                tops.push_back(start);
            start = -1;
        }
    }
    return tops;
}

}  // namespace quillon::testing
