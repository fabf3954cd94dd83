// SPDX-License-Identifier: GPL-3.0-or-later
#include "painted_text.hpp"

#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace quillon::testing {

namespace {

// Anti-aliasing blends only the rim of a stroke; a 15 px bold stroke keeps a solid core.
constexpr int kColourTolerance = 60;

// The differences of the three channels are added up and must stay below the tolerance: against
// black, (20, 20, 19) gives 59 and matches, (20, 20, 20) gives 60 and does not.
bool Close(QRgb pixel, QColor colour) {
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
               std::abs(qBlue(pixel) - colour.blue()) <
           kColourTolerance;
}

// The same pixels in two forms: `on`, row by row, answers whether a position is set, and `points`
// lists the set ones for counting and moving. MaskOf fills both together.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<bool> on;
    std::vector<QPoint> points;
};

Mask MaskOf(const QImage& image, QColor colour) {
    Mask mask;
    mask.width = image.width();
    mask.height = image.height();
    mask.on.assign(static_cast<std::size_t>(mask.width * mask.height), false);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (Close(image.pixel(x, y), colour)) {
                mask.on[static_cast<std::size_t>(y * mask.width + x)] = true;
                mask.points.push_back({x, y});
            }
        }
    }
    return mask;
}

// The colour most of the region has: what the text is painted on.
QRgb Background(const QImage& region) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < region.height(); ++y) {
        for (int x = 0; x < region.width(); ++x)
            ++counts[region.pixel(x, y)];
    }
    // Equal counts go to the lowest colour value, as the map is ordered; a region without pixels
    // gives black.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    return most == counts.end() ? qRgb(0, 0, 0) : most->first;
}

// The candidate's strokes, moved so that the top-left one is at (0, 0).
std::vector<QPoint> Shape(const QString& text, QColor colour, const QFont& font, QRgb background) {
    // Filled with the region's own background so that the rims of the strokes blend as they do on
    // the screen, and the same pixels pass Close in both images.
    QImage canvas(800, 60, QImage::Format_RGB32);
    canvas.fill(background);
    {
        // The painter's scope ends before the canvas is read, so the drawing is finished by then.
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRect(10, 10, 780, 40), Qt::AlignLeft | Qt::AlignTop, text);
    }
    std::vector<QPoint> points = MaskOf(canvas, colour).points;
    if (points.empty())
        return points;
    // Left and top are found separately, so they may come from different pixels, and (0, 0) itself
    // need not be part of the shape.
    int left = points[0].x(), top = points[0].y();
    for (const QPoint& p : points) {
        left = std::min(left, p.x());
        top = std::min(top, p.y());
    }
    for (QPoint& p : points)
        p -= QPoint(left, top);
    return points;
}

// The best intersection over union of `shape` placed anywhere over `mask`; a shape may stick
// out of the region, as text cut off at the window's edge does.
double BestOverlap(const std::vector<QPoint>& shape, const Mask& mask) {
    if (shape.empty() || mask.points.empty())
        return 0;
    int right = 0, bottom = 0;
    for (const QPoint& p : shape) {
        right = std::max(right, p.x());
        bottom = std::max(bottom, p.y());
    }
    const auto total = static_cast<double>(mask.points.size());
    double best = 0;
    // The shifts run from only the shape's last row or column touching the region to only its
    // first: with `bottom` 11 and a height of 20, dy goes from -11 to 19.
    for (int dy = -bottom; dy < mask.height; ++dy) {
        for (int dx = -right; dx < mask.width; ++dx) {
            int hits = 0;
            for (const QPoint& p : shape) {
                const int x = p.x() + dx, y = p.y() + dy;
                if (x >= 0 && y >= 0 && x < mask.width && y < mask.height &&
                    mask.on[static_cast<std::size_t>(y * mask.width + x)])
                    ++hits;
            }
            // Hits are in both sets, so they are taken off the sum once: 100 shape pixels, 120 in
            // the mask and 90 hits give 90 / 130, about 0.69. Strokes cut off by the edge and
            // other pixels of the colour in the region both lower the score.
            best = std::max(best, hits / (static_cast<double>(shape.size()) + total - hits));
        }
    }
    return best;
}

}  // namespace

QFont StatusLineFont() {
    QFont font(QString::fromUtf8("宋体"));
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

int CountColoured(const QImage& region, QColor colour) {
    return static_cast<int>(MaskOf(region, colour).points.size());
}

// Paints each candidate in the same font and colour and compares it with the region at every
// offset, so the text's position need not be known. The cost grows with the region's area, which
// is a reason to pass a tight crop.
TextReading ReadPaintedText(const QImage& region, QColor colour, const QFont& font,
                            const QStringList& candidates) {
    TextReading reading;
    const Mask mask = MaskOf(region, colour);
    reading.colouredPixels = static_cast<int>(mask.points.size());
    if (mask.points.empty())
        return reading;
    const QRgb background = Background(region);
    for (int i = 0; i < candidates.size(); ++i) {
        const double score = BestOverlap(Shape(candidates[i], colour, font, background), mask);
        // Scores of 0.6, 0.9 and 0.7 in turn end with 0.9 as the best and 0.7 as the runner-up. A
        // tie keeps the earlier candidate and makes the runner-up equal to it, so no lead remains.
        if (score > reading.score) {
            reading.runnerUp = reading.score;
            reading.score = score;
            reading.index = i;
        } else {
            reading.runnerUp = std::max(reading.runnerUp, score);
        }
    }
    return reading;
}

QString ClearReading(const TextReading& reading, const QStringList& candidates, double minScore,
                     double minLead) {
    // Both limits must be exceeded: with 0.5 and 0.1, a best of 0.81 beside a next of 0.76 is
    // refused for its lead of 0.05.
    if (reading.index >= 0 && reading.score > minScore && reading.score - reading.runnerUp > minLead)
        return candidates[reading.index];
    // Callers compare the result with the text they expect, so this must not equal a candidate;
    // the history test also relies on its first word to tell that the box is empty.
    return QString("(unreadable: %1 pixels of the colour, best %2 at %3, next %4)")
        .arg(reading.colouredPixels)
        .arg(reading.index >= 0 ? candidates[reading.index] : QString("-"))
        .arg(reading.score, 0, 'f', 2)
        .arg(reading.runnerUp, 0, 'f', 2);
}

}  // namespace quillon::testing
