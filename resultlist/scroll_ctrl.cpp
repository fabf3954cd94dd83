// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/scroll_ctrl.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <cstdint>

#include "platform/res_folder.hpp"

namespace {

// Differences of scroll values wrap like the 32-bit arithmetic the bar was designed around, so
// that extreme ranges handed in by a caller cannot make the layout undefined.
int WrapSub(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Qt's raster engine hands a scaled drawing of about a hundred pixel lines or more to a pool of
// threads, and waking them costs more than the few pixels of the bar take to draw.
constexpr int kLinesDrawnAtOnce = 64;

// Draws one sprite region stretched into dest; a bar squeezed below its arrows has empty or
// inverted rectangles, which QPainter would mirror instead of skipping. A tall region is drawn
// through clips a few lines high: each pixel is scaled from the same place as in one drawing.
void DrawRegion(QPainter& painter, const QRect& dest, const QImage& image, const QRect& source) {
    if (dest.width() <= 0 || dest.height() <= 0)
        return;
    if (dest.height() <= kLinesDrawnAtOnce || dest.size() == source.size()) {
        painter.drawImage(dest, image, source);
        return;
    }
    painter.save();
    const QRegion clipBefore = painter.clipRegion();
    const bool clippedBefore = painter.hasClipping();
    for (int top = dest.top(); top <= dest.bottom(); top += kLinesDrawnAtOnce) {
        const QRect strip(dest.left(), top, dest.width(),
                          std::min(kLinesDrawnAtOnce, dest.bottom() + 1 - top));
        if (clippedBefore)
            painter.setClipRegion(clipBefore.intersected(strip));
        else
            painter.setClipRect(strip);
        painter.drawImage(dest, image, source);
    }
    painter.restore();
}

}  // namespace

FCScrollCtrl::FCScrollCtrl() {
    // Without an application object there is no program folder to look in.
    if (QCoreApplication::instance() != nullptr) {
        m_grip = QImage(ResFolder() + QStringLiteral("thumb.png"));
    }
}

void FCScrollCtrl::Init(int nBar, ScrollOwner* pOwner, int nId) {
    m_nBar = nBar;
    m_pOwner = pOwner;
    m_nId = nId;
}

bool FCScrollCtrl::LoadSprite(unsigned nResourceId) {
    return LoadSprite(QImage(QStringLiteral(":/res/%1.png").arg(nResourceId)));
}

bool FCScrollCtrl::LoadSprite(const QImage& sprite) {
    m_nCellWidth = 13;
    m_nCellHeight = 13;
    if (sprite.isNull()) {
        m_sprite = QImage();
        return false;
    }
    // The sheet is a 24-bit picture; whatever alpha a conversion leaves behind must not let the
    // rows show through the bar.
    QImage image = sprite.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xff000000u;
    }
    // Opaque pixels read the same in every 32-bit format; kept as RGB32, the bar's scaled
    // drawing needs no alpha blending.
    m_sprite = image.convertToFormat(QImage::Format_RGB32);
    return true;
}

void FCScrollCtrl::SetGripImage(const QImage& grip) {
    m_grip = grip;
}

bool FCScrollCtrl::SetScrollInfo(const ScrollInfo& si, bool bRedraw) {
    if (si.fMask & SIF_RANGE) {
        m_nMin = si.nMin;
        m_nMax = si.nMax;
    }
    if (si.fMask & SIF_PAGE)
        m_nPage = si.nPage;
    if (si.fMask & SIF_POS)
        m_nPos = si.nPos;
    if (si.fMask & SIF_TRACKPOS)
        m_nTrackPos = si.nTrackPos;

    if (m_nMax < m_nMin)
        m_nMax = m_nMin;
    if (m_nPos < m_nMin)
        m_nPos = m_nMin;
    if (m_nPos > m_nMax)
        m_nPos = m_nMax;
    m_nDragPos = m_nPos;

    RecalcLayout();
    if (bRedraw)
        Invalidate();
    return true;
}

