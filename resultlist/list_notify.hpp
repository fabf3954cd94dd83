// SPDX-License-Identifier: GPL-3.0-or-later
// What the result list tells its parent: list-view notification records with the codes and
// fields a list view sends, delivered synchronously.
#pragma once

class QWidget;

constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int ROW_BUTTON_CLICKED =
    -6;  // a row button was pressed and released: iItem row, iSubItem button
constexpr int LVN_ITEMCHANGED = -101;

constexpr unsigned LVIS_FOCUSED = 0x0001;
constexpr unsigned LVIS_SELECTED = 0x0002;
constexpr unsigned LVIF_STATE = 0x0008;

struct NMHDR {
    QWidget* hwndFrom = nullptr;
    int idFrom = 0;
    int code = 0;
};

// All zeros but for the header, iItem, iSubItem and, for LVN_ITEMCHANGED, the state fields.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = 0;
    int iSubItem = 0;
    unsigned uNewState = 0;
    unsigned uOldState = 0;
    unsigned uChanged = 0;
};
