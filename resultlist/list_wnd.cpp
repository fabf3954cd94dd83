// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/list_wnd.hpp"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "platform/res_folder.hpp"
#include "widgets/skin_util.hpp"

namespace {

// Shows a scrolling list of rows with three picture buttons each, and turns mouse and key input
// into NMLISTVIEW records sent through the notify signal. The row store m_rows holds the
// rectangles and the scroll offset that painting and hit tests share. A change to the rows asks
// the pacer for a repaint; the paint settles the scroll range if the layout is dirty, places the
// rows not yet placed and draws those in view. Scroll codes go through OnVScroll, which moves the
// offset and places the rows again at once.
constexpr int kRepeatTimerId = 10001;
constexpr int kScrollBarId = 1000;
constexpr int kSpriteResourceId = 130;
const char* const kButtonFiles[3] = {"listbutton1", "listbutton2", "listbutton3"};

// For a release, Qt's buttons() no longer contains the button that was let go, so OnLeftRelease
// gets its flags without MK_LBUTTON.
unsigned MouseFlags(const QSinglePointEvent* e) {
    unsigned flags = 0;
    if (e->buttons() & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// Right and bottom lie just outside the rectangle: left 0, top 20, right 100, bottom 60 is 100
// wide and 40 high.
QRect ToQRect(const ListRect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Scales the whole picture to the rectangle. A picture that did not load draws nothing.
void DrawImageInto(QPainter& painter, const QImage* image, const ListRect& r) {
    if (!image || image->isNull() || r.IsEmpty())
        return;
    painter.drawImage(ToQRect(r), *image, image->rect());
}

}  // namespace

// Counts from one and pads to at least three digits: index 0 gives "001", index 999 gives "1000".
QString RowNumberText(int index) {
    return QString::asprintf("%03d", index + 1);
}

CListCtrlWnd::CListCtrlWnd() {
    setAttribute(Qt::WA_OpaquePaintEvent);  // every paint covers the whole client area
    // Without tracking, Qt sends moves only while a button is held, and the row buttons would not
    // light up under the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Rows come in batches from the search; each batch asks for a repaint, the pacer paints them
    // once a frame.
    m_rows.SetInvalidateCallback([this] { m_repaintPacer.Request(); });
    m_repeatTimer.setInterval(100);
    connect(&m_repeatTimer, &QTimer::timeout, this,
            [this] { m_scrollBar.OnTimer(kRepeatTimerId); });
}

CListCtrlWnd::~CListCtrlWnd() {
    // In the destructor's body the members still exist, so a repaint request raised by clearing
    // the store would still find its pacer.
    m_rows.DeleteAllItems();
}

bool CListCtrlWnd::SetMetrics(const ListMetrics& metrics) {
    m_metrics = metrics;
    return true;
}

bool CListCtrlWnd::LoadSkin() {
    m_scrollBar.Init(SB_VERT, this, kScrollBarId);
    m_scrollBar.LoadSprite(kSpriteResourceId);
    m_layoutWidth = -1;  // the buttons may change size: place every row again
    const QString folder = ResFolder();
    for (int k = 0; k < 3; ++k) {
        CSkinUtil::LoadImageFromFile(folder + kButtonFiles[k] + ".png", m_buttonImages[k]);
        CSkinUtil::LoadImageFromFile(folder + kButtonFiles[k] + "_hover.png",
                                     m_buttonHoverImages[k]);
    }
    return true;
}

// Qt hides a widget when its parent changes, so under a parent that is already visible the list
// needs a show() afterwards.
bool CListCtrlWnd::Create(const QRect& rect, QWidget* parent, int nId) {
    setParent(parent);
    setGeometry(rect);
    setAcceptDrops(true);
    m_id = nId;
    return true;
}

// Alpha comes first here but last in QColor. No repaint is asked for, so the colour appears with
// the next paint.
bool CListCtrlWnd::SetBkColor(int alpha, int red, int green, int blue) {
    m_backColor = QColor(red, green, blue, alpha);
    return true;
}

// ---- geometry ------------------------------------------------------------------------------

void CListCtrlWnd::RecalcScrollRange() {
    const int height = this->height();
    // The offset is kept where it is unless it would show space below the last row. With 100 rows
    // of 20 pixels, total is 2000; at height 300 an offset of 1800 becomes 1700, the largest one
    // allowed.
    const int total = GetItemCount() * m_metrics.nRowHeight;
    m_scrollBarShown = total > height;
    if (!m_scrollBarShown) {
        m_rows.SetScrollOffset(0);
        return;
    }
    int offset = m_rows.GetScrollOffset();
    if (offset + height >= total)
        offset = total - height;
    if (offset < 0)
        offset = 0;
    m_rows.SetScrollOffset(offset);
    ScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is the full pixel height and the page the visible part, so the furthest position
    // is nMax - nPage. OnVScroll counts on this when paging down.
    si.nMax = total;
    si.nPage = height;
    si.nPos = offset;
    m_scrollBar.SetScrollInfo(si, false);
}

void CListCtrlWnd::PlaceRow(_ListWnd_Info& item, int index, int width, int offset) const {
    const int rowHeight = m_metrics.nRowHeight;
    // rcItem is the place in the whole list; rcDisplay is the same place moved up by the scroll
    // offset, in widget coordinates. Painting and hit tests use rcDisplay.
    item.rcItem = {0, index * rowHeight, width, (index + 1) * rowHeight};
    item.rcDisplay = {0, item.rcItem.top - offset, width, item.rcItem.bottom - offset};
    const QImage* button = m_buttonImages[0].get();
    // Button rectangles take the size of the first normal picture, for all three buttons. Without
    // that picture they have no size.
    const int bw = button ? button->width() : 0;
    const int bh = button ? button->height() : 0;
    // At width 416, c is 400 * 80 / 100 = 320, so the buttons start at 405, 450 and 495.
    const int c = (width - 16) * 80 / 100;
    for (int k = 0; k < 3; ++k) {
        const int left = c + 85 + 45 * k;
        const int top = item.rcDisplay.top + 10;
        item.rcButton[k] = {left, top, left + bw, top + bh};
    }
}

void CListCtrlWnd::LayoutRows() {
    // A row's rectangles follow from its index, the width, the button size and the scroll
    // offset alone. The store forgets its placed rows when the order or the offset changes, and
    // a new width or skin forgets them here, so only rows appended since the last layout are
    // placed: a paint of a full list does not touch the 2000 rows it does not show.
    if (width() != m_layoutWidth) {
        m_layoutWidth = width();
        m_rows.SetPlacedCount(0);
    }
    const int count = GetItemCount();
    // The placed count may exceed the row count, so it is capped before it is used as a position
    // in the store.
    int index = std::min(m_rows.GetPlacedCount(), count);
    for (auto it = m_rows.At(index); it != m_rows.end(); ++it, ++index)
        PlaceRow(*it, index, m_layoutWidth, m_rows.GetScrollOffset());
    m_rows.SetPlacedCount(count);
}

// Rows count as touching y at both their top and bottom edge, so two neighbours share a boundary
// and the upper one is returned. -1 means that no row reaches y.
int CListCtrlWnd::FirstRowTouching(int y) {
    const int count = GetItemCount();
    const long long h = m_metrics.nRowHeight;
    if (h <= 0) {
        // Rows without height do not tile; ask each one.
        int index = 0;
        for (const _ListWnd_Info& item : m_rows) {
            if (item.rcDisplay.top <= y && y <= item.rcDisplay.bottom)
                return index;
            ++index;
        }
        return -1;
    }
    // Every row is placed, so row i spans i * h - offset to (i + 1) * h - offset: the rows that
    // touch y are those with i * h <= v <= (i + 1) * h, v = y + offset.
    const long long v = static_cast<long long>(y) + m_rows.GetScrollOffset();
    // C++ division rounds toward zero, so negative operands need one less when there is a
    // remainder: floorDiv(-50, 20) is -3, not -2.
    const auto floorDiv = [](long long a, long long b) { return a / b - (a % b != 0 && a < 0); };
    // With h = 20 and v = 50 this gives 3 - 1 = 2, the row from 40 to 60. With v = 40 it gives 1,
    // the row that ends at 40.
    const long long lowest = std::max(0LL, -floorDiv(-v, h) - 1);  // -floor(-v / h) = ceil(v / h)
    const long long highest = std::min(static_cast<long long>(count) - 1, floorDiv(v, h));
    // The bounds cross when y is above the first row, below the last one, or the list is empty.
    return lowest <= highest ? static_cast<int>(lowest) : -1;
}

void CListCtrlWnd::ApplyOffset(int offset) {
    m_rows.SetScrollOffset(offset);
    LayoutRows();  // hit tests must agree with the new place before the repaint comes
}

int CListCtrlWnd::RowAt(QPoint p) const {
    int index = 0;
    for (const _ListWnd_Info& item : m_rows) {
        // Rectangles here already include the scroll offset, so p is in widget coordinates. The
        // space below the last row gives -1.
        if (item.rcDisplay.Contains(p.x(), p.y()))
            return index;
        ++index;
    }
    return -1;
}

int CListCtrlWnd::RemoveItemsIf(const std::function<bool(const _ListWnd_Info&)>& remove) {
    const int removed = m_rows.RemoveItemsIf(remove);
    if (removed == 0)
        return 0;
    // The shorter list may pull the scroll offset back, and PlaceRow uses that offset, so the
    // range is settled before the rows are placed. Clearing the dirty mark saves the next paint
    // from doing it again.
    RecalcScrollRange();
    m_rows.ClearLayoutDirty();
    LayoutRows();
    return removed;
}

// ---- painting ------------------------------------------------------------------------------

void CListCtrlWnd::paintEvent(QPaintEvent*) {
    // Qt paints widgets into a back buffer that reaches the screen in one step, so drawing
    // straight away cannot flicker.
    QPainter painter(this);
    PaintList(painter);
}

void CListCtrlWnd::PaintList(QPainter& painter) {
    // This comes before LayoutRows because it can change the scroll offset that the rows are
    // placed with.
    if (m_rows.IsLayoutDirty()) {
        RecalcScrollRange();
        m_rows.ClearLayoutDirty();
    }
    LayoutRows();
    const int width = this->width();
    const int height = this->height();
    const int rowHeight = m_metrics.nRowHeight;
    if (GetItemCount() == 0) {
        painter.fillRect(rect(), m_backColor);
        return;
    }

    // The rows that touch the top and the bottom edge.
    int first = FirstRowTouching(0);
    // Both searches give -1 when no row touches the edge. At the bottom that means the list ends
    // above it, so drawing runs to the last row.
    int last = FirstRowTouching(height);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = GetItemCount() - 1;

    // Bands and separators are opaque, so the background is filled only where no band lies;
    // each band stops where its separator begins. Rows under 5 pixels do not tile that way.
    const QColor band(33, 158, 244);
    const QColor separator(104, 158, 195);
    auto item = m_rows.At(first);
    const int bandsTop = std::max(item->rcDisplay.top, 0);
    int bandsBottom = bandsTop - 1;  // the last pixel line the bands cover
    // With rows of 40 pixels, a first top of -10 and height 100, rows start at -10, 30 and 70, so
    // bandsBottom ends at 109 and nothing below needs filling.
    for (int y = item->rcDisplay.top, i = first; y <= height && i <= last; y += rowHeight, ++i)
        bandsBottom = y + rowHeight - 1;
    if (rowHeight < 5) {
        painter.fillRect(rect(), m_backColor);
    } else {
        if (bandsTop > 0)
            painter.fillRect(QRect(0, 0, width, bandsTop), m_backColor);
        if (bandsBottom + 1 < height)
            painter.fillRect(QRect(0, bandsBottom + 1, width, height - bandsBottom - 1),
                             m_backColor);
    }
    for (int y = item->rcDisplay.top, i = first; y <= height && i <= last; y += rowHeight, ++i) {
        const int bandBottom = rowHeight < 5 ? y + rowHeight - 1 : y + rowHeight - 5;
        if (bandBottom >= std::max(y, 0))
            painter.fillRect(QRect(QPoint(0, std::max(y, 0)), QPoint(width - 1, bandBottom)), band);
        painter.fillRect(QRect(QPoint(0, y + rowHeight - 4), QPoint(width - 1, y + rowHeight - 1)),
                         separator);
    }

    painter.setPen(Qt::white);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    m_texts.BeginPaint(painter);
    // The iterator moves along with i, so each visible row is reached without another lookup in
    // the store.
    for (int i = first; i <= last; ++i, ++item) {
        const int top = item->rcDisplay.top;
        const CRowTextCache::Texts& texts = m_texts.Get(painter, i, item->row, width, rowHeight);
        CRowTextCache::Draw(painter, texts.number, top);
        CRowTextCache::Draw(painter, texts.name, top);
        CRowTextCache::Draw(painter, texts.size, top);
        CRowTextCache::Draw(painter, texts.sources, top);
        for (int k = 0; k < 3; ++k) {
            ListRect box = item->rcButton[k];
            const QImage* image = m_buttonImages[k].get();
            if (item->bButtonDown[k]) {
                // A held button is drawn 2 pixels smaller on each side, 36 x 16 instead of 40 x
                // 20. The box is a copy, so the area that takes clicks keeps its size.
                box = {box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
                image = m_buttonHoverImages[k].get();
            } else if (item->bButtonHover[k]) {
                image = m_buttonHoverImages[k].get();
            }
            DrawImageInto(painter, image, box);
        }
    }
    m_texts.EndPaint();
    // Rows are painted across the full width, so the bar must come last to lie on top of them.
    if (m_scrollBarShown)
        m_scrollBar.Paint(painter);
}

// ---- notifications -------------------------------------------------------------------------

void CListCtrlWnd::Notify(int code, int item, int subItem, unsigned oldState, unsigned newState) {
    NMLISTVIEW n;
    n.hdr = {this, m_id, code};
    n.iItem = item;
    n.iSubItem = subItem;
    if (code == LVN_ITEMCHANGED) {
        n.uOldState = oldState;
        n.uNewState = newState;
        n.uChanged = LVIF_STATE;
    }
    emit notify(n);
}

// ---- mouse and keys ------------------------------------------------------------------------

void CListCtrlWnd::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const unsigned flags = MouseFlags(event);
    if (event->button() == Qt::LeftButton) {
        OnLeftPress(p, flags);
    } else if (event->button() == Qt::RightButton) {
        m_rows.SetLayoutDirty();
        setFocus();
        // A right click leaves the selection as it is and reports the row under the pointer, or -1
        // beside the rows.
        Notify(NM_RCLICK, RowAt(p));
    }
}

void CListCtrlWnd::OnLeftPress(QPoint p, unsigned flags) {
    m_rows.SetLayoutDirty();
    setFocus();
    if (m_scrollBarShown)
        m_scrollBar.OnLButtonDown(flags, p);
    if (!rect().contains(p))
        return;

    for (_ListWnd_Info& item : m_rows) {
        for (int k = 0; k < 3; ++k) {
            if (item.rcButton[k].Contains(p.x(), p.y())) {
                item.bButtonDown[k] = 1;
                // The grab brings the release here even when the pointer has left the list, so the
                // button does not stay down.
                SetCapture();
                update();
                return;  // a row button neither selects nor clicks
            }
        }
    }
    for (_ListWnd_Info& item : m_rows)
        item.bSelected = 0;
    const int row = RowAt(p);
    if (row >= 0) {
        // The row is marked before the notification, so a receiver that asks for the selection
        // already finds it. The old state is 0 because the loop above has just cleared every row.
        m_rows.GetItem(row)->bSelected = 1;
        Notify(LVN_ITEMCHANGED, row, 0, 0, LVIS_SELECTED | LVIS_FOCUSED);
        update();
    }
    Notify(NM_CLICK, row);
}

void CListCtrlWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLeftRelease(event->position().toPoint(), MouseFlags(event));
}

void CListCtrlWnd::OnLeftRelease(QPoint p, unsigned flags) {
    m_scrollBar.OnLButtonUp(flags, p);

    int index = 0;
    for (_ListWnd_Info& item : m_rows) {
        for (int k = 0; k < 3; ++k) {
            if (!item.bButtonDown[k])
                continue;
            item.bButtonDown[k] = 0;
            // A button counts as clicked only when it is let go over the same button that was
            // pressed; otherwise its flag is cleared and the search goes on.
            if (item.rcButton[k].Contains(p.x(), p.y())) {
                ReleaseCapture();
                update();
                // Flag, grab and repaint are dealt with before the receiver runs, and the loop
                // ends right after it, so a handler that removes rows does not disturb the
                // iteration.
                Notify(ROW_BUTTON_CLICKED, index, k);
                return;
            }
        }
        ++index;
    }
    ReleaseCapture();
    update();  // a held button that was let go elsewhere goes back to rest
    if (!rect().contains(p) || (flags & (MK_SHIFT | MK_CONTROL)))
        return;
    for (_ListWnd_Info& item : m_rows)
        item.bSelected = 0;
}

void CListCtrlWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus();
    // Qt delivers the second press of a double click here and not to mousePressEvent, so it sends
    // NM_DBLCLK without another NM_CLICK.
    Notify(NM_DBLCLK, RowAt(event->position().toPoint()));
}

void CListCtrlWnd::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    setFocus();
    bool changed = false;
    for (_ListWnd_Info& item : m_rows) {
        for (int k = 0; k < 3; ++k) {
            const int hover = item.rcButton[k].Contains(p.x(), p.y()) ? 1 : 0;
            changed |= hover != item.bButtonHover[k];
            item.bButtonHover[k] = hover;
        }
    }
    // Repaints when a hover flag flips, not on every move of the pointer.
    if (changed)
        update();
    m_scrollBar.OnMouseMove(MouseFlags(event), p);
}

