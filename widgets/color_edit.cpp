// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/color_edit.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <functional>

namespace {

// Draws only the one-pixel ring along its border; the rest is left to the parent and the edit.
class CEditFrame : public QWidget {
  public:
    CEditFrame(QWidget* parent, ColorRef color) : QWidget(parent), m_color(ColorFromRef(color)) {
        // The ring lies over the parent, outside the edit. With this attribute, mouse events on it
        // go to what is below, as if the frame were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width();
        const int h = height();
        p.fillRect(0, 0, w, 1, m_color);
        p.fillRect(0, h - 1, w, 1, m_color);
        p.fillRect(0, 0, 1, h, m_color);
        p.fillRect(w - 1, 0, 1, h, m_color);
    }

  private:
    QColor m_color;
};

// The drop-down of earlier keywords: a pop-up list framed like the box. Enter chooses the
// current entry, Esc, Alt+Up and F4 close it.
class CHistoryPopup : public QListWidget {
  public:
    CHistoryPopup(QWidget* owner, ColorRef frame) : QListWidget(owner) {
        // Makes the list a window of its own, though the edit stays its parent and so deletes it.
        setWindowFlags(Qt::Popup);
        setFocusPolicy(Qt::StrongFocus);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextElideMode(Qt::ElideRight);
        const QColor c = ColorFromRef(frame);
        setStyleSheet(QStringLiteral("QListWidget { border: 1px solid rgb(%1, %2, %3); "
                                     "background: white; color: black; }"
                                     "QListWidget::item { padding: 2px 4px; }"
                                     "QListWidget::item:selected { background: rgb(228, 241, "
                                     "247); color: black; }")
                          .arg(c.red())
                          .arg(c.green())
                          .arg(c.blue()));
    }

    // Called with the row when Enter is pressed; ShowHistoryPopup sets it. Clicks take another
    // way, through itemClicked, and both end in ChooseFromPopup.
    std::function<void(int row)> chosen;

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Tested ahead of the base class, which would take Up as a move of the selection.
        const bool altUp = e->key() == Qt::Key_Up && (e->modifiers() & Qt::AltModifier);
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_F4 || altUp) {
            hide();
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (currentRow() >= 0 && chosen)
                chosen(currentRow());
            return;
        }
        QListWidget::keyPressEvent(e);
    }
};

}  // namespace

// The colour must be set before SyncFrame runs, because a new frame copies it.
CColorEdit::CColorEdit(QWidget* parent)
    : QLineEdit(parent), m_frameColor(MakeColorRef(168, 199, 221)) {
    setFrame(false);
    SyncFrame();
    // An edit makes the edited text the user's own again.
    connect(this, &QLineEdit::textEdited, this, [this] { m_historyIndex = -1; });
}

// The frame is a child of the edit's parent, so Qt does not delete it along with the edit. If the
// parent has already destroyed it, the QPointer is null and the delete does nothing.
CColorEdit::~CColorEdit() {
    delete m_frame;
}

void CColorEdit::SetHistory(const QStringList& history) {
    m_history = history;
    m_historyIndex = -1;
    if (m_popup)
        m_popup->hide();
}

QListWidget* CColorEdit::HistoryPopup() const {
    return m_popup;
}

void CColorEdit::keyPressEvent(QKeyEvent* e) {
    const bool alt = e->modifiers() & Qt::AltModifier;
    // With Alt held, only Down is handled here, so Alt+F4 does not open the list. With no history,
    // every key goes to the base class.
    if (m_history.isEmpty() || (alt && e->key() != Qt::Key_Down)) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
        case Qt::Key_F4:
            ShowHistoryPopup();
            return;
        case Qt::Key_Up:
            WalkHistory(1);
            return;
        case Qt::Key_Down:
            // Down has nowhere newer to go from the user's own text: in an empty box it opens
            // the list instead.
            if (alt || (m_historyIndex < 0 && text().isEmpty()))
                ShowHistoryPopup();
            else
                WalkHistory(-1);
            return;
        default:
            QLineEdit::keyPressEvent(e);
    }
}

