// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/skinned_buttons.hpp"

#include <QEnterEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

namespace {

// The mouse may wander this far from where it came to rest and still be resting, as with the
// platform's default hover rectangle of 4 x 4 pixels.
constexpr int kHoverSlack = 2;

// A pressed text button's face leaves this much of the background on each side.
constexpr int kPressedInsetX = 10;
constexpr int kPressedInsetY = 3;

}  // namespace

// ---- CSkinButton -----------------------------------------------------------------------------

CSkinButton::CSkinButton() {
    // Every pixel is painted from the off-screen image, so Qt need not clear anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves must arrive with no button held, to start the hover and leave tracking.
    setMouseTracking(true);
    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(HOVER_DELAY_MS);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CSkinButton::HoverTimeout);
}

bool CSkinButton::Attach(int x, int y, int width, int height, QWidget* parent, int id) {
    if (parent == nullptr)
        return false;
    m_id = id;
    m_width = width;
    m_height = height;
    setParent(parent);
    setGeometry(x, y, width, height);
    m_x = x;
    m_y = y;
    show();
    return true;
}

void CSkinButton::MoveTo(int x, int y, bool repaint) {
    m_x = x;
    m_y = y;
    move(x, y);
    if (repaint)
        Redraw();
}

void CSkinButton::Redraw() {
    repaint();
}

bool CSkinButton::SendCommand() {
    // The receiver may delete the button while it handles the command.
    QPointer<CSkinButton> alive(this);
    emit command(m_id);
    return alive != nullptr;
}

void CSkinButton::SetQuality(QPainter& p) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

void CSkinButton::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    // Compose the whole look first and put it on the widget in one step.
    QImage surface(w, h, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull())
        return;
    {
        QPainter off(&surface);
        SetQuality(off);
        off.fillRect(-1, -1, w + 2, h + 2, BackColor());
        PaintContent(off);
    }
    QPainter p(this);
    p.drawImage(0, 0, surface);
}

void CSkinButton::TrackMouse(QPoint pos) {
    if (!m_tracking) {
        // Hover is reported once per visit: after it fires, moves do not restart it until the
        // mouse has left.
        m_tracking = true;
        m_hoverAnchor = pos;
        m_hoverTimer.start();
    } else if (m_hoverTimer.isActive()) {
        const QPoint d = pos - m_hoverAnchor;
        if (qAbs(d.x()) > kHoverSlack || qAbs(d.y()) > kHoverSlack) {
            m_hoverAnchor = pos;
            m_hoverTimer.start();
        }
    }
}

void CSkinButton::HoverTimeout() {
    if (m_tracking)
        OnMouseRest();
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
    TrackMouse(e->position().toPoint());
    QWidget::mouseMoveEvent(e);
}

void CSkinButton::enterEvent(QEnterEvent* e) {
    // Arriving over the button is the first move over it.
    TrackMouse(e->position().toPoint());
    QWidget::enterEvent(e);
}

void CSkinButton::leaveEvent(QEvent* e) {
    m_tracking = false;
    m_hoverTimer.stop();
    OnMouseLeave();
    QWidget::leaveEvent(e);
}

void CSkinButton::OnMouseRest() {
    SetState(STATE_HOVER);
    Redraw();
}

void CSkinButton::OnMouseLeave() {
    SetState(STATE_NORMAL);
    Redraw();
}

void CSkinButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    // Qt grabs the mouse for the pressed widget until the release, so the release reaches us
    // even outside the button.
    SetState(STATE_PRESSED);
    Redraw();
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    SetState(IsTracking() ? STATE_HOVER : STATE_NORMAL);
    const QPoint pos = e->position().toPoint();
    if (QRect(0, 0, GetWidth(), GetHeight()).contains(pos)) {
        if (!SendCommand())
            return;
    }
    // Only now: a handler that runs a modal dialog leaves the pressed look until it returns.
    Redraw();
}

// ---- CImageButton ----------------------------------------------------------------------------

bool CImageButton::CreateButton(int x, int y, QWidget* parent, int id, const QString& normal,
                                const QString& hover, const QString& pressed,
                                const QString& disabled) {
    const QString* paths[] = {&normal, &hover, &pressed, &disabled};
    for (int i = 0; i < 4; ++i) {
        CSkinUtil::LoadImageFromFile(*paths[i], m_images[static_cast<std::size_t>(i)]);
    }
    const QImage* base = m_images[IMAGE_NORMAL].get();
    const int w = base != nullptr ? base->width() : 0;
    const int h = base != nullptr ? base->height() : 0;
    return Attach(x, y, w, h, parent, id);
}

