// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the result list, with the per-row geometry and mouse state the list window keeps
// beside each. Plain C++: the window owns one store and hooks its repaint to it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "search/compare_rows.hpp"
#include "search/result_row.hpp"

// A rectangle in pixels, right and bottom exclusive; the window turns it into a QRect.
struct ListRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const ListRect&, const ListRect&) = default;
};

// One stored row. A new item has every flag 0 and every rectangle empty; the layout fills the
// rectangles at the next paint.
struct _ListWnd_Info {
    ListRect rcItem;          // list coordinates, before scrolling
    ListRect rcDisplay;       // client coordinates, after scrolling; used by hit tests
    int bSelected = 0;        // not drawn
    ListRect rcButton[3];     // client rectangles of the row's three buttons
    int bButtonDown[3] = {};  // pressed on that button and not yet released
    int bButtonHover[3] = {};
    _ResultRow_Info row{};        // the caller's record, byte for byte
    std::uint64_t nFileSize = 0;  // the file's size in bytes, for the size sort
};

// The rows in display order. Indexes count from the head, from 0. Not thread-safe: everything
// runs on the thread that owns the list window.
class CRowStore {
  public:
    using iterator = std::list<_ListWnd_Info>::iterator;
    using const_iterator = std::list<_ListWnd_Info>::const_iterator;

    int GetItemCount() const { return static_cast<int>(m_items.size()); }

    // Appends a copy of `row` and its file's size in bytes as the last row whatever nIndex is
    // (callers pass the current count) and returns nIndex.
    int InsertItem(int nIndex, const _ResultRow_Info& row, std::uint64_t fileSize);

    // Removes every row and scrolls back to the top.
    bool DeleteAllItems();

    // Removes the rows `remove` holds, keeping the others in their order with their flags, and
    // returns how many went. When any went the rows are placed again and the list is repainted
    // once; the scroll offset is the window's to clamp, as it knows its height.
    int RemoveItemsIf(const std::function<bool(const _ListWnd_Info&)>& remove);

    // The item at nIndex, or nullptr outside 0..count-1. Valid until the rows change.
    _ListWnd_Info* GetItem(int nIndex);
    const _ListWnd_Info* GetItem(int nIndex) const;

    // Reorders the rows so that a comes before b whenever compare for their rows and sizes is
    // negative; not stable. Flags travel with their rows; the scroll offset stays. If the sort
    // cannot be done (out of memory, or a throwing compare) the rows stay as they were; a null
    // compare sorts nothing and gives false.
    bool SortItems(PFNROWCOMPARE compare, int param);

    // Gives every row the sources `sourcesOf` returns for it; a row it returns a negative number
    // for keeps its own. Asks for one repaint when any row changed, and returns how many did.
    // The order stays: a list sorted by sources is not sorted again.
    int SetSources(const std::function<std::int32_t(const _ResultRow_Info&)>& sourcesOf);

    // Set whenever the number of rows changes; the next paint recomputes the scroll range.
    bool IsLayoutDirty() const { return m_layoutDirty; }
    void SetLayoutDirty() { m_layoutDirty = true; }
    void ClearLayoutDirty() { m_layoutDirty = false; }

    // The vertical scroll offset in pixels, 0 at the top. A new offset moves every row, so no
    // row counts as placed any more.
    int GetScrollOffset() const { return m_scrollOffset; }
    void SetScrollOffset(int offset) {
        if (offset != m_scrollOffset)
            m_placedCount = 0;
        m_scrollOffset = offset;
    }

    // How many rows, from the head, have rectangles for the current order and scroll offset.
    // The window lays out only the rows after them; sorting, removing the rows or a new offset
    // starts again from 0, while appended rows leave the placed rows as they are.
    int GetPlacedCount() const { return m_placedCount; }
    void SetPlacedCount(int count) { m_placedCount = count; }

    // The position of row nIndex (0..count), walking from whichever end is nearer.
    iterator At(int nIndex);

    // Called wherever the list window has to be repainted in full.
    void SetInvalidateCallback(std::function<void()> invalidate) {
        m_invalidate = std::move(invalidate);
    }

    // Every row in order, for the layout and hit tests that walk all rows.
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

  private:
    void Invalidate() const;

    std::list<_ListWnd_Info> m_items;
    bool m_layoutDirty = false;
    int m_scrollOffset = 0;
    int m_placedCount = 0;
    std::function<void()> m_invalidate;
};
