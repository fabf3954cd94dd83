// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/row_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Pins down what each CRowStore operation does to the rows and to the state kept beside them:
// selection, scroll offset, placed count, the dirty layout flag and repaint requests. The fixture
// counts repaint requests through the invalidate callback. Inserting rows raises that count and
// dirties the layout, so tests that check a later operation reset both between setup and the call.
// Rows are mostly recognised by their source count, which Sources() lists in store order.
_ResultRow_Info Row(int sources, const char* name = "file.avi") {
    _ResultRow_Info row{};
    std::strcpy(row.szFileName, name);
    std::strcpy(row.szSizeText, "1.00 GB");
    row.nSources = sources;
    return row;
}

class RowStoreTest : public ::testing::Test {
  protected:
    RowStoreTest() {
        // The callback captures the fixture, which owns the store, so the pointer stays valid for
        // as long as the store can call it.
        store.SetInvalidateCallback([this] { ++invalidations; });
    }

    std::vector<int> Sources() const {
        std::vector<int> out;
        for (const _ListWnd_Info& item : store)
            out.push_back(item.row.nSources);
        return out;
    }

    CRowStore store;
    int invalidations = 0;
};

TEST_F(RowStoreTest, InsertItemAppendsWhateverTheIndexAndReturnsIt) {
    // The index is handed back as given, not as the place the row took: 5 comes back although the
    // row sits at 0. A caller can't use the result to find the row.
    EXPECT_EQ(store.InsertItem(5, Row(1), 0), 5);
    ASSERT_EQ(store.GetItemCount(), 1);
    EXPECT_EQ(store.GetItem(0)->row.nSources, 1);
    EXPECT_EQ(store.InsertItem(0, Row(2), 0), 0);
    EXPECT_EQ(Sources(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(store.IsLayoutDirty());
    EXPECT_EQ(invalidations, 2);

    // A new row starts with empty rectangles and cleared flags, since nothing has placed it yet.
    const _ListWnd_Info* item = store.GetItem(1);
    EXPECT_TRUE(item->rcItem.IsEmpty());
    EXPECT_TRUE(item->rcDisplay.IsEmpty());
    EXPECT_EQ(item->bSelected, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(item->rcButton[i].IsEmpty());
        EXPECT_EQ(item->bButtonDown[i], 0);
        EXPECT_EQ(item->bButtonHover[i], 0);
    }
}

// Removing the rows a rule holds: the rest keep their order and flags, the rows are placed
// again, and one removal asks for one repaint, none when nothing went. The offset is the
// window's to clamp.
TEST_F(RowStoreTest, RemoveItemsIfKeepsTheRestInOrderAndRepaintsOnce) {
    // placedAfter is the expected placed count, starting from 4: it stays 4 if no row goes and
    // drops to 0 once any does, which makes the remaining rows be placed again.
    struct Case {
        const char* what;
        std::vector<int> remove;
        int removed;
        std::vector<int> left;
        int invalidations;
        int placedAfter;
    };
    const Case cases[] = {
        {"none", {9}, 0, {1, 2, 3, 4}, 0, 4},
        {"some", {2, 4}, 2, {1, 3}, 1, 0},
        {"all", {1, 2, 3, 4}, 4, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.DeleteAllItems();
        for (int i = 1; i <= 4; ++i)
            store.InsertItem(i - 1, Row(i), 0);
        store.GetItem(2)->bSelected = 1;  // row 3
        store.SetScrollOffset(110);
        store.SetPlacedCount(4);
        // Flag and counter are cleared last because the inserts above set both; otherwise the
        // "none" case would see a dirty layout and repaints it didn't cause.
        store.ClearLayoutDirty();
        invalidations = 0;
        const int removed = store.RemoveItemsIf([&](const _ListWnd_Info& item) {
            return std::count(c.remove.begin(), c.remove.end(), item.row.nSources) > 0;
        });
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(Sources(), c.left);
        EXPECT_EQ(invalidations, c.invalidations);
        EXPECT_EQ(store.GetPlacedCount(), c.placedAfter);
        EXPECT_EQ(store.IsLayoutDirty(), c.removed > 0);
        // Even with all rows removed the offset stays 110, unlike DeleteAllItems, which sets it to
        // 0.
        EXPECT_EQ(store.GetScrollOffset(), 110);
        // In the "some" case row 3 moves from index 2 to index 1, so this shows the selection
        // travels with the row and isn't tied to the index.
        for (const _ListWnd_Info& item : store)
            EXPECT_EQ(item.bSelected, item.row.nSources == 3 ? 1 : 0) << item.row.nSources;
    }
    EXPECT_EQ(store.RemoveItemsIf({}), 0) << "no rule removes nothing";
}

// New sources go to the rows the function names, in place: the order, the selection, the
// layout and the scroll offset stay, and all changes together ask for one repaint (none when
// nothing changed).
TEST_F(RowStoreTest, SetSourcesChangesTheNamedRowsInPlaceAndRepaintsOnce) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> sources;  // by name; others keep theirs
        int changed;
        std::vector<int> after;
        int invalidations;
    };
    // A row counts as changed only if its number differs: giving b.avi 7 again yields 0 changes
    // and no repaint.
    const Case cases[] = {
        {"none named", {{"x.avi", 50}}, 0, {5, 7, 9}, 0},
        {"the same count", {{"b.avi", 7}}, 0, {5, 7, 9}, 0},
        {"one", {{"b.avi", 78}}, 1, {5, 78, 9}, 1},
        {"two at once", {{"a.avi", 6}, {"c.avi", 2147483647}}, 2, {6, 7, 2147483647}, 1},
        {"fewer than before", {{"a.avi", 0}}, 1, {0, 7, 9}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.DeleteAllItems();
        store.InsertItem(0, Row(5, "a.avi"), 0);
        store.InsertItem(1, Row(7, "b.avi"), 0);
        store.InsertItem(2, Row(9, "c.avi"), 0);
        store.GetItem(1)->bSelected = 1;
        store.SetScrollOffset(55);
        store.SetPlacedCount(3);
        store.ClearLayoutDirty();
        invalidations = 0;
        const int changed = store.SetSources([&](const _ResultRow_Info& row) {
            for (const auto& [name, n] : c.sources) {
                if (std::strcmp(row.szFileName, name) == 0)
                    return n;
            }
            // -1 means "keep this row's count". It can't be 0, because 0 is a real count that the
            // last case stores.
            return -1;
        });
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(Sources(), c.after);
        EXPECT_EQ(invalidations, c.invalidations);
        EXPECT_STREQ(store.GetItem(1)->row.szFileName, "b.avi");
        EXPECT_EQ(store.GetItem(1)->bSelected, 1);
        EXPECT_FALSE(store.IsLayoutDirty());
        EXPECT_EQ(store.GetPlacedCount(), 3);
        EXPECT_EQ(store.GetScrollOffset(), 55);
    }
}

TEST_F(RowStoreTest, GetItemOutsideTheRowsGivesNothing) {
    EXPECT_EQ(store.GetItem(0), nullptr);
    store.InsertItem(0, Row(1), 0);
    store.InsertItem(1, Row(2), 0);
    const CRowStore& constStore = store;
    // With two rows, 2 is the first index past the end; the extremes cover bounds checks that do
    // arithmetic on the index.
    for (int index : {-1, 2, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(store.GetItem(index), nullptr);
        EXPECT_EQ(constStore.GetItem(index), nullptr);
    }
    EXPECT_EQ(constStore.GetItem(1)->row.nSources, 2);
}

TEST_F(RowStoreTest, FullLengthStringsAreStoredUnchanged) {
    _ResultRow_Info row;
    // Filling the whole struct with a nonzero byte and ending each string only in its last element
    // means a copy that stops early or clears the tail shows up in the memcmp.
    std::memset(&row, 0xA5, sizeof row);
    row.szFileName[sizeof row.szFileName - 1] = '\0';
    row.szSizeText[sizeof row.szSizeText - 1] = '\0';
    row.szLink[sizeof row.szLink - 1] = '\0';
    store.InsertItem(0, row, 0);
    EXPECT_EQ(std::memcmp(&store.GetItem(0)->row, &row, sizeof row), 0);
}

TEST_F(RowStoreTest, DeleteAllItemsWhileScrolledStartsAgainAtTheTop) {
    for (int i = 0; i < 40; ++i)
        store.InsertItem(i, Row(i), 0);
    store.SetScrollOffset(900);
    store.ClearLayoutDirty();
    invalidations = 0;

    EXPECT_TRUE(store.DeleteAllItems());
    EXPECT_EQ(store.GetItemCount(), 0);
    // A kept offset of 900 could leave a new, shorter list scrolled past its rows.
    EXPECT_EQ(store.GetScrollOffset(), 0);
    EXPECT_TRUE(store.IsLayoutDirty());
    EXPECT_EQ(invalidations, 1);

    store.InsertItem(store.GetItemCount(), Row(77), 0);
    EXPECT_EQ(store.GetItem(0)->row.nSources, 77);
}

TEST_F(RowStoreTest, SortOfNoRowsOrOneRowChangesNothing) {
    EXPECT_TRUE(store.SortItems(CompareRows, SORT_SOURCES_DESC));
    EXPECT_EQ(store.GetItemCount(), 0);
    store.InsertItem(0, Row(3), 0);
    store.GetItem(0)->bSelected = 1;
    EXPECT_TRUE(store.SortItems(CompareRows, SORT_SOURCES_DESC));
    ASSERT_EQ(store.GetItemCount(), 1);
    EXPECT_EQ(store.GetItem(0)->row.nSources, 3);
    EXPECT_EQ(store.GetItem(0)->bSelected, 1);
}

TEST_F(RowStoreTest, SortReordersRowsWithTheirFlagsAndKeepsTheScrollOffset) {
    // Index 0 is passed each time, yet rows are appended, so the order is 5, 1, 4, 2, 3 and the
    // row with 4 sources is at index 2.
    for (int sources : {5, 1, 4, 2, 3})
        store.InsertItem(0, Row(sources), 0);
    store.GetItem(2)->bSelected = 1;  // the row with 4 sources
    store.GetItem(2)->bButtonHover[1] = 1;
    store.SetScrollOffset(30);
    store.ClearLayoutDirty();
    invalidations = 0;

    EXPECT_TRUE(store.SortItems(CompareRows, SORT_SOURCES_ASC));
    EXPECT_EQ(Sources(), (std::vector<int>{1, 2, 3, 4, 5}));
    // The row with 4 sources goes from index 2 to index 3 and takes both flags along.
    EXPECT_EQ(store.GetItem(3)->bSelected, 1);
    EXPECT_EQ(store.GetItem(3)->bButtonHover[1], 1);
    EXPECT_EQ(store.GetScrollOffset(), 30);
    // Sorting asks for a repaint but leaves the layout flag clear, unlike inserting or removing.
    EXPECT_FALSE(store.IsLayoutDirty());
    EXPECT_EQ(invalidations, 1);
}

// Every row compares equal under an unknown code; the sort may move them but loses none.
TEST_F(RowStoreTest, SortByAnEqualKeyKeepsEveryRowOnce) {
    for (int i = 0; i < 100; ++i)
        store.InsertItem(i, Row(i), 0);
    EXPECT_TRUE(store.SortItems(CompareRows, 0));
    std::vector<int> sources = Sources();
    // The order among equal rows isn't promised, so the counts are sorted first; matching 0 to 99
    // then proves that no row was lost or doubled.
    std::sort(sources.begin(), sources.end());
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(sources, expected);
}

// Throws as soon as the row with 13 sources is on either side. A sort has to compare every row at
// least once, so the throw is certain whatever the algorithm. The subtraction suits small counts
// like these; far apart values of opposite sign would overflow.
int ThrowingCompare(const SortableRow& a, const SortableRow& b, int) {
    if (a.info->nSources == 13 || b.info->nSources == 13)
        throw std::runtime_error("compare failed");
    return a.info->nSources - b.info->nSources;
}

TEST_F(RowStoreTest, FailedSortLeavesTheRowsAsTheyWere) {
    // The 13 sits at index 2 among unsorted rows, so a sort working directly on the stored rows
    // could have moved some before the exception leaves SortItems.
    for (int sources : {40, 30, 13, 20, 10, 50, 60, 5})
        store.InsertItem(0, Row(sources), 0);
    const std::vector<int> before = Sources();
    EXPECT_THROW(store.SortItems(ThrowingCompare, 0), std::runtime_error);
    EXPECT_EQ(Sources(), before);
}

// Uses plain TEST because the fixture would register a callback. Insert, sort and delete each
// request a repaint when one is set, so all three are run without it.
TEST(RowStore, WorksWithoutAnInvalidateCallback) {
    CRowStore store;
    store.InsertItem(0, Row(1), 0);
    EXPECT_TRUE(store.SortItems(CompareRows, SORT_NAME_ASC));
    EXPECT_TRUE(store.DeleteAllItems());
}

}  // namespace
