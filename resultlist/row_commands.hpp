// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window does to the result list on arriving rows and on the sort buttons.
#pragma once

#include "resultlist/row_store.hpp"
#include "search/result_row.hpp"

// Appends `row` and its file's size in bytes unless the list already holds MAX_RESULT_ROWS rows;
// a refused row is dropped without a trace. Returns whether it was appended. Runs on the list's
// thread, so the check and the append cannot be split by another arrival.
bool AddResultRow(CRowStore& store, const _ResultRow_Info& row, std::uint64_t fileSize);

// The sort buttons' toggles: 0 when the next press sorts ascending, 1 descending. Each belongs
// to one button only; nothing else (new searches, cleared lists) resets them.
struct SortToggles {
    int nameSortToggle = 0;
    int sizeSortToggle = 0;
    int sourcesSortToggle = 0;
};

enum class SortColumn { Name, Size, Sources };

// One press of a sort button: sorts the store with CompareRows in the direction the column's
// toggle says, then flips that toggle. Returns the sort code used.
int SortByColumn(CRowStore& store, SortToggles& toggles, SortColumn column);