bool FCScrollCtrl::GetScrollInfo(ScrollInfo& si, unsigned nMask) const {
    if (nMask & SIF_DISABLENOSCROLL)
        return false;
    if (nMask & SIF_RANGE) {
        si.nMin = m_nMin;
        si.nMax = m_nMax;
    }
    if (nMask & SIF_PAGE)
        si.nPage = m_nPage;
    if (nMask & SIF_POS)
        si.nPos = m_nPos;
    if (nMask & SIF_TRACKPOS)
        si.nTrackPos = m_nTrackPos;
    return true;
}

int FCScrollCtrl::SetScrollPos(int nPos, bool bRedraw) {
    const int previous = m_nPos;
    ScrollInfo si;
    si.fMask = SIF_POS;
    si.nPos = nPos;
    SetScrollInfo(si, bRedraw);
    return previous;
}

void FCScrollCtrl::RecalcLayout() {
    if (m_pOwner == nullptr)
        return;

    const ScrollRect client = ScrollRect::FromQRect(m_pOwner->ClientRect());
    m_rcBar = client;
    m_rcBar.left = client.right - kBarWidth;
    m_rcUp = {m_rcBar.left, m_rcBar.top, m_rcBar.right, m_rcBar.top + kArrowLength};
    m_rcDown = {m_rcBar.left, m_rcBar.bottom - kArrowLength, m_rcBar.right, m_rcBar.bottom};
    m_rcTrack = {m_rcBar.left, m_rcBar.top + kArrowLength, m_rcBar.right,
                 m_rcBar.bottom - kArrowLength};
    const int trackLength = m_rcTrack.Height();

    const int range = WrapSub(m_nMax, m_nMin);
    if (range == 0 || range <= m_nPage) {
        m_nThumbLength = trackLength;
    } else if (m_nPage == 0) {
        m_nThumbLength = kMinThumbLength;
    } else {
        // Unsigned on purpose: a long track times a big page passes INT_MAX before the division.
        const std::uint32_t length = static_cast<std::uint32_t>(trackLength) *
                                     static_cast<std::uint32_t>(m_nPage) /
                                     static_cast<std::uint32_t>(range);
        m_nThumbLength = static_cast<int>(length);
        if (m_nThumbLength < kMinThumbLength)
            m_nThumbLength = kMinThumbLength;
    }

    const int last = LastPos();
    if (m_nDragPos > last)
        m_nDragPos = last;
    if (m_nDragPos < m_nMin)
        m_nDragPos = m_nMin;

    const int span = WrapSub(last, m_nMin);
    if (span == 0) {
        m_rcThumb = m_rcTrack;
    } else {
        const std::int64_t offset =
            static_cast<std::int64_t>(trackLength - m_nThumbLength) * m_nDragPos / span;
        const int top = m_rcTrack.top + static_cast<int>(offset);
        m_rcThumb = {m_rcBar.left, top, m_rcBar.right, top + m_nThumbLength};
    }
}

int FCScrollCtrl::HitTest(QPoint point) const {
    if (m_rcTrack.Contains(point)) {
        if (m_rcThumb.Contains(point))
            return SCROLL_PART_THUMB;
        return point.y() < m_rcThumb.top ? SCROLL_PART_PAGEUP : SCROLL_PART_PAGEDOWN;
    }
    if (m_rcUp.Contains(point))
        return SCROLL_PART_UPARROW;
    if (m_rcDown.Contains(point))
        return SCROLL_PART_DOWNARROW;
    return SCROLL_PART_NONE;
}

