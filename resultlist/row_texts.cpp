// SPDX-License-Identifier: GPL-3.0-or-later
#include "resultlist/row_texts.hpp"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cstring>
#include <utility>

#include "resultlist/list_wnd.hpp"
#include "search/text_safety.hpp"

namespace {

QFont ListFont(int pixelSize) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// A text field of a row, up to its first NUL and never past its end.
template <std::size_t N>
QByteArray Field(const char (&text)[N]) {
    // strnlen stops at N, so a field filled to its last byte without a NUL is still read within
    // bounds.
    return QByteArray(text, static_cast<qsizetype>(strnlen(text, N)));
}

// Characters drawText rewrites before it lays a text out: line breaks, tabs and the mark that
// separates length variants.
bool NeedsRewriting(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\r' || c == u'\n' || c == u'\t' || c == QChar(0x9c);
    });
}

// A name as the row shows it: its bidirectional controls drawn as the stand-in, so that an
// override cannot make "abc<U+202E>iva.exe" read as "abcexe.avi" or reorder the rest of the
// row. The row itself, and so its link, keeps the exact name.
QString ShownName(const QByteArray& name) {
    QString text = QString::fromUtf8(name);
    for (QChar& c : text) {
        if (IsBidiControl(c.unicode()))
            c = QChar(static_cast<char16_t>(kStandInCharacter));
    }
    return text;
}

}  // namespace

// m_textMetrics is built from m_textFont, so the class has to declare the font before the metrics.
CRowTextCache::CRowTextCache()
    : m_numberFont(ListFont(18)), m_textFont(ListFont(14)), m_textMetrics(m_textFont) {}

// Has to run before Get, since Build and Fit read m_setup. The fonts are read back from the
// painter because setFont resolves them for its device. Prepared glyphs fit only the setup they
// were made for, so any difference empties both generations. The painter is left with the text
// font set.
void CRowTextCache::BeginPaint(QPainter& painter) {
    PainterSetup setup;
    painter.setFont(m_numberFont);
    setup.numberFont = painter.font();
    painter.setFont(m_textFont);
    setup.textFont = painter.font();
    if (const QPaintDevice* device = painter.device()) {
        setup.dpiX = device->logicalDpiX();
        setup.dpiY = device->logicalDpiY();
    }
    setup.direction = painter.layoutDirection();
    if (setup == m_setup)
        return;
    m_setup = std::move(setup);
    m_current.clear();
    m_previous.clear();
}

// Looks for the texts in this paint's entries, then in the last paint's, and builds them only when
// both miss. The key holds everything of the row that the texts are made from, so a changed source
// count or a new index after a sort misses and is built afresh.
const CRowTextCache::Texts& CRowTextCache::Get(const QPainter& painter, int index,
                                               const _ResultRow_Info& row, int width,
                                               int rowHeight) {
    Key key;
    key.index = index;
    key.width = width;
    key.rowHeight = rowHeight;
    key.name = Field(row.szFileName);
    key.size = Field(row.szSizeText);
    key.sources = row.nSources;
    const auto same = [&](const Entry& e) { return e.key == key; };
    if (auto e = std::find_if(m_current.begin(), m_current.end(), same); e != m_current.end())
        return e->texts;
    if (auto e = std::find_if(m_previous.begin(), m_previous.end(), same); e != m_previous.end()) {
        // Moving the entry to the current generation lets it outlive EndPaint. The move comes
        // before the erase, which invalidates `e`.
        m_current.push_back(std::move(*e));
        m_previous.erase(e);
        return m_current.back().texts;
    }
    Entry& e = m_current.emplace_back();
    e.key = std::move(key);
    Build(e, painter);
    return e.texts;
}

// The entries used in this paint become the previous generation; those it did not ask for are
// dropped, so the cache does not grow with scrolling.
void CRowTextCache::EndPaint() {
    std::swap(m_previous, m_current);
    m_current.clear();
}