void CImageButton::DrawStateImage(QPainter& p, int x, int y) const {
    const int w = GetWidth();
    const int h = GetHeight();
    // Qt reads a source rectangle of width or height 0 as "the whole image"; a 0x0 button
    // must draw nothing instead.
    if (w <= 0 || h <= 0)
        return;
    std::size_t index = IMAGE_NORMAL;
    if (GetState() == STATE_HOVER)
        index = IMAGE_HOVER;
    if (GetState() == STATE_PRESSED)
        index = IMAGE_PRESSED;
    const QImage* image = m_images[index].get();
    if (image == nullptr || image->isNull())
        return;
    p.drawImage(QRect(x, y, w, h), *image, QRect(0, 0, w, h));
}

void CImageButton::PaintContent(QPainter& p) {
    DrawStateImage(p, 0, 0);
}

// ---- TabButton -------------------------------------------------------------------------------

void TabButton::SetSelected(bool selected) {
    SetState(selected ? STATE_PRESSED : STATE_NORMAL);
    Redraw();
}

void TabButton::DrawTo(QPainter& p, int x, int y) const {
    SetQuality(p);
    DrawStateImage(p, x, y);
}

void TabButton::OnMouseRest() {
    if (GetState() != STATE_PRESSED)
        SetState(STATE_HOVER);
    Redraw();
}

void TabButton::OnMouseLeave() {
    if (GetState() != STATE_PRESSED)
        SetState(STATE_NORMAL);
    Redraw();
}

void TabButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    SetState(STATE_PRESSED);
    // A tab reports on press, also when it is already the selected one.
    if (!SendCommand())
        return;
    Redraw();
}

void TabButton::mouseReleaseEvent(QMouseEvent* e) {
    // The release means nothing to a tab. Accepting it keeps it from travelling on to the
    // parent, which would otherwise see a release it never saw the press of.
    e->accept();
}

// ---- TextButton ------------------------------------------------------------------------------

bool TextButton::CreateButton(int x, int y, int width, int height, QWidget* parent, int id,
                              ColorRef normal, ColorRef hover, ColorRef pressed, ColorRef disabled,
                              ColorRef background, const QString& text, int fontSize) {
    m_colors = {normal, hover, pressed, disabled, background};
    m_text = text;
    m_fontSize = fontSize;
    return Attach(x, y, width, height, parent, id);
}

void TextButton::PaintContent(QPainter& p) {
    const int w = GetWidth();
    const int h = GetHeight();
    switch (GetState()) {
        case STATE_NORMAL:
            p.fillRect(0, 0, w, h, ColorFromRef(m_colors[COLOR_NORMAL]));
            break;
        case STATE_HOVER:
            p.fillRect(0, 0, w, h, ColorFromRef(m_colors[COLOR_HOVER]));
            break;
        case STATE_PRESSED:
            // Too small a button has no face left, only the background.
            if (w > 2 * kPressedInsetX && h > 2 * kPressedInsetY) {
                p.fillRect(kPressedInsetX, kPressedInsetY, w - 2 * kPressedInsetX,
                           h - 2 * kPressedInsetY, ColorFromRef(m_colors[COLOR_PRESSED]));
            }
            break;
    }
    DrawCaption(p, 0, 0);
}

void TextButton::DrawTo(QPainter& p, int x, int y) const {
    SetQuality(p);
    const int w = GetWidth();
    const int h = GetHeight();
    if (w <= 0 || h <= 0)
        return;
    p.fillRect(x, y, w, h, ColorFromRef(m_colors[COLOR_BACKGROUND]));
    switch (GetState()) {
        case STATE_NORMAL:
            if (w > 1 && h > 1)
                p.fillRect(x, y, w - 1, h - 1, ColorFromRef(m_colors[COLOR_NORMAL]));
            break;
        case STATE_HOVER:
            p.fillRect(x, y, w, h, ColorFromRef(m_colors[COLOR_HOVER]));
            break;
        case STATE_PRESSED:
            if (w > 2 * kPressedInsetX && h > 2 * kPressedInsetY) {
                p.fillRect(x + kPressedInsetX, y + kPressedInsetY, w - 2 * kPressedInsetX,
                           h - 2 * kPressedInsetY, ColorFromRef(m_colors[COLOR_PRESSED]));
            }
            break;
    }
    DrawCaption(p, x, y);
}

void TextButton::DrawCaption(QPainter& p, int x, int y) const {
    const int size = GetState() == STATE_PRESSED ? m_fontSize - 2 : m_fontSize;
    if (m_text.isEmpty() || size <= 0)
        return;
    QFont font(QStringLiteral("黑体"));
    font.setPixelSize(size);
    font.setBold(true);
    p.save();
    p.setFont(font);
    p.setPen(Qt::white);
    // One pixel lower than the button, as the skin's captions sit.
    p.drawText(QRect(x, y + 1, GetWidth(), GetHeight()), Qt::AlignCenter | Qt::TextShowMnemonic,
               m_text);
    p.restore();
}