void FCScrollCtrl::Paint(QPainter& painter) {
    RecalcLayout();

    const int cw = m_nCellWidth;
    const int ch = m_nCellHeight;
    const int thumbState = m_nHotPart == SCROLL_PART_THUMB ? m_nHotState : SCROLL_STATE_NORMAL;
    const QRect thumb = m_rcThumb.ToQRect();

    if (!m_sprite.isNull()) {
        const int upState = m_nHotPart == SCROLL_PART_UPARROW ? m_nHotState : SCROLL_STATE_NORMAL;
        const int downState =
            m_nHotPart == SCROLL_PART_DOWNARROW ? m_nHotState : SCROLL_STATE_NORMAL;
        DrawRegion(painter, m_rcUp.ToQRect(), m_sprite, QRect(0, upState * ch, cw, ch));
        DrawRegion(painter, m_rcDown.ToQRect(), m_sprite, QRect(cw, downState * ch, cw, ch));
        DrawRegion(painter, m_rcTrack.ToQRect(), m_sprite, QRect(39, 0, 12, 13));

        // The caps keep their shape whatever the thumb's length; only the middle stretches.
        const int x = 2 * cw;
        const int y = thumbState * ch;
        DrawRegion(painter, QRect(thumb.x(), thumb.y(), thumb.width(), 5), m_sprite,
                   QRect(x, y, cw, 5));
        DrawRegion(painter, QRect(thumb.x(), thumb.y() + 5, thumb.width(), thumb.height() - 10),
                   m_sprite, QRect(x, y + 5, cw, 3));
        DrawRegion(painter, QRect(thumb.x(), m_rcThumb.bottom - 5, thumb.width(), 5), m_sprite,
                   QRect(x, y + ch - 5, cw, 5));
    }

    if (!m_grip.isNull()) {
        const int gripTop = m_rcThumb.top + (m_rcThumb.Height() - 13) / 2;
        DrawRegion(painter, QRect(m_rcThumb.left + 3, gripTop + 1, m_rcThumb.Width() - 4, 13),
                   m_grip, QRect(0, thumbState * 13, 8, 8));
    }
}

void FCScrollCtrl::OnLButtonDown(unsigned /*nFlags*/, QPoint point) {
    const int part = HitTest(point);
    if (part == SCROLL_PART_NONE)
        return;

    if (m_pOwner != nullptr)
        m_pOwner->SetCapture();
    m_nHotPart = part;
    m_nCapturedPart = part;
    m_nHotState = SCROLL_STATE_PRESSED;
    switch (part) {
        case SCROLL_PART_UPARROW:
            LineUp();
            break;
        case SCROLL_PART_DOWNARROW:
            LineDown();
            break;
        case SCROLL_PART_THUMB:
            m_ptDragStart = point;
            break;
        case SCROLL_PART_PAGEUP:
            PageUp();
            break;
        case SCROLL_PART_PAGEDOWN:
            PageDown();
            break;
        default:
            break;
    }
    // A thumb press starts it too; its ticks then do nothing.
    StartRepeat();
}

void FCScrollCtrl::OnLButtonUp(unsigned /*nFlags*/, QPoint point) {
    const int part = HitTest(point);
    if (part == SCROLL_PART_NONE && m_nCapturedPart == SCROLL_PART_NONE)
        return;

    if (m_pOwner != nullptr)
        m_pOwner->ReleaseCapture();
    StopRepeat();
    m_nHotPart = part;
    m_nHotState = SCROLL_STATE_HOVER;
    if (m_nCapturedPart == SCROLL_PART_THUMB) {
        // The owner moved its rows with every track request but kept the bar's position; this
        // is where it takes the position over.
        m_nTrackPos = m_nDragPos;
        Send(SB_THUMBPOSITION, m_nDragPos);
    }
    m_nCapturedPart = SCROLL_PART_NONE;
    m_nDragPos = m_nPos;
    RecalcLayout();
    Invalidate();
}

