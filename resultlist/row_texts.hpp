// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the list shows on its visible rows, laid out once: the running number and the name,
// size and sources fitted to their boxes. Laying out and shaping text is most of a paint's time,
// and from one paint to the next the visible rows rarely change, so the list asks this cache for
// each row it draws and gets the laid-out texts back while the row still reads the same. Only
// the rows of the last paint are kept.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QList>
#include <QRect>
#include <QString>
#include <vector>

#include "search/result_row.hpp"

class QPainter;

// One line of text in its box, aligned left and centred vertically, drawn as QPainter::drawText
// draws it; a text drawText would treat specially (line breaks, tabs) is not laid out here and
// is drawn by drawText itself.
struct BoxedText {
    QRect box;      // for a row whose top is at y = 0
    int flags = 0;  // drawText's alignment flags
    QString shown;  // after eliding
    QFont font;
    bool laidOut = false;   // false: drawn by drawText
    QList<QGlyphRun> runs;  // the laid-out line's glyphs, placed for the box's top left
    qreal yOffset = 0;      // of the line inside the box
    bool clipped = false;   // the line reaches out of the box
};

class CRowTextCache {
  public:
    CRowTextCache();

    struct Texts {
        BoxedText number;
        BoxedText name;
        BoxedText size;
        BoxedText sources;
    };
    // Starts a paint on `painter`; texts laid out for another device, font or direction are
    // forgotten.
    void BeginPaint(QPainter& painter);

    // The texts of row `index`, showing `row`, in a list `width` pixels wide with rows
    // `rowHeight` high, laid out for the painter of this paint. Valid until the next call.
    const Texts& Get(const QPainter& painter, int index, const _ResultRow_Info& row, int width,
                     int rowHeight);

    // Ends a paint: rows not asked for since the previous call are forgotten.
    void EndPaint();

    // Draws `text` for a row whose top is at `top`.
    static void Draw(QPainter& painter, const BoxedText& text, int top);

  private:
    // What the painter lays text out with: drawText takes the painter's font, which fills in
    // what the list's fonts leave open from the device's own font (a widget's font).
    struct PainterSetup {
        QFont numberFont;
        QFont textFont;
        int dpiX = 0;
        int dpiY = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        friend bool operator==(const PainterSetup&, const PainterSetup&) = default;
    };
    // What a row's texts were laid out for; the texts are reused while all of it is the same.
    struct Key {
        int index = -1;
        int width = -1;
        int rowHeight = 0;
        QByteArray name;
        QByteArray size;
        int sources = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        Key key;
        Texts texts;
    };
    void Build(Entry& entry, const QPainter& painter) const;
    BoxedText Fit(const QPainter& painter, const QString& text, const QRect& box, int flags,
                  const QFont& font, bool elide) const;

    QFont m_numberFont;
    QFont m_textFont;
    QFontMetrics m_textMetrics;
    PainterSetup m_setup;
    std::vector<Entry> m_current;   // rows asked for in this paint
    std::vector<Entry> m_previous;  // rows of the paint before
};
