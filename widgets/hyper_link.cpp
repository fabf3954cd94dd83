// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/hyper_link.hpp"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Shows a line of underlined text that opens an address when clicked. Enter and leave events set
// the flag that picks the colour, and a left release passes the address to a replaceable opener,
// by default the desktop's URL handler.
const QColor kLinkColor(0, 0, 238);
const QColor kLinkHoverColor(85, 26, 139);
}  // namespace

CXHyperLink::CXHyperLink(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text), m_background(ColorFromRef(kSkinBackColor)) {
    setCursor(Qt::PointingHandCursor);
    // Qt no longer clears the background, so paintEvent must fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void CXHyperLink::SetURL(const QString& address) {
    m_address = address;
    setToolTip(address);
}

void CXHyperLink::SetBackgroundColor(ColorRef color) {
    m_background = ColorFromRef(color);
    update();
}

// An empty function is allowed and makes clicks do nothing.
void CXHyperLink::SetOpener(Opener opener) { m_opener = std::move(opener); }

void CXHyperLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_background);
    QFont font = p.font();
    font.setUnderline(true);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(m_hover ? kLinkHoverColor : kLinkColor);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_text);
}

void CXHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    // The widget still gets the release after the mouse was dragged off it, so letting go outside
    // cancels the click.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    if (!m_address.isEmpty() && m_opener)
        m_opener(QUrl::fromUserInput(m_address));
}

void CXHyperLink::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void CXHyperLink::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}