void FCScrollCtrl::OnMouseMove(unsigned nFlags, QPoint point) {
    const int oldPart = m_nHotPart;
    const int oldState = m_nHotState;
    m_nHotPart = HitTest(point);
    m_nHotState = (nFlags & MK_LBUTTON) ? SCROLL_STATE_PRESSED : SCROLL_STATE_HOVER;

    switch (m_nCapturedPart) {
        case SCROLL_PART_THUMB: {
            const int last = LastPos();
            const int travel = m_rcTrack.Height() - m_nThumbLength;
            int pos = m_nPos;
            if (travel != 0) {
                const std::int64_t d = point.y() - m_ptDragStart.y();
                pos = static_cast<int>(m_nPos + static_cast<std::int64_t>(WrapSub(last, m_nMin)) *
                                                    d / travel);
            }
            if (pos > last)
                pos = last;
            if (pos < m_nMin)
                pos = m_nMin;
            if (pos != m_nDragPos) {
                m_nDragPos = pos;
                m_nTrackPos = pos;
                Send(SB_THUMBTRACK, pos);
                RecalcLayout();
                Invalidate();
            }
            break;
        }
        case SCROLL_PART_UPARROW:
        case SCROLL_PART_DOWNARROW:
        case SCROLL_PART_PAGEUP:
        case SCROLL_PART_PAGEDOWN:
            // Sliding off a held arrow or track pauses the repetition; sliding back resumes it.
            if (m_nHotPart == m_nCapturedPart) {
                StartRepeat();
            } else {
                StopRepeat();
            }
            break;
        case SCROLL_PART_NONE:
            if (m_nHotPart != oldPart || m_nHotState != oldState)
                Invalidate();
            break;
        default:
            break;
    }

    if (m_pOwner != nullptr)
        m_pOwner->TrackMouseLeave();
}

void FCScrollCtrl::OnMouseLeave() {
    m_nHotPart = SCROLL_PART_NONE;
    m_nHotState = SCROLL_STATE_NORMAL;
    Invalidate();
}

void FCScrollCtrl::OnMouseWheel(unsigned /*nFlags*/, int zDelta, QPoint /*point*/) {
    if (zDelta < 0) {
        LineDown();
    } else if (zDelta > 0) {
        LineUp();
    }
}

void FCScrollCtrl::OnTimer(int nIDEvent) {
    if (nIDEvent != SCROLL_REPEAT_TIMER_ID)
        return;
    switch (m_nCapturedPart) {
        case SCROLL_PART_UPARROW:
            LineUp();
            break;
        case SCROLL_PART_DOWNARROW:
            LineDown();
            break;
        case SCROLL_PART_PAGEUP:
        case SCROLL_PART_PAGEDOWN:
            // Paging stops once the thumb has come under the mouse.
            if (m_pOwner != nullptr && HitTest(m_pOwner->CursorPos()) == m_nCapturedPart) {
                if (m_nCapturedPart == SCROLL_PART_PAGEUP) {
                    PageUp();
                } else {
                    PageDown();
                }
            }
            break;
        default:
            break;
    }
}

void FCScrollCtrl::StepUp(int code) {
    Send(m_nPos > 0 ? code : SB_TOP, 0);
}

void FCScrollCtrl::StepDown(int code) {
    Send(m_nPos >= LastPos() ? SB_BOTTOM : code, 0);
}

void FCScrollCtrl::Send(int code, int pos) {
    if (m_pOwner != nullptr)
        m_pOwner->SendVScroll(code, pos);
}

void FCScrollCtrl::StartRepeat() {
    if (m_bTimerRunning)
        return;
    m_bTimerRunning = true;
    if (m_pOwner != nullptr)
        m_pOwner->StartTimer(SCROLL_REPEAT_TIMER_ID, SCROLL_REPEAT_INTERVAL_MS);
}

void FCScrollCtrl::StopRepeat() {
    if (!m_bTimerRunning)
        return;
    m_bTimerRunning = false;
    if (m_pOwner != nullptr)
        m_pOwner->StopTimer(SCROLL_REPEAT_TIMER_ID);
}

void FCScrollCtrl::Invalidate() {
    if (m_pOwner != nullptr)
        m_pOwner->Invalidate();
}
