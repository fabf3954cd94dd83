// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/message_box.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "platform/res_folder.hpp"
#include "widgets/skin_util.hpp"

namespace {

// Where the message is drawn on the message box's skin.
const QRectF kMessageRect(80, 45, 270, 115);
constexpr int kMessageFontPixels = 14;

constexpr int kTextButtonWidth = 70;
constexpr int kTextButtonHeight = 26;

// The self-closing boxes replace their message with these, filled with the seconds left.
QString CopiedCountdownText(int seconds) {
    // The number fills %1, so a box with 4 seconds left ends in "4秒后关闭".
    return QStringLiteral("下载链接已经复制好，请用迅雷等工具下载或播放.   %1秒后关闭")
        .arg(seconds);
}
QString SubmittedCountdownText(int seconds) {
    return QStringLiteral("已经提交给迅雷进行下载了，请稍后...  %1秒后关闭").arg(seconds);
}

}  // namespace

// ---- CSkinDialog -----------------------------------------------------------------------------

CSkinDialog::CSkinDialog(QWidget* owner, const QString& skinFile, QSize fallbackSize)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog),
      m_skinFile(skinFile),
      m_fallbackSize(fallbackSize) {
    setModal(true);
    // Every pixel comes from the off-screen image; there is nothing for Qt to clear.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // A provisional size only: OnInitDialog takes the picture's size once it is loaded.
    resize(fallbackSize);
}

QString CSkinDialog::SkinFolder() const {
    return ResFolder();
}

// Both exec() and show() come through here. Initialisation waits for the first showing because
// OnInitDialog and SkinFolder are virtual, and a call from the constructor would not reach a
// derived class. Later showings keep the buttons, size and position they find.
void CSkinDialog::setVisible(bool visible) {
    if (visible && !m_initialised) {
        // Set before OnInitDialog runs, so a nested setVisible(true) cannot initialise the dialog
        // twice.
        m_initialised = true;
        OnInitDialog();
        // Must follow OnInitDialog, since centring uses the size taken from the skin picture.
        PlaceOverOwner();
    }
    QDialog::setVisible(visible);
}

void CSkinDialog::OnInitDialog() {
    // The result can be ignored: a file that cannot be opened leaves m_background null and one
    // that cannot be decoded gives a 0x0 image, and the test below covers both.
    CSkinUtil::LoadImageFromFile(SkinFolder() + m_skinFile, m_background);
    // A missing or undecodable picture leaves the dialog at its usual size, plain background.
    if (m_background != nullptr && !m_background->isNull() && !m_background->size().isEmpty())
        resize(m_background->size());
    else
        resize(m_fallbackSize);
}

void CSkinDialog::PlaceOverOwner() {
    // Centred over the owner's window while that is on screen, otherwise over the work area.
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const bool ownerShown = owner != nullptr && owner->isVisible() && !owner->isMinimized();
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen != nullptr ? screen->availableGeometry() : QRect();
    const QRect area = ownerShown ? owner->frameGeometry() : work;
    if (area.isEmpty())
        return;
    // An owner framed at (100, 100) with 800 x 600 puts a 356 x 140 dialog at (100 + 222, 100 +
    // 230) = (322, 330).
    QPoint topLeft =
        area.topLeft() + QPoint((area.width() - width()) / 2, (area.height() - height()) / 2);
    if (!work.isEmpty()) {
        // Keep the dialog on the work area, its top-left corner above all.
        topLeft.setX(qMax(work.left(), qMin(topLeft.x(), work.right() + 1 - width())));
        // QRect::bottom() is the last row inside, hence the + 1: on a work area of rows 0 to 1079
        // a dialog 140 high may start at 940 at most. The outer qMax wins when the dialog is
        // taller than the work area, so its top stays reachable for dragging.
        topLeft.setY(qMax(work.top(), qMin(topLeft.y(), work.bottom() + 1 - height())));
    }
    move(topLeft);
}

void CSkinDialog::CreateCloseButton(PNGButton& button, int x, int y) {
    const QString base = SkinFolder() + QStringLiteral("btn_sys_close_0");
    const QString normal = base + QStringLiteral("1.png");
    // The disabled look has no picture of its own and reuses the normal one.
    button.CreateButton(x, y, this, ID_DLG_CLOSE, normal, base + QStringLiteral("2.png"),
                        base + QStringLiteral("3.png"), normal);
    ConnectCommand(button);
}