// Boxes are relative to the row's top; Draw adds the row's position. For a width of 816, a is 400
// and b is 520: the name spans x 80 to 400, the size starts at 490 and is 216 wide, and the
// sources start at 620 and are 96 wide.
void CRowTextCache::Build(Entry& e, const QPainter& painter) const {
    const Key& k = e.key;
    const int a = (k.width - 16) * 50 / 100;
    const int b = (k.width - 16) * 65 / 100;
    const int numberHeight = QFontMetrics(m_numberFont).height();
    const int line = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // The number is not elided; one wider than its 60 pixels is marked as clipped instead.
    e.texts.number = Fit(painter, RowNumberText(k.index),
                         QRect(22, (k.rowHeight - numberHeight) / 2, 60, numberHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, m_setup.numberFont, false);
    e.texts.name =
        Fit(painter, ShownName(k.name), QRect(80, 2, b - 200, 51), line, m_setup.textFont, true);
    e.texts.size = Fit(painter, QString::fromUtf8(k.size),
                       QRect(a + 90, 2, k.width - (a + 200), 51), line, m_setup.textFont, true);
    e.texts.sources = Fit(painter, QString::asprintf("%d", k.sources) + QStringLiteral("个"),
                          QRect(b + 100, 2, k.width - (b + 200), 51), line, m_setup.textFont, true);
}

BoxedText CRowTextCache::Fit(const QPainter& painter, const QString& text, const QRect& box,
                             int flags, const QFont& font, bool elide) const {
    BoxedText fitted;
    fitted.box = box;
    fitted.flags = flags;
    fitted.font = font;
    // Eliding measures with the text font whatever `font` is, so `elide` suits only texts drawn in
    // that font.
    fitted.shown = elide ? m_textMetrics.elidedText(text, Qt::ElideRight, box.width()) : text;
    if (fitted.shown.isEmpty() || NeedsRewriting(fitted.shown))
        return fitted;

    // One unwrapped line at the top of the layout, as drawText lays out a single line.
    QTextLayout layout(fitted.shown, font, painter.device());
    QTextOption option;
    option.setTextDirection(m_setup.direction);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);  // keeps the shaped glyphs for glyphRuns()
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // The second createLine is a probe: it is invalid when the first line took in the whole text.
    if (!first.isValid() || layout.createLine().isValid()) {
        layout.endLayout();
        return fitted;  // not one line: left to drawText
    }
    // A width far beyond the box keeps the line from wrapping; overflow is left to the clip.
    first.setLineWidth(0x01000000);
    first.setPosition(QPointF(0, 0));
    layout.endLayout();
    const qreal height = first.height();
    fitted.yOffset = (box.height() - height) / 2;
    const QRectF bounds(box.x(), box.y() + fitted.yOffset, first.naturalTextWidth(), height);
    fitted.clipped = !QRectF(box).contains(bounds);
    fitted.runs = layout.glyphRuns();
    fitted.laidOut = true;
    return fitted;
}

// Only `top` depends on where the row stands, so scrolling reuses the prepared glyphs. Texts that
// Fit did not lay out go through drawText.
void CRowTextCache::Draw(QPainter& painter, const BoxedText& text, int top) {
    const QRect box = text.box.translated(0, top);
    if (!text.laidOut) {
        if (!text.shown.isEmpty()) {
            painter.setFont(text.font);
            painter.drawText(box, text.flags, text.shown);
        }
        return;
    }
    // Saving and clipping are done only for texts that overflow. Intersecting keeps the clip the
    // painter already had.
    if (text.clipped) {
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
    }
    // Glyph positions count from the layout's top left corner and already include the baseline, so
    // no ascent is added.
    for (const QGlyphRun& run : text.runs)
        painter.drawGlyphRun(QPointF(box.x(), box.y() + text.yOffset), run);
    if (text.clipped)
        painter.restore();
}
