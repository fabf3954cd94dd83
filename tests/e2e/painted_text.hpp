// SPDX-License-Identifier: GPL-3.0-or-later
// Reads what the program painted with plain QPainter text, for which there is no widget to ask:
// each candidate text is drawn here in the same font and colour, and the candidate whose shape
// best covers the pixels of that colour on the screenshot wins. Shapes are compared at every
// offset, so where the program aligns the text inside its rectangle does not matter.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QStringList>

namespace quillon::testing {

struct TextReading {
    int index = -1;          // into the candidates; -1 when nothing of the colour is there
    double score = 0;        // overlap of the best candidate: 1 is a perfect match
    double runnerUp = 0;     // the next best candidate's overlap
    int colouredPixels = 0;  // pixels of the text colour in the region
};

// 15 px bold "宋体", the font of the status line (after InstallSkinFontSubstitutes()).
QFont StatusLineFont();

// Pixels of `region` close to `colour` (the text's solid strokes, not its anti-aliased rim).
int CountColoured(const QImage& region, QColor colour);

TextReading ReadPaintedText(const QImage& region, QColor colour, const QFont& font,
                            const QStringList& candidates);

// The candidate `reading` found when it scores above `minScore` and leads the next best by more
// than `minLead`; otherwise a description of what was seen, which is none of the candidates.
QString ClearReading(const TextReading& reading, const QStringList& candidates, double minScore,
                     double minLead);

}  // namespace quillon::testing
