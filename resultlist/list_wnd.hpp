// SPDX-License-Identifier: GPL-3.0-or-later
// The result list: a custom-drawn window of 55-pixel rows (number, file name, size, sources and
// three row buttons) with a scroll bar of its own, over the row store.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "resultlist/frame_pacer.hpp"
#include "resultlist/list_notify.hpp"
#include "resultlist/row_store.hpp"
#include "resultlist/row_texts.hpp"
#include "resultlist/scroll_ctrl.hpp"
#include "resultlist/scroll_owner.hpp"

struct ListMetrics {
    int nRowHeight = 55;
    int nLineStep = 55;
};

// The running number of row `index`: three digits with leading zeros up to 999, then as many
// digits as it takes.
QString RowNumberText(int index);

class CListCtrlWnd : public QWidget, public ScrollOwner {
    Q_OBJECT

  public:
    CListCtrlWnd();
    ~CListCtrlWnd() override;

    // Set-up, in the order the main window calls them.
    bool SetMetrics(const ListMetrics& metrics);
    // Loads the row buttons and the scroll bar's pictures from res/ beside the program.
    bool LoadSkin();
    // Makes the list a child of `parent` covering `rect`; its notifications carry `nId`.
    bool Create(const QRect& rect, QWidget* parent, int nId);
    bool SetBkColor(int alpha, int red, int green, int blue);

    // The rows.
    int GetItemCount() const { return m_rows.GetItemCount(); }
    int InsertItem(int nIndex, const _ResultRow_Info& row, std::uint64_t fileSize) {
        return m_rows.InsertItem(nIndex, row, fileSize);
    }
    bool DeleteAllItems() { return m_rows.DeleteAllItems(); }
    // Removes the rows `remove` holds and returns how many went. The others keep their order
    // and selection, the scroll offset is clamped to what is left at once (hit tests agree with
    // it before the repaint) and the list is repainted once.
    int RemoveItemsIf(const std::function<bool(const _ListWnd_Info&)>& remove);
    _ListWnd_Info* GetItem(int nIndex) { return m_rows.GetItem(nIndex); }
    bool SortItems(PFNROWCOMPARE compare, int param) { return m_rows.SortItems(compare, param); }
    CRowStore& Rows() { return m_rows; }

    // One whole paint of the list onto `painter`, as the window paints itself.
    void PaintList(QPainter& painter);
    // The index of the first row whose displayed rectangle holds `p`, or -1.
    int RowAt(QPoint p) const;
    bool IsScrollBarShown() const { return m_scrollBarShown; }
    FCScrollCtrl& ScrollBar() { return m_scrollBar; }

    // A vertical scroll request, as the scroll bar sends it.
    void OnVScroll(int code);

    // The links of the selected rows, one per line, in row order ("" when none is selected).
    // Ctrl+C puts them on the clipboard; with nothing selected it leaves the clipboard alone.
    QString SelectedLinks() const;
    void CopySelectedLinks();

    // The clock the repaints for changed rows are paced by: rows that change in several turns of
    // the event loop within one frame are painted once, at most once per frame.
    void SetFrameClock(FrameClock clock) { m_repaintPacer.SetClock(std::move(clock)); }

  signals:
    // The one way the list tells its parent what happened; connect it directly, so that the
    // parent's handling runs before the mouse or key handling that caused it goes on.
    void notify(const NMLISTVIEW& notification);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // ScrollOwner
    QRect ClientRect() const override { return rect(); }
    QPoint CursorPos() const override;
    void SendVScroll(int code, int pos) override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void StartTimer(int id, int ms) override;
    void StopTimer(int id) override;
    void Invalidate() override { update(); }
    void TrackMouseLeave() override {}

  private:
    void RecalcScrollRange();
    void LayoutRows();
    // The first row whose displayed rectangle has top <= y <= bottom, or -1; all rows placed.
    int FirstRowTouching(int y);
    void ApplyOffset(int offset);
    void PlaceRow(_ListWnd_Info& item, int index, int width, int offset) const;
    void Notify(int code, int item, int subItem = 0, unsigned oldState = 0, unsigned newState = 0);
    void OnLeftPress(QPoint p, unsigned flags);
    void OnLeftRelease(QPoint p, unsigned flags);

    CRowStore m_rows;
    ListMetrics m_metrics;
    QColor m_backColor{228, 241, 247};
    int m_id = 0;
    int m_layoutWidth = -1;  // the width the placed rows were laid out for
    std::unique_ptr<QImage> m_buttonImages[3];
    std::unique_ptr<QImage> m_buttonHoverImages[3];
    CRowTextCache m_texts;  // the prepared texts of the rows shown by the last paint
    FCScrollCtrl m_scrollBar;
    bool m_scrollBarShown = false;
    QTimer m_repeatTimer;
    FramePacer m_repaintPacer{[this] { update(); }};
};
