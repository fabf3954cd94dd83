// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/block_word_box.hpp"

#include <QPainter>

#include "widgets/color_edit.hpp"

namespace {

// Builds a small dialog around one line edit and turns command ids into a dialog result. The
// constructor makes the edit, OnInitDialog adds the buttons, and OnCommand decides what their ids
// and the Enter and Esc commands do. A blank word stores a refusal that PaintContent draws on the
// next repaint; any other word ends the dialog and can be read through Word().
const QRectF kCaptionRect(12, 8, 300, 20);
const QRectF kPromptRect(80, 40, 270, 20);
// Rows 62 to 87. The edit's frame lies one pixel outside, on rows 61 and 88, so it just clears the
// prompt, which ends at row 59.
const QRect kEditRect(80, 62, 260, 26);
// Ends at x = 182, short of the OK button at 190; longer text wraps inside the rectangle.
const QRectF kRefusalRect(12, 104, 170, 30);
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 26;

}  // namespace

CBlockWordBox::CBlockWordBox(QWidget* owner)
    : CSkinDialog(owner, QStringLiteral("MessageBox.png"), QSize(356, 140)),
      m_caption(QStringLiteral("屏蔽文件名含…")) {
    setWindowTitle(m_caption);
    m_edit = new CColorEdit(this);
    m_edit->setGeometry(kEditRect);
    m_edit->setMaxLength(BLOCK_WORD_MAX_CHARS);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(14);
    m_edit->setFont(font);
    m_edit->setFocus();
}

QString CBlockWordBox::Word() const {
    return m_edit->text().trimmed();
}

void CBlockWordBox::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    CreateCloseButton(m_closeButton, 320, 1);
    CreateTextButton(m_okButton, 190, 100, kButtonWidth, kButtonHeight, ID_WORD_OK,
                     QStringLiteral("确定"));
    CreateTextButton(m_cancelButton, 270, 100, kButtonWidth, kButtonHeight, ID_WORD_CANCEL,
                     QStringLiteral("取消"));
    m_edit->setFocus();
}

void CBlockWordBox::PaintContent(QPainter& p) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(kCaptionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
    font.setBold(false);
    p.setFont(font);
    p.drawText(kPromptRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QStringLiteral("名字含有这段文字的文件都不再显示:"));
    if (!m_refusal.isEmpty()) {
        p.setPen(QColor(255, 80, 80));
        p.drawText(kRefusalRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_refusal);
    }
}

void CBlockWordBox::OnCommand(int id) {
    switch (id) {
        case CMD_ENTER:
        case ID_WORD_OK:
            // Word() is trimmed, so three spaces count as empty. Returning before done() is what
            // keeps the box open.
            if (Word().isEmpty()) {
                // Nothing to block: say so and let the user type again.
                m_refusal = QStringLiteral("请输入要屏蔽的文字");
                m_edit->setFocus();
                update();
                return;
            }
            done(DLG_RESULT_OK);
            break;
        case CMD_ESCAPE:
        case ID_DLG_CLOSE:
        case ID_WORD_CANCEL:
            done(DLG_RESULT_CANCEL);
            break;
        default:
            break;
    }
}