void CListCtrlWnd::leaveEvent(QEvent*) {
    m_scrollBar.OnMouseLeave();
}

void CListCtrlWnd::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal wheel turn has a y delta of 0 and is passed over.
    if (m_scrollBarShown && delta != 0) {
        m_scrollBar.OnMouseWheel(0, delta, event->position().toPoint());
    }
}

void CListCtrlWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        int index = 0;
        for (_ListWnd_Info& item : m_rows) {
            // The old state is read before the flag is set below. Rows already selected are
            // reported too, with equal old and new states.
            Notify(LVN_ITEMCHANGED, index++, 0, item.bSelected ? LVIS_SELECTED | LVIS_FOCUSED : 0,
                   LVIS_SELECTED | LVIS_FOCUSED);
            item.bSelected = 1;
        }
        update();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        CopySelectedLinks();
        return;
    }
    // Qt's default handler ignores keys it has no use for, which passes them on to the parent; the
    // two shortcuts above stop here.
    QWidget::keyPressEvent(event);
}

QString CListCtrlWnd::SelectedLinks() const {
    QStringList links;
    for (const _ListWnd_Info& item : m_rows) {
        if (item.bSelected) {
            const char* link = item.row.szLink;
            // strnlen stops at the size of the array, so a link that fills szLink without a
            // terminating NUL is not read past its end.
            links << QString::fromUtf8(
                link, static_cast<qsizetype>(strnlen(link, sizeof item.row.szLink)));
        }
    }
    return links.join(QLatin1Char('\n'));
}