void CColorEdit::WalkHistory(int step) {
    // The index runs from -1, the user's own text, to the oldest entry. With three entries, Up at
    // 2 is clamped to 2 and changes nothing, while Down at 0 gives -1 and brings the typed text
    // back.
    const int next = std::clamp(m_historyIndex + step, -1, static_cast<int>(m_history.size()) - 1);
    if (next == m_historyIndex)
        return;
    // Saved only on leaving the user's own text; later steps must not overwrite it with a history
    // entry.
    if (m_historyIndex < 0)
        m_typedText = text();
    m_historyIndex = next;
    // setText does not emit textEdited, so the handler connected in the constructor leaves the new
    // index alone.
    setText(next < 0 ? m_typedText : m_history.at(next));
}

void CColorEdit::ShowHistoryPopup() {
    if (m_history.isEmpty())
        return;
    // The list is created once and reused; its entries are filled in anew at each opening.
    if (!m_popup) {
        auto* popup = new CHistoryPopup(this, m_frameColor);
        popup->chosen = [this](int row) { ChooseFromPopup(row); };
        connect(popup, &QListWidget::itemClicked, this,
                [this, popup](QListWidgetItem* item) { ChooseFromPopup(popup->row(item)); });
        m_popup = popup;
    }
    // The font and entries must be in place before the row height is measured below.
    m_popup->setFont(font());
    m_popup->clear();
    m_popup->addItems(m_history);
    m_popup->setCurrentRow(0);
    // Under the box, as wide as its frame, ten entries tall at most.
    const int rows = std::min<int>(m_history.size(), 10);
    const int rowHeight = std::max(m_popup->sizeHintForRow(0), 1);
    // A window is placed in global coordinates. The offset height() + 1 skips the frame's bottom
    // row. With 25 entries of 20 pixels, the height is 10 * 20 + 2 = 202, the 2 being for the
    // list's border.
    m_popup->setGeometry(
        QRect(mapToGlobal(QPoint(-1, height() + 1)), QSize(width() + 2, rows * rowHeight + 2)));
    m_popup->show();
    m_popup->setFocus(Qt::PopupFocusReason);
}

void CColorEdit::ChooseFromPopup(int row) {
    if (!m_popup)
        return;
    m_popup->hide();
    if (row < 0 || row >= m_history.size())
        return;
    // The chosen entry now counts as the user's own text: even after row 4 was picked, the next Up
    // saves that text and shows entry 0.
    m_historyIndex = -1;
    setText(m_history.at(row));
    setFocus(Qt::PopupFocusReason);
}

bool CColorEdit::event(QEvent* e) {
    // The base class handles the event first; SyncFrame then reads the edit's resulting state.
    const bool result = QLineEdit::event(e);
    switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            SyncFrame();
            break;
        default:
            break;
    }
    return result;
}

void CColorEdit::SyncFrame() {
    QWidget* parent = parentWidget();
    // After a change of parent the old frame belongs to the wrong window. Deleting it clears the
    // QPointer, so the null test below builds a new one in the new parent.
    if (m_frame != nullptr && m_frame->parentWidget() != parent) {
        delete m_frame;
    }
    if (parent == nullptr)
        return;
    if (m_frame == nullptr)
        m_frame = new CEditFrame(parent, m_frameColor);
    // An edit at (80, 62) of 260 by 26 gets a frame at (79, 61) of 262 by 28.
    m_frame->setGeometry(geometry().adjusted(-1, -1, 1, 1));
    m_frame->stackUnder(this);
    // Follow an explicit show or hide; otherwise both appear together with the parent.
    if (testAttribute(Qt::WA_WState_ExplicitShowHide))
        m_frame->setVisible(!isHidden());
}
