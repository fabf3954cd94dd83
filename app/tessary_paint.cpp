// SPDX-License-Identifier: GPL-3.0-or-later
// Laying out and painting the main window: a size or mode change places the children, and a
// paint draws the skin, the version label, the column captions, the button looks and the status
// line for the current size.
#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include "app/app_settings.hpp"
#include "app/main_layout.hpp"
#include "app/tessary_dlg.hpp"
#include "resultlist/list_wnd.hpp"
#include "sites/explorer.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/skinned_buttons.hpp"

namespace {

const QColor kDarkBand(0, 121, 107);
const QColor kStatusRed(255, 80, 80);

QFont SkinFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void DrawImage(QPainter& p, const std::unique_ptr<QImage>& image, QPoint at) {
    if (image && !image->isNull())
        p.drawImage(at, *image);
}

void DrawNoWrapText(QPainter& p, const QRect& box, const QString& text, const QColor& color,
                    const QFont& font) {
    if (text.isEmpty())
        return;
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

void CTessaryDlg::ApplyLayout() {
    const MainLayout l = ComputeMainLayout(width(), height());
    m_btnSearch->MoveTo(l.searchButton.x(), l.searchButton.y(), false);
    m_btnHotWords->MoveTo(l.hotWordsButton.x(), l.hotWordsButton.y(), false);
    m_keywordEdit->setGeometry(l.keywordBox);
    m_siteLink->setGeometry(l.siteLink);
    if (m_resultList)
        m_resultList->setGeometry(l.resultList);
    m_browser->setGeometry(l.browser);

    m_btnClose->MoveTo(l.closeButton.x(), l.closeButton.y(), false);
    m_btnMinimize->MoveTo(l.minimizeButton.x(), l.minimizeButton.y(), false);
    // Maximize and restore share one place; the mode says which of them is there.
    for (PNGButton* button : {m_btnMaximize, m_btnRestore})
        button->MoveTo(l.maximizeOrRestoreButton.x(), l.maximizeOrRestoreButton.y(), false);
    m_btnRestore->setVisible(fullScreen == 1);
    m_btnMaximize->setVisible(fullScreen != 1);

    TextButton* sorts[3] = {m_btnSortName, m_btnSortSize, m_btnSortSources};
    for (int i = 0; i < 3; ++i)
        sorts[i]->MoveTo(l.sortButtons[i].x(), l.sortButtons[i].y(), false);
    for (int i = 0; i < 4; ++i)
        m_tabButtons[i]->MoveTo(l.tabs[i].x(), l.tabs[i].y(), false);
}

void CTessaryDlg::PaintSkin(QPainter& p) {
    const int w = width();
    const int h = height();
    const MainLayout l = ComputeMainLayout(w, h);

    const QColor light = ColorFromRef(kSkinBackColor);
    p.fillRect(0, 0, w, h, light);
    p.fillRect(0, 0, 5, h, light);
    p.fillRect(w - 5, 0, 5, h, light);
    p.fillRect(0, 0, w, TOP_BAND_HEIGHT, kDarkBand);
    p.fillRect(0, h - BOTTOM_BAND_HEIGHT, w, 65, light);

    DrawImage(p, m_logoImage, l.logo);
    DrawImage(p, m_homeImage, l.homeIcon);
    DrawNoWrapText(p, l.versionLabel, QStringLiteral("V 3.3"), Qt::white, SkinFont(12, true));

    p.fillRect(l.captionStrip, light);
    for (int i = 0; i < 4; ++i)
        DrawImage(p, m_headerImages[i], l.columnCaptions[i]);

    TextButton* sorts[3] = {m_btnSortName, m_btnSortSize, m_btnSortSources};
    for (int i = 0; i < 3; ++i)
        sorts[i]->DrawTo(p, l.sortButtons[i].x(), l.sortButtons[i].y());
    m_btnSearch->DrawTo(p, l.searchButton.x(), l.searchButton.y());
    m_btnHotWords->DrawTo(p, l.hotWordsButton.x(), l.hotWordsButton.y());

    // The row count, then the status, Kad and what is wrong with the blocklist, each right
    // after the one before whatever its length, on one line and in the same style. The status
    // keeps its place unless the count (with the blocked files) reaches it.
    const QFont font = SkinFont(15, true);
    const QFontMetrics metrics(font);
    const int gap = 16;
    const int resultsRight = l.resultsText.x() + metrics.horizontalAdvance(m_statusLine.results);
    DrawNoWrapText(p,
                   QRect(l.resultsText.x(), l.resultsText.y(),
                         std::max(l.resultsText.width(), resultsRight - l.resultsText.x() + 2),
                         l.resultsText.height()),
                   m_statusLine.results, Qt::white, font);
    int x = l.statusText.x();
    if (!m_statusLine.results.isEmpty())
        x = std::max(x, resultsRight + gap);
    for (const QString* text : {&m_statusLine.status, &m_statusLine.kad, &m_statusLine.blocklist}) {
        if (text->isEmpty())
            continue;
        const QRect box(x, l.statusText.y(), std::max(0, width() - x - 10), l.statusText.height());
        DrawNoWrapText(p, box, *text, kStatusRed, font);
        x += metrics.horizontalAdvance(*text) + gap;
    }

    for (int i = 0; i < 4; ++i)
        m_tabButtons[i]->DrawTo(p, l.tabs[i].x(), l.tabs[i].y());
}

void CTessaryDlg::paintEvent(QPaintEvent*) {
    // Qt paints into a back buffer and shows it in one step, so nothing flickers.
    QPainter p(this);
    PaintSkin(p);
}

void CTessaryDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (m_btnClose)
        ApplyLayout();
}
