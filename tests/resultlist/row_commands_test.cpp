// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/row_commands.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the row commands on a bare CRowStore: how many rows the list accepts, which sort a column
// press runs, and the row order it leaves. A test gives its rows source counts and reads the order
// back as a list of numbers through Sources(). The sort directions live in a SortToggles outside
// the store, so the same object has to go into successive SortByColumn calls for a column to
// alternate.
_ResultRow_Info Row(int sources, const char* name = "x", const char* size = "1.00 GB") {
    _ResultRow_Info row{};
    std::strcpy(row.szFileName, name);
    std::strcpy(row.szSizeText, size);
    row.nSources = sources;
    return row;
}

std::vector<int> Sources(const CRowStore& store) {
    std::vector<int> out;
    for (const _ListWnd_Info& item : store)
        out.push_back(item.row.nSources);
    return out;
}

TEST(AddResultRow, StopsAtTheRowLimit) {
    CRowStore store;
    for (int i = 0; i < 1990; ++i)
        ASSERT_TRUE(AddResultRow(store, Row(i), 0));
    // With 1990 rows present, only the first 10 of these 30 fit under 2000. Their counts start at
    // 10000, so a late row can't be mistaken for an earlier one.
    int added = 0;
    for (int i = 0; i < 30; ++i)
        added += AddResultRow(store, Row(10000 + i), 0) ? 1 : 0;
    EXPECT_EQ(added, 10);
    ASSERT_EQ(store.GetItemCount(), 2000);
    EXPECT_EQ(store.GetItem(1990)->row.nSources, 10000);
    EXPECT_EQ(store.GetItem(1999)->row.nSources, 10009);

    // A cleared list takes rows again.
    store.DeleteAllItems();
    EXPECT_TRUE(AddResultRow(store, Row(1), 0));
}

TEST(SortByColumn, EachButtonAlternatesOnItsOwnToggle) {
    CRowStore store;
    SortToggles toggles;
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Name), SORT_NAME_ASC);
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Size), SORT_SIZE_ASC);
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Name), SORT_NAME_DESC);
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Sources), SORT_SOURCES_ASC);
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Name), SORT_NAME_ASC);
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Size), SORT_SIZE_DESC);
    // Each toggle flips per press from 0: three Name presses end at 1, two Size presses at 0, one
    // Sources press at 1.
    EXPECT_EQ(toggles.nameSortToggle, 1);
    EXPECT_EQ(toggles.sizeSortToggle, 0);
    EXPECT_EQ(toggles.sourcesSortToggle, 1);
    // Clearing the list leaves the toggles alone.
    store.DeleteAllItems();
    EXPECT_EQ(SortByColumn(store, toggles, SortColumn::Sources), SORT_SOURCES_DESC);
    EXPECT_EQ(store.GetItemCount(), 0);
}

TEST(SortByColumn, SourcesAscendThenDescendWithEqualCountsTogether) {
    CRowStore store;
    for (int sources : {3, 1, 2, 1, 3, 2, 1})
        store.InsertItem(store.GetItemCount(), Row(sources), 0);
    SortToggles toggles;
    SortByColumn(store, toggles, SortColumn::Sources);
    EXPECT_EQ(Sources(store), (std::vector<int>{1, 1, 1, 2, 2, 3, 3}));
    SortByColumn(store, toggles, SortColumn::Sources);
    EXPECT_EQ(Sources(store), (std::vector<int>{3, 3, 2, 2, 1, 1, 1}));
}

TEST(SortByColumn, NamesIgnoreAsciiCaseAndSizesSortByByteCount) {
    CRowStore store;
    // The byte count is passed beside the text because the text misorders: compared as strings,
    // the sizes would give rows 3, 1, 4, 2.
    store.InsertItem(0, Row(1, "b.avi", "0.90 MB"), 943'718);
    store.InsertItem(1, Row(2, "ABC.AVI", "9.00 GB"), 9'663'676'416);
    store.InsertItem(2, Row(3, "a.avi", "0.68 GB"), 730'144'440);
    store.InsertItem(3, Row(4, "abc.avi", "10.00 GB"), 10'737'418'240);
    SortToggles toggles;

    SortByColumn(store, toggles, SortColumn::Name);
    const std::vector<int> byName = Sources(store);
    // A case-sensitive compare would put ABC.AVI, row 2, first.
    EXPECT_EQ(byName.front(), 3);
    EXPECT_EQ(byName.back(), 1);  // b.avi after both abc.avi rows, in either order

    // "0.90 MB" before "0.68 GB", "9.00 GB" before "10.00 GB"; the texts stay as they were.
    SortByColumn(store, toggles, SortColumn::Size);
    EXPECT_EQ(Sources(store), (std::vector<int>{1, 3, 2, 4}));
    EXPECT_STREQ(store.GetItem(3)->row.szSizeText, "10.00 GB");
    SortByColumn(store, toggles, SortColumn::Size);
    EXPECT_EQ(Sources(store), (std::vector<int>{4, 2, 3, 1}));
}

}  // namespace
