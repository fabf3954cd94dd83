// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/row_commands.hpp"

#include "search/compare_rows.hpp"

// Puts arriving rows and presses of the sort buttons into effect on the row store. A sort press
// reads the column's toggle, sorts by the code it gives and flips it, so presses alternate only
// while the caller passes the same SortToggles every time.
bool AddResultRow(CRowStore& store, const _ResultRow_Info& row, std::uint64_t fileSize) {
    const int count = store.GetItemCount();
    if (count >= MAX_RESULT_ROWS)
        return false;
    store.InsertItem(count, row, fileSize);
    return true;
}

int SortByColumn(CRowStore& store, SortToggles& toggles, SortColumn column) {
    int* toggle = nullptr;
    int ascending = 0;
    switch (column) {
        case SortColumn::Name:
            toggle = &toggles.nameSortToggle;
            ascending = SORT_NAME_ASC;
            break;
        case SortColumn::Size:
            toggle = &toggles.sizeSortToggle;
            ascending = SORT_SIZE_ASC;
            break;
        case SortColumn::Sources:
            toggle = &toggles.sourcesSortToggle;
            ascending = SORT_SOURCES_ASC;
            break;
    }
    if (toggle == nullptr)
        return 0;
    // Each descending code directly follows its ascending one.
    const int code = *toggle == 1 ? ascending + 1 : ascending;
    // With a size toggle of 0 this sorts by SORT_SIZE_ASC, and the next press by SORT_SIZE_ASC +
    // 1. If the sort throws, the toggle is not flipped.
    store.SortItems(CompareRows, code);
    *toggle = *toggle == 1 ? 0 : 1;
    return code;
}