void CSkinDialog::CreateTextButton(TextButton& button, int x, int y, int width, int height, int id,
                                   const QString& text) {
    button.CreateButton(x, y, width, height, this, id, kTextButtonNormalFace, kTextButtonHoverFace,
                        kTextButtonPressedFace, kTextButtonDisabledFace, kSkinBackColor, text,
                        kTextButtonFontSize);
    ConnectCommand(button);
}

void CSkinDialog::ConnectCommand(CSkinButton& button) {
    // A dialog that is shown again creates its buttons again: still one connection each.
    connect(&button, &CSkinButton::command, this, &CSkinDialog::OnCommand, Qt::UniqueConnection);
}

void CSkinDialog::accept() {
    // done() is virtual, so a derived dialog's cleanup, such as CMessageBox stopping its timers,
    // runs on this path too.
    done(DLG_RESULT_OK);
}

void CSkinDialog::reject() {
    done(DLG_RESULT_CANCEL);
}

// Empty by default, for dialogs whose picture and buttons show everything.
void CSkinDialog::PaintContent(QPainter&) {}

// Composes the background and content off screen, cuts the corners from the finished image and
// then copies it to the window in one step.
void CSkinDialog::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    QImage surface(w, h, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull())
        return;
    {
        QPainter off(&surface);
        // A new QImage holds uninitialised pixels, so the whole surface is filled first. The fill
        // also shows where the picture is missing, transparent or smaller than the dialog.
        off.fillRect(0, 0, w, h, ColorFromRef(kSkinBackColor));
        if (m_background != nullptr)
            off.drawImage(0, 0, *m_background);
        PaintContent(off);
    }
    // Needs the finished surface, because it looks for the key colour in the painted corner
    // pixels.
    CSkinUtil::ApplyCornerRegion(this, surface);
    QPainter p(this);
    p.drawImage(0, 0, surface);
}

// Enter and Escape go to OnCommand instead of QDialog's own handling, so each derived dialog
// decides what they do.
void CSkinDialog::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnCommand(CMD_ENTER);
            return;
        case Qt::Key_Escape:
            OnCommand(CMD_ESCAPE);
            return;
        default:
            QDialog::keyPressEvent(e);
    }
}

void CSkinDialog::StartCaptionDrag(QPointF globalPos) {
    ++m_dragCount;
    // Let the window system move the window where it can; the offscreen platform cannot, so
    // there the dialog follows the mouse itself.
    QWindow* handle = windowHandle();
    // The order matters: startSystemMove() begins the move as it is called, so it comes last, and
    // a false result falls back to following the mouse here.
    const bool systemMove = handle != nullptr &&
                            QGuiApplication::platformName() != QLatin1String("offscreen") &&
                            handle->startSystemMove();
    if (systemMove)
        return;
    m_dragging = true;
    // The grip point inside the dialog: a press at (530, 310) on a dialog at (500, 300) stores
    // (30, 10), and a move to (600, 350) then puts the dialog at (570, 340).
    m_dragOffset = globalPos.toPoint() - pos();
}

void CSkinDialog::mousePressEvent(QMouseEvent* e) {
    // Presses on the buttons never get here: they are the buttons' own.
    if (e->button() == Qt::LeftButton && e->position().y() < CAPTION_DRAG_HEIGHT) {
        StartCaptionDrag(e->globalPosition());
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging) {
        if ((e->buttons() & Qt::LeftButton) != 0) {
            move(e->globalPosition().toPoint() - m_dragOffset);
            e->accept();
            return;
        }
        m_dragging = false;  // the release went elsewhere
    }
    QDialog::mouseMoveEvent(e);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* e) {
    // Only a drag followed here sets m_dragging; other releases go on to QDialog.
    if (m_dragging && e->button() == Qt::LeftButton) {
        m_dragging = false;
        e->accept();
        return;
    }
    QDialog::mouseReleaseEvent(e);
}

// ---- CMessageBox -----------------------------------------------------------------------------