void CListCtrlWnd::CopySelectedLinks() {
    const QString links = SelectedLinks();
    // Nothing selected leaves whatever the clipboard holds.
    if (links.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(links);
}

// Files dropped on the list are accepted and left alone: the list has nothing to do with them.
void CListCtrlWnd::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends no drop event to a widget that did not accept the drag first.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CListCtrlWnd::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
}

// ---- scrolling -----------------------------------------------------------------------------

void CListCtrlWnd::OnVScroll(int code) {
    ScrollInfo si;
    m_scrollBar.GetScrollInfo(si, SIF_ALL);
    const int maximum = si.nMax;
    const int page = si.nPage;
    const int offset = m_rows.GetScrollOffset();
    const int step = m_metrics.nLineStep;
    int next = offset;
    switch (code) {
        case SB_LINEUP:
            next = std::max(offset - step, 0);
            break;
        case SB_LINEDOWN:
            next = offset + step;
            break;
        case SB_PAGEUP:
            next = std::max(offset - page, 0);
            break;
        case SB_PAGEDOWN:
            next = offset + page;
            // With maximum 2000, page 300 and offset 1500, next would be 1800; a page from there
            // passes the end, so it becomes 1700 and the last row sits at the bottom edge.
            if (next + page > maximum)
                next = maximum - page;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            next = si.nTrackPos;
            break;
        default:
            return;  // top, bottom, end of scroll: nothing moves
    }
    // While the thumb is dragged the rows follow nTrackPos, but the bar's own position is not
    // written back.
    if (code != SB_THUMBTRACK)
        m_scrollBar.SetScrollPos(next, true);
    ApplyOffset(next);
    update();
}

QPoint CListCtrlWnd::CursorPos() const {
    // Asks for the pointer's present place, not that of an event, in widget coordinates; it may
    // lie outside the list.
    return mapFromGlobal(QCursor::pos());
}

void CListCtrlWnd::SendVScroll(int code, int) {
    // The second argument goes unused because OnVScroll reads the thumb position from the scroll
    // bar itself.
    OnVScroll(code);
}

void CListCtrlWnd::SetCapture() {
    grabMouse();
}

void CListCtrlWnd::ReleaseCapture() {
    // Every left release comes through here, also without an earlier SetCapture, so a grab held by
    // another widget must be left alone.
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
}

void CListCtrlWnd::StartTimer(int id, int ms) {
    // One QTimer serves the scroll bar's repeat timer; requests for other ids are ignored.
    // Starting it while it runs begins the interval anew.
    if (id != kRepeatTimerId)
        return;
    m_repeatTimer.setInterval(ms);
    m_repeatTimer.start();
}

void CListCtrlWnd::StopTimer(int id) {
    if (id == kRepeatTimerId)
        m_repeatTimer.stop();
}
