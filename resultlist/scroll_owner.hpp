// SPDX-License-Identifier: GPL-3.0-or-later
// What the scroll bar needs from the window it lives on. The bar has no window of its own: the
// result list implements this with its widget (rect, grabMouse, a QTimer, update), and the bar
// talks to nothing else.
#pragma once

#include <QPoint>
#include <QRect>

class ScrollOwner {
  public:
    virtual ~ScrollOwner() = default;

    // The owner's client rectangle; the bar lies along its right edge.
    virtual QRect ClientRect() const = 0;
    // Where the mouse is now, in client coordinates (the repeat timer asks, not the last move).
    virtual QPoint CursorPos() const = 0;
    // A scroll request, handled like a vertical scroll message from a system bar. The owner
    // reads positions back with GetScrollInfo; `pos` is only meaningful for the thumb codes.
    virtual void SendVScroll(int code, int pos) = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void StartTimer(int id, int ms) = 0;
    virtual void StopTimer(int id) = 0;
    // Ask for a repaint of the owner, in which the owner calls the bar's Paint.
    virtual void Invalidate() = 0;
    // Ask to be told (OnMouseLeave) when the mouse leaves the owner.
    virtual void TrackMouseLeave() = 0;
};
