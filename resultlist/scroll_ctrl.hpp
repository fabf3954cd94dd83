// SPDX-License-Identifier: GPL-3.0-or-later
// FCScrollCtrl: the result list's vertical scroll bar. It has no window: the list lays it along
// its right edge, paints it into its own frame, forwards mouse and timer events to it, and gets
// back the scroll requests a system bar would send. Keeps range, page and position like a
// system bar, draws itself from a 13-pixel sprite sheet, and repeats steps while an arrow or the
// track is held. Used only on the owner's thread.
#pragma once

#include <QImage>
#include <QPoint>

#include "resultlist/scroll_owner.hpp"
#include "resultlist/scroll_types.hpp"

class QPainter;

class FCScrollCtrl {
  public:
    // Loads the grip picture from res/thumb.png beside the program; without it the thumb is
    // drawn without a grip.
    FCScrollCtrl();

    // Binds the bar to its owner. Only SB_VERT is laid out.
    void Init(int nBar, ScrollOwner* pOwner, int nId);

    // The sprite sheet: 52 x 52, cells of 13 x 13 (columns up arrow, down arrow, thumb, track;
    // rows normal, hover, pressed). Every pixel is made opaque. The id form loads the program's
    // resource ":/res/<id>.png". Both say whether there was a picture.
    bool LoadSprite(unsigned nResourceId);
    bool LoadSprite(const QImage& sprite);
    // Replaces the grip picture (cells of 8 x 8, 13 pixels apart vertically).
    void SetGripImage(const QImage& grip);

    // Takes the fields fMask selects, keeps nMax >= nMin and nPos within nMin..nMax, shows nPos
    // and lays the bar out again. Repaints the owner when bRedraw is set.
    bool SetScrollInfo(const ScrollInfo& si, bool bRedraw = true);
    // Fills the fields nMask selects; refuses (false, nothing filled) a mask holding
    // SIF_DISABLENOSCROLL.
    bool GetScrollInfo(ScrollInfo& si, unsigned nMask) const;
    // Sets only the position; returns the previous one.
    int SetScrollPos(int nPos, bool bRedraw = true);

    // Lays the bar out over the owner's client rectangle and draws it.
    void Paint(QPainter& painter);

    void OnLButtonDown(unsigned nFlags, QPoint point);
    void OnLButtonUp(unsigned nFlags, QPoint point);
    void OnMouseMove(unsigned nFlags, QPoint point);
    void OnMouseLeave();
    void OnMouseWheel(unsigned nFlags, int zDelta, QPoint point);
    void OnTimer(int nIDEvent);

    // Recomputes every rectangle from the owner's client rectangle and the scroll values.
    void RecalcLayout();
    // The part under a point of the last layout (SCROLL_PART_*).
    int HitTest(QPoint point) const;

    int GetHotPart() const { return m_nHotPart; }
    int GetHotState() const { return m_nHotState; }
    int GetCapturedPart() const { return m_nCapturedPart; }
    bool IsRepeatTimerRunning() const { return m_bTimerRunning; }
    int GetDragPos() const { return m_nDragPos; }
    int GetThumbLength() const { return m_nThumbLength; }
    int GetId() const { return m_nId; }
    const ScrollRect& GetBarRect() const { return m_rcBar; }
    const ScrollRect& GetUpArrowRect() const { return m_rcUp; }
    const ScrollRect& GetDownArrowRect() const { return m_rcDown; }
    const ScrollRect& GetTrackRect() const { return m_rcTrack; }
    const ScrollRect& GetThumbRect() const { return m_rcThumb; }

  private:
    static constexpr int kBarWidth = 15;
    static constexpr int kArrowLength = 13;
    static constexpr int kMinThumbLength = 20;

    void LineUp() { StepUp(SB_LINEUP); }
    void LineDown() { StepDown(SB_LINEDOWN); }
    void PageUp() { StepUp(SB_PAGEUP); }
    void PageDown() { StepDown(SB_PAGEDOWN); }
    void StepUp(int code);
    void StepDown(int code);
    void Send(int code, int pos);
    void StartRepeat();
    void StopRepeat();
    void Invalidate();
    // nMax - nPage: the last position the top of the page can take.
    // Wraps rather than overflows for extreme values a caller may hand in.
    int LastPos() const {
        return static_cast<int>(static_cast<unsigned>(m_nMax) - static_cast<unsigned>(m_nPage));
    }

    ScrollOwner* m_pOwner = nullptr;
    int m_nBar = SB_VERT;
    int m_nId = 0;

    int m_nMin = 0;
    int m_nMax = 0;
    int m_nPage = 0;
    int m_nPos = 0;
    int m_nTrackPos = 0;
    int m_nDragPos = 0;

    ScrollRect m_rcBar;
    ScrollRect m_rcUp;
    ScrollRect m_rcDown;
    ScrollRect m_rcTrack;
    ScrollRect m_rcThumb;
    int m_nThumbLength = 0;

    int m_nHotPart = SCROLL_PART_NONE;
    int m_nHotState = SCROLL_STATE_NORMAL;
    int m_nCapturedPart = SCROLL_PART_NONE;
    QPoint m_ptDragStart;
    bool m_bTimerRunning = false;

    QImage m_sprite;
    int m_nCellWidth = 13;
    int m_nCellHeight = 13;
    QImage m_grip;
};
