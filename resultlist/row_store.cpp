// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/row_store.hpp"

#include <algorithm>
#include <vector>

// Holds the rows in a linked list and calls the repaint callback once a change is complete.
// Appending keeps the placed count, because earlier rows do not move; deleting, removing and
// sorting reset it to 0, because they can. The layout flag is raised where the number of rows can
// change, so sorting and new source counts leave it alone.
int CRowStore::InsertItem(int nIndex, const _ResultRow_Info& row, std::uint64_t fileSize) {
    _ListWnd_Info item;
    item.row = row;
    item.nFileSize = fileSize;
    m_items.push_back(item);
    m_layoutDirty = true;
    Invalidate();
    return nIndex;
}

bool CRowStore::DeleteAllItems() {
    m_items.clear();
    m_scrollOffset = 0;
    m_placedCount = 0;
    m_layoutDirty = true;
    Invalidate();
    return true;
}

int CRowStore::RemoveItemsIf(const std::function<bool(const _ListWnd_Info&)>& remove) {
    // An empty std::function would throw when called, so it counts as removing nothing.
    if (!remove)
        return 0;
    const auto removed = m_items.remove_if(remove);
    if (removed == 0)
        return 0;
    m_placedCount = 0;
    m_layoutDirty = true;
    Invalidate();
    return static_cast<int>(removed);
}

_ListWnd_Info* CRowStore::GetItem(int nIndex) {
    if (nIndex < 0 || nIndex >= GetItemCount())
        return nullptr;
    return &*std::next(m_items.begin(), nIndex);
}

const _ListWnd_Info* CRowStore::GetItem(int nIndex) const {
    return const_cast<CRowStore*>(this)->GetItem(nIndex);
}

CRowStore::iterator CRowStore::At(int nIndex) {
    const int count = GetItemCount();
    // Row 8 of 10 is reached by two steps back from the end. nIndex equal to the count gives
    // end(); other values outside the range are not caught here.
    if (nIndex <= count / 2)
        return std::next(m_items.begin(), nIndex);
    return std::prev(m_items.end(), count - nIndex);
}

bool CRowStore::SortItems(PFNROWCOMPARE compare, int param) {
    if (compare == nullptr)
        return false;
    // Sort positions rather than 2 KB items, then move the nodes into their new order. Only
    // the array and the sort can fail, and both happen before the rows are touched.
    std::vector<iterator> order;
    order.reserve(m_items.size());
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        order.push_back(it);
    // std::sort needs a consistent order: compare must not be negative for both (a, b) and (b, a).
    std::sort(order.begin(), order.end(), [compare, param](iterator a, iterator b) {
        return compare({&a->row, a->nFileSize}, {&b->row, b->nFileSize}, param) < 0;
    });
    std::list<_ListWnd_Info> sorted;
    // Splicing relinks a node without copying or allocating, and the iterators still waiting in
    // `order` stay valid.
    for (iterator it : order)
        sorted.splice(sorted.end(), m_items, it);
    m_items.swap(sorted);
    m_placedCount = 0;
    Invalidate();
    return true;
}

int CRowStore::SetSources(const std::function<std::int32_t(const _ResultRow_Info&)>& sourcesOf) {
    int changed = 0;
    for (_ListWnd_Info& item : m_items) {
        const std::int32_t sources = sourcesOf(item.row);
        if (sources >= 0 && sources != item.row.nSources) {
            item.row.nSources = sources;
            ++changed;
        }
    }
    if (changed > 0)
        Invalidate();
    return changed;
}

void CRowStore::Invalidate() const {
    if (m_invalidate)
        m_invalidate();
}
