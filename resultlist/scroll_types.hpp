// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll-bar vocabulary shared by the bar and the list window that owns it. The values are
// the Windows ones the list's scroll handling was written against, so a request code or a mask
// means the same thing on both sides.
#pragma once

#include <QPoint>
#include <QRect>

// Orientation given to FCScrollCtrl::Init; only vertical bars exist.
inline constexpr int SB_VERT = 1;

// Request codes the bar sends to its owner.
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_BOTTOM = 7;

// Field selectors of ScrollInfo. SIF_DISABLENOSCROLL has no meaning for this bar and makes
// GetScrollInfo refuse the request.
inline constexpr unsigned SIF_RANGE = 0x0001;
inline constexpr unsigned SIF_PAGE = 0x0002;
inline constexpr unsigned SIF_POS = 0x0004;
inline constexpr unsigned SIF_DISABLENOSCROLL = 0x0008;
inline constexpr unsigned SIF_TRACKPOS = 0x0010;
inline constexpr unsigned SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// Key-flag bits of the flags handed to the mouse handlers.
inline constexpr unsigned MK_LBUTTON = 0x0001;
inline constexpr unsigned MK_RBUTTON = 0x0002;
inline constexpr unsigned MK_SHIFT = 0x0004;
inline constexpr unsigned MK_CONTROL = 0x0008;

// The bar's parts, as its hit test names them.
inline constexpr int SCROLL_PART_UPARROW = 0;
inline constexpr int SCROLL_PART_DOWNARROW = 1;
inline constexpr int SCROLL_PART_THUMB = 2;
inline constexpr int SCROLL_PART_PAGEUP = 5;    // track above the thumb
inline constexpr int SCROLL_PART_PAGEDOWN = 6;  // track below the thumb
inline constexpr int SCROLL_PART_NONE = 7;

// Looks of a part, which are also the sprite rows.
inline constexpr int SCROLL_STATE_NORMAL = 0;
inline constexpr int SCROLL_STATE_HOVER = 1;
inline constexpr int SCROLL_STATE_PRESSED = 2;

// The owner's timer that repeats a held arrow or track, and how often it fires.
inline constexpr int SCROLL_REPEAT_TIMER_ID = 10001;
inline constexpr int SCROLL_REPEAT_INTERVAL_MS = 100;

// Range, page and positions of a bar. Only the fields that fMask selects are read or written.
struct ScrollInfo {
    unsigned fMask = 0;
    int nMin = 0;
    int nMax = 0;
    int nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// A rectangle in the owner's client pixels, right and bottom exclusive. Unlike QRect it keeps
// an inverted rectangle as it is (a bar too short for its arrows has one), and such a rectangle
// contains no point.
struct ScrollRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(QPoint p) const {
        return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom;
    }
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    static ScrollRect FromQRect(const QRect& r) {
        return ScrollRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    }
    friend bool operator==(const ScrollRect&, const ScrollRect&) = default;
};