CMessageBox::CMessageBox(QWidget* owner)
    : CSkinDialog(owner, QStringLiteral("MessageBox.png"), QSize(356, 140)) {
    for (QTimer* timer : {&m_copiedTimer, &m_submittedTimer})
        timer->setInterval(COUNTDOWN_INTERVAL_MS);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_COPIED_COUNTDOWN); });
    connect(&m_submittedTimer, &QTimer::timeout, this,
            [this] { OnTimer(TIMER_SUBMITTED_COUNTDOWN); });
    setWindowTitle(m_caption);
}

// Only stores the values. OnInitDialog turns the caption into the title and the kind into buttons
// and a timer, so a call after the first showing would change neither.
void CMessageBox::SetContent(const QString& caption, const QString& message, int kind) {
    m_caption = caption;
    m_message = message;
    m_kind = kind;
}

bool CMessageBox::IsCountingDown() const {
    return m_copiedTimer.isActive() || m_submittedTimer.isActive();
}

void CMessageBox::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    setWindowTitle(m_caption);
    CreateCloseButton(m_closeButton, 320, 1);
    switch (m_kind) {
        case BOX_OKCANCEL:
            CreateTextButton(m_okButton, 190, 100, kTextButtonWidth, kTextButtonHeight, ID_BOX_OK,
                             QStringLiteral("确定"));
            CreateTextButton(m_cancelButton, 270, 100, kTextButtonWidth, kTextButtonHeight,
                             ID_BOX_CANCEL, QStringLiteral("取消"));
            break;
        case BOX_OK:
        case BOX_COPIED_COUNTDOWN:
        case BOX_SUBMITTED_COUNTDOWN:
            CreateTextButton(m_okButton, 270, 100, kTextButtonWidth, kTextButtonHeight, ID_BOX_OK,
                             QStringLiteral("确定"));
            break;
        // Enter and Escape still end such a box through OnCommand.
        default:
            break;  // only the close button
    }
    if (m_kind == BOX_COPIED_COUNTDOWN)
        m_copiedTimer.start();
    else if (m_kind == BOX_SUBMITTED_COUNTDOWN)
        m_submittedTimer.start();
}

void CMessageBox::PaintContent(QPainter& p) {
    QFont font(QStringLiteral("Arial"));
    // A pixel size keeps the text in proportion to the skin picture and kMessageRect, whatever the
    // screen's font resolution.
    font.setPixelSize(kMessageFontPixels);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(kMessageRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message);
}

// The box opens with the message from SetContent and m_countdown at 5. Four ticks replace the text
// with 4, 3, 2 and 1 seconds left; the fifth reaches 0 and ends the box as if OK had been clicked.
void CMessageBox::OnTimer(int id) {
    QTimer* timer = id == TIMER_COPIED_COUNTDOWN      ? &m_copiedTimer
                    : id == TIMER_SUBMITTED_COUNTDOWN ? &m_submittedTimer
                                                      : nullptr;
    if (timer == nullptr || !timer->isActive())
        return;
    --m_countdown;
    if (m_countdown <= 0) {
        timer->stop();
        done(DLG_RESULT_OK);
        return;
    }
    m_message = id == TIMER_COPIED_COUNTDOWN ? CopiedCountdownText(m_countdown)
                                             : SubmittedCountdownText(m_countdown);
    // The changed m_message is only seen once PaintContent draws it again.
    repaint();
}

// Enter counts as OK for each kind, and the close button counts as Cancel even in a box that has
// no Cancel button.
void CMessageBox::OnCommand(int id) {
    switch (id) {
        case CMD_ENTER:
        case ID_BOX_OK:
            done(DLG_RESULT_OK);
            break;
        case CMD_ESCAPE:
        case ID_DLG_CLOSE:
        case ID_BOX_CANCEL:
            done(DLG_RESULT_CANCEL);
            break;
        default:
            break;
    }
}

// Buttons, keys, accept(), reject() and the countdown all end here, so no timer outlives the
// showing.
void CMessageBox::done(int result) {
    // An ended box counts no further.
    m_copiedTimer.stop();
    m_submittedTimer.stop();
    CSkinDialog::done(result);
}

QString ShortenedForBox(const QString& text) {
    constexpr qsizetype kMaxShown = 40;
    // 40 units stay as they are; 41 become the first 39 plus the ellipsis, 40 again. Sizes count
    // UTF-16 units.
    return text.size() <= kMaxShown ? text : text.left(kMaxShown - 1) + QChar(0x2026);
}
