// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/color_edit.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Draws only the one-pixel ring along its border; the rest is left to the parent and the edit.
class CEditFrame : public QWidget {
  public:
    CEditFrame(QWidget* parent, ColorRef color) : QWidget(parent), m_color(ColorFromRef(color)) {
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

}  // namespace

CColorEdit::CColorEdit(QWidget* parent)
    : QLineEdit(parent), m_frameColor(MakeColorRef(168, 199, 221)) {
    setFrame(false);
    SyncFrame();
}

CColorEdit::~CColorEdit() {
    delete m_frame;
}

bool CColorEdit::event(QEvent* e) {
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
    if (m_frame != nullptr && m_frame->parentWidget() != parent) {
        delete m_frame;
    }
    if (parent == nullptr)
        return;
    if (m_frame == nullptr)
        m_frame = new CEditFrame(parent, m_frameColor);
    m_frame->setGeometry(geometry().adjusted(-1, -1, 1, 1));
    m_frame->stackUnder(this);
    // Follow an explicit show or hide; otherwise both appear together with the parent.
    if (testAttribute(Qt::WA_WState_ExplicitShowHide))
        m_frame->setVisible(!isHidden());
}
