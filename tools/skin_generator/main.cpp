// SPDX-License-Identifier: GPL-3.0-or-later
// Draws every skin picture of Quillon into a folder (normally res/ of the source tree).
//
//   skin_generator OUTPUT_FOLDER
//   skin_generator --icon SIZE FILE        (the program icon alone, SIZE x SIZE pixels)
//
// All colours and fonts come from palette.hpp; every picture is drawn here with QPainter,
// so the skin is restyled by editing that file and running the generator again. To see the
// pictures in place, run quillon-gallery: it shows the program's own widgets wearing them.

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <vector>

#include "palette.hpp"

using namespace skin;

namespace {

// One finished picture and its file name, extension included, relative to the output folder.
struct Picture {
    QString name;
    QImage image;
};

// The fill is needed even for a transparent canvas, because a new QImage holds uninitialised
// pixels. The format keeps an alpha channel even when the fill is opaque, which decides how main()
// converts the picture before saving.
QImage Canvas(int width, int height, const QColor& fill = Qt::transparent) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Render hints belong to the painter and not to the image, so each new painter needs this call.
// Grip() goes without it, as it fills whole pixels only.
void Prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The size is in pixels, not points, so the lettering keeps its size inside these fixed-size
// pictures whatever resolution the platform reports.
QFont Font(const QString& family, int pixels, bool bold) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QFont Cjk(int pixels, bool bold = false) {
    return Font(kCjkFamily, pixels, bold);
}
QFont Latin(int pixels, bool bold = false) {
    return Font(kLatinFamily, pixels, bold);
}

// Top and bottom are painter coordinates, not offsets into the shape being filled. Beyond them the
// end colours simply continue, so a shape larger than the range is still filled.
QLinearGradient Vertical(double top, double bottom, const QColor& a, const QColor& b) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// Round caps reach half the pen width past both ends of a line: a stroke of 2.0 grows by one pixel
// at each end. Allow for that when placing glyphs near an edge.
QPen Stroke(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Text drawn with a one-pixel shadow (or highlight) under it.
void EmbossedText(QPainter& p, const QRectF& box, int flags, const QString& text,
                  const QColor& color, const QColor& shadow) {
    // The shadow goes first so that the text covers it where they overlap. The font is the one
    // already set on the painter, and the pen is left at the text colour afterwards.
    p.setPen(shadow);
    p.drawText(box.translated(0, 1), flags, text);
    p.setPen(color);
    p.drawText(box, flags, text);
}

// A rectangle rounded only at its top corners.
QPainterPath TopRounded(const QRectF& r, double radius) {
    // Runs clockwise from the bottom left. Qt counts arc angles counter-clockwise from three
    // o'clock, so 180 with a sweep of -90 leads from the left side to the top, and 90 with -90
    // from the top to the right side. The rectangle must be at least two radii wide.
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

// ----------------------------------------------------------------------------------------
// Glyphs, drawn into a box centred on (cx, cy).

// The program's emblem: a magnifier whose lens holds a download arrow.
void Emblem(QPainter& p, const QRectF& box, bool onDark) {
    // Every measure is a fraction of the box width, so the same code serves the 17-pixel caption
    // emblem and the 256-pixel icon. The box is expected to be square, since vertical places use
    // the width as well. Save and restore keep the caller's pen and brush.
    p.save();
    const double s = box.width();
    const double r = s * 0.22;
    QLinearGradient face(box.topLeft(), box.bottomLeft());
    if (onDark) {
        face.setColorAt(0, QColor(255, 255, 255));
        face.setColorAt(1, kPale);
    } else {
        face.setColorAt(0, QColor(30, 170, 155));
        face.setColorAt(1, kDeep);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(box, r, r);
    if (!onDark) {
        // A soft sheen over the upper half.
        QLinearGradient sheen(box.topLeft(), QPointF(box.left(), box.center().y()));
        sheen.setColorAt(0, QColor(255, 255, 255, 60));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(sheen);
        // The sheen's lower edge lies on the middle of the box, exactly where its gradient reaches
        // alpha 0, so no edge shows across the tile.
        p.drawRoundedRect(box.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.5), r * 0.8, r * 0.8);
    }
    const QColor ink = onDark ? kBand : QColor(255, 255, 255);
    const QPointF lens(box.left() + s * 0.44, box.top() + s * 0.42);
    const double lensRadius = s * 0.24;
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(ink, s * 0.085));
    p.drawEllipse(lens, lensRadius, lensRadius);
    QPen handle = Stroke(ink, s * 0.13);
    p.setPen(handle);
    // The handle starts on the diagonal just outside the lens. For a box of 100 the lens radius is
    // 24 and d is 17.28 + 6 = 23.28, about 33 from the lens centre. The ring's outer edge is at
    // 28.25 and the handle's round cap reaches back 6.5, so the two join.
    const double d = lensRadius * 0.72 + s * 0.06;
    p.drawLine(QPointF(lens.x() + d, lens.y() + d),
               QPointF(box.left() + s * 0.80, box.top() + s * 0.80));
    // The arrow inside the lens.
    const QColor arrow = onDark ? kTextButton : QColor(140, 215, 255);
    // The brush is still off from the lens, so the head below stays an open chevron and is not
    // filled.
    p.setPen(Stroke(arrow, s * 0.06));
    p.drawLine(QPointF(lens.x(), lens.y() - lensRadius * 0.5),
               QPointF(lens.x(), lens.y() + lensRadius * 0.35));
    QPainterPath head;
    head.moveTo(lens.x() - lensRadius * 0.42, lens.y() + lensRadius * 0.02);
    head.lineTo(lens.x(), lens.y() + lensRadius * 0.5);
    head.lineTo(lens.x() + lensRadius * 0.42, lens.y() + lensRadius * 0.02);
    p.drawPath(head);
    p.restore();
}

// Three linked nodes: the eD2k server network.
void NetworkGlyph(QPainter& p, QPointF c, const QColor& ink) {
    // The links are drawn first and the discs over them, which hides the line ends. With radius
    // 2.8 the nodes reach 8.8 pixels to either side of the centre, slightly more than half of the
    // 16 pixels the tab reserves.
    p.save();
    const QPointF a(c.x() - 6, c.y() + 4), b(c.x() + 6, c.y() + 4), t(c.x(), c.y() - 5.5);
    p.setPen(Stroke(ink, 1.6));
    p.drawLine(a, b);
    p.drawLine(a, t);
    p.drawLine(b, t);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (const QPointF& n : {a, b, t}) {
        p.drawEllipse(n, 2.8, 2.8);
    }
    p.restore();
}

// A horseshoe magnet, tilted, with light pole tips: the torrent sites.
void MagnetGlyph(QPainter& p, QPointF c, const QColor& ink, const QColor& tips) {
    p.save();
    // Moving to the centre before rotating makes the magnet turn about that point. From here on it
    // is drawn upright around (0, 0).
    p.translate(c);
    p.rotate(-40);
    const double w = 4.6;  // half the distance between the legs' centres
    QPainterPath u;
    u.moveTo(-w, -6.0);
    u.lineTo(-w, 0.5);
    // The bow's box is centred at y = 0.5, where the legs end, so its half circle meets both legs
    // without a kink. It starts at the left, sweeps 180 degrees through the bottom and ends at the
    // right leg.
    u.arcTo(QRectF(-w, -w + 0.5, 2 * w, 2 * w), 180, 180);
    u.lineTo(w, -6.0);
    QPen pen(ink, 3.6);
    // Flat caps stop the legs exactly at -6.0. The tips cover -8.6 to -5.6 and are as wide as the
    // pen, so they overlap the legs by 0.4 and leave no gap.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(u);
    p.setPen(Qt::NoPen);
    p.setBrush(tips);
    p.drawRect(QRectF(-w - 1.8, -8.6, 3.6, 3.0));
    p.drawRect(QRectF(w - 1.8, -8.6, 3.6, 3.0));
    p.restore();
}

// ----------------------------------------------------------------------------------------
// Caption-bar buttons: opaque on the band colour, because the button paints itself over the
// light skin colour and must still look like part of the dark band.

enum class CaptionGlyph { Close, Minimize, Maximize, Restore };

// State is 0 for normal, 1 for hover and 2 for pressed; AllPictures() turns it into the file
// suffixes 01 to 03. The normal look has no branch of its own below, as the canvas is already
// filled with the band colour.
QImage CaptionButton(CaptionGlyph glyph, int state) {
    const int w = kCaptionButtonWidth, h = kCaptionButtonHeight;
    QImage image = Canvas(w, h, kBand);
    QPainter p(&image);
    Prepare(p);
    const bool close = glyph == CaptionGlyph::Close;
    if (state == 1) {
        const QColor base = close ? kCloseHover : kBandHover;
        p.fillRect(QRectF(0, 0, w, h), Vertical(0, h, base.lighter(112), base));
    } else if (state == 2) {
        const QColor base = close ? kClosePress : kBandPress;
        p.fillRect(QRectF(0, 0, w, h), Vertical(0, h, base.darker(115), base));
        // An inner shadow along the top edge reads as "pushed in".
        p.fillRect(QRectF(0, 0, w, 2), QColor(0, 0, 0, 45));
    }
    // A pressed glyph sinks by one pixel. Everything below is placed relative to c, so this one
    // offset moves all four glyphs.
    const double dy = state == 2 ? 1.0 : 0.0;
    const QPointF c(w / 2.0, h / 2.0 + dy);
    const QColor ink = state == 0 ? kMist : QColor(255, 255, 255);
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(ink, 1.5));
    switch (glyph) {
        case CaptionGlyph::Close:
            p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
            p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
            break;
        case CaptionGlyph::Minimize:
            p.drawLine(QPointF(c.x() - 5.5, c.y() + 0.5), QPointF(c.x() + 5.5, c.y() + 0.5));
            break;
        case CaptionGlyph::Maximize:
            p.drawRoundedRect(QRectF(c.x() - 5.25, c.y() - 5.25, 10.5, 10.5), 1.5, 1.5);
            break;
        case CaptionGlyph::Restore: {
            p.drawRoundedRect(QRectF(c.x() - 5.5, c.y() - 2.75, 8.25, 8.25), 1.5, 1.5);
            // The rear window is an open line that leaves out the part behind the front one.
            // Nothing is filled here, so a full rectangle would show through.
            QPainterPath back;
            back.moveTo(c.x() - 2.75, c.y() - 3.0);
            back.lineTo(c.x() - 2.75, c.y() - 5.5);
            back.lineTo(c.x() + 5.5, c.y() - 5.5);
            back.lineTo(c.x() + 5.5, c.y() + 2.75);
            back.lineTo(c.x() + 3.0, c.y() + 2.75);
            p.drawPath(back);
            break;
        }
    }
    return image;
}

// ----------------------------------------------------------------------------------------
// Engine tabs, 130 x 50: they stand on the band and their bottom edge meets the light caption
// band below it, so the selected tab is drawn in the light colour and flows into it. Opaque for
// the same reason as the caption buttons.

enum class TabGlyph { Network, Magnet };

// State is 0 for normal, 1 for hover and 2 for selected; the last is saved under the _Pushed name.
// The four steps build on each other: shape, text colours chosen by state, icon, then label.
QImage Tab(const QString& label, TabGlyph glyph, int state) {
    const int w = 130, h = 50;
    QImage image = Canvas(w, h, kBand);
    QPainter p(&image);
    Prepare(p);
    // Leaves 7 pixels of band above the tab and one at each side, but reaches the bottom row of
    // the canvas. A gap there would part the selected tab from the light band below it.
    const QRectF shape(1, 7, w - 2, h - 7);
    const QPainterPath path = TopRounded(shape, 7);

    QColor text, icon, iconTips;
    if (state == 2) {
        // Selected: light, seamless with the caption band below.
        p.fillPath(path, Vertical(shape.top(), h, kPale, kLight));
        // The clip makes the 3-pixel accent stripe follow the rounded top corners. Restoring the
        // painter lifts it again for the icon and the label.
        p.save();
        p.setClipPath(path);
        p.fillRect(QRectF(0, shape.top(), w, 3), kTextButton);
        p.restore();
        text = kDeep;
        icon = kDeep;
        iconTips = kTextButton;
    } else {
        const QColor top = state == 1 ? kBandHover.lighter(112) : kBandLift;
        const QColor bottom = state == 1 ? QColor(0, 146, 132) : QColor(0, 124, 110);
        p.fillPath(path, Vertical(shape.top(), h, top, bottom));
        // A fine light rim on the top and sides, fading out downwards.
        QLinearGradient rim(0, shape.top(), 0, h);
        rim.setColorAt(0, QColor(255, 255, 255, state == 1 ? 150 : 60));
        rim.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(QPen(QBrush(rim), 1.0));
        p.setBrush(Qt::NoBrush);
        // Shifted by half a pixel so that the one-pixel rim falls on whole pixels, with the radius
        // reduced from 7 to 6.5 to match. The bottom is not moved, because the rim has faded out
        // by then.
        p.drawPath(TopRounded(shape.adjusted(0.5, 0.5, -0.5, 0), 6.5));
        text = state == 1 ? QColor(255, 255, 255) : kMist;
        icon = text;
        iconTips = state == 1 ? QColor(120, 205, 255) : QColor(90, 190, 255);
    }

    const QFont font = Cjk(15, true);
    p.setFont(font);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label);
    const double iconWidth = 16, gap = 7;
    // Centres icon, gap and label as one group. A label 75 pixels wide makes a group of 98, so it
    // starts at (130 - 98) / 2 = 16 and the text at 39. A label wider than 107 would push the icon
    // off the left edge.
    const double left = (w - (iconWidth + gap + textWidth)) / 2.0;
    const double cy = shape.top() + (h - shape.top()) / 2.0 + 0.5;
    if (glyph == TabGlyph::Network) {
        NetworkGlyph(p, QPointF(left + iconWidth / 2, cy), icon);
    } else {
        MagnetGlyph(p, QPointF(left + iconWidth / 2, cy + 1.0), icon, iconTips);
    }
    const QRectF textBox(left + iconWidth + gap, shape.top(), textWidth + 2, h - shape.top());
    // On the light selected tab the shadow becomes a white highlight, since a dark one would blur
    // the dark text.
    const QColor shadow = state == 2 ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 60);
    EmbossedText(p, textBox, Qt::AlignLeft | Qt::AlignVCenter, label, text, shadow);
    return image;
}

// ----------------------------------------------------------------------------------------
// Column captions on the light caption band (drawn by the main window itself, so they keep
// a transparent ground).

QImage ColumnCaption(const QString& text, int width, bool centred) {
    const int h = 26;
    QImage image = Canvas(width, h);
    QPainter p(&image);
    Prepare(p);
    const QFont font = Cjk(14, true);
    p.setFont(font);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The 8 stands for the 3-pixel bar and the 5-pixel gap after it, and comes back in the text
    // box below. A centred caption 28 pixels wide on a canvas of 120 puts the bar at (120 - 36) /
    // 2 = 42 and the text at 50.
    const double barLeft = centred ? (width - (textWidth + 8)) / 2.0 : 1.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Vertical(6, 20, kTextButton, kBand));
    p.drawRoundedRect(QRectF(barLeft, 6, 3, 14), 1.5, 1.5);
    EmbossedText(p, QRectF(barLeft + 8, 0, textWidth + 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                 text, kDeep, QColor(255, 255, 255, 110));
    return image;
}

// The small house beside the link to the maker's web site, on the light bottom band.
QImage HomePage() {
    const int s = 22;
    QImage image = Canvas(s, s);
    QPainter p(&image);
    Prepare(p);
    // The gradient's centre lies up and left of the middle, so the disc looks like a ball lit from
    // there.
    QRadialGradient ball(QPointF(s * 0.4, s * 0.3), s * 0.7);
    ball.setColorAt(0, kBandHover);
    ball.setColorAt(1, kDeep);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
    p.setBrush(ball);
    p.drawEllipse(QRectF(1.5, 1.5, s - 3, s - 3));
    QPainterPath house;
    const double cx = s / 2.0;
    house.moveTo(cx - 5.5, 11.0);
    house.lineTo(cx, 6.0);
    house.lineTo(cx + 5.5, 11.0);
    p.setPen(Stroke(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(house);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Walls and door both end at y = 16, so they stand on one line. The door comes last because it
    // is painted over the white wall in the disc's dark colour.
    p.drawRect(QRectF(cx - 3.8, 10.5, 7.6, 5.5));
    p.setBrush(kDeep);
    p.drawRect(QRectF(cx - 1.1, 12.5, 2.2, 3.5));
    return image;
}

// ----------------------------------------------------------------------------------------
// The three buttons of a result row, 40 x 32, drawn by the list over the blue row band.

enum class RowGlyph { Link, Play, Download };

void RowIcon(QPainter& p, RowGlyph glyph, QPointF c, const QColor& ink) {
    // The link case moves and rotates the whole coordinate system, which must not leak into what
    // the caller draws next.
    p.save();
    p.setPen(Stroke(ink, 2.0));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case RowGlyph::Link: {
            // Two chain links at 45 degrees.
            p.translate(c);
            p.rotate(-45);
            // The links span -9.5 to 1.5 and -1.5 to 9.5, so they overlap by 3 pixels around the
            // centre and read as joined.
            p.drawRoundedRect(QRectF(-9.5, -3.5, 11, 7), 3.5, 3.5);
            p.drawRoundedRect(QRectF(-1.5, -3.5, 11, 7), 3.5, 3.5);
            break;
        }
        case RowGlyph::Play: {
            p.drawEllipse(c, 8.5, 8.5);
            QPainterPath tri;
            // The tip lies farther from the centre than the back edge. That brings the triangle's
            // centre of mass to (-2.6 - 2.6 + 4.8) / 3, about -0.1, close to the middle of the
            // circle.
            tri.moveTo(c.x() - 2.6, c.y() - 4.5);
            tri.lineTo(c.x() + 4.8, c.y());
            tri.lineTo(c.x() - 2.6, c.y() + 4.5);
            tri.closeSubpath();
            p.setPen(Stroke(ink, 1.0));
            p.setBrush(ink);
            p.drawPath(tri);
            break;
        }
        case RowGlyph::Download: {
            // The shaft ends at the point of the head, 2.5 below the centre. The sides of the tray
            // begin at the same height, so the arrow seems to drop into it.
            p.drawLine(QPointF(c.x(), c.y() - 8.5), QPointF(c.x(), c.y() + 2.5));
            QPainterPath head;
            head.moveTo(c.x() - 4.5, c.y() - 2);
            head.lineTo(c.x(), c.y() + 2.5);
            head.lineTo(c.x() + 4.5, c.y() - 2);
            p.drawPath(head);
            QPainterPath tray;
            tray.moveTo(c.x() - 8, c.y() + 2.5);
            tray.lineTo(c.x() - 8, c.y() + 7.5);
            tray.lineTo(c.x() + 8, c.y() + 7.5);
            tray.lineTo(c.x() + 8, c.y() + 2.5);
            p.drawPath(tray);
            break;
        }
    }
    p.restore();
}

// The canvas stays transparent and the normal face is only a thin white veil, so the row's own
// colour shows through. The hover face is opaque and takes a coloured icon instead of a white one.
QImage RowButton(RowGlyph glyph, bool hover) {
    const int w = 40, h = 32;
    QImage image = Canvas(w, h);
    QPainter p(&image);
    Prepare(p);
    const QRectF face(0.5, 0.5, w - 1, h - 1);
    QColor ink;
    if (hover) {
        // A soft glow, then a white key with a blue icon.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        // The glow fills the whole canvas while the key over it, outline included, covers 1 to 39
        // across. What remains visible is a rim one pixel wide.
        p.drawRoundedRect(QRectF(0, 0, w, h), 7, 7);
        p.setBrush(Vertical(1, h - 1, QColor(255, 255, 255), QColor(214, 236, 252)));
        p.setPen(QPen(QColor(255, 255, 255), 1.0));
        p.drawRoundedRect(face.adjusted(1, 1, -1, -1), 6, 6);
        ink = kAccent;
    } else {
        p.setBrush(Vertical(0, h, QColor(255, 255, 255, 64), QColor(255, 255, 255, 26)));
        p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
        p.drawRoundedRect(face.adjusted(1, 1, -1, -1), 6, 6);
        ink = QColor(255, 255, 255);
    }
    RowIcon(p, glyph, QPointF(w / 2.0, h / 2.0), ink);
    return image;
}

// ----------------------------------------------------------------------------------------
// Scroll bar: the 52 x 52 sprite sheet of 13-pixel cells (stored without alpha) and the grip.

QColor TrackColor() {
    // The ground of the whole sheet. Without alpha the rounded corners of arrows and thumb cannot
    // be see-through, so they show this colour, which has to stay near that of the track.
    return QColor(214, 233, 240);
}

QImage ScrollSprite() {
    // Four columns of 13 make 52. Column 0 holds the up arrow, 1 the down arrow, 2 the thumb and 3
    // the track, while rows 0 to 2 are the normal, hover and pressed looks. The fourth row stays
    // plain.
    const int cell = 13;
    QImage image = Canvas(52, 52, TrackColor());
    QPainter p(&image);
    Prepare(p);

    // Column 3, row 0: the track, 12 pixels wide; it is stretched lengthwise, so it only
    // changes across.
    QLinearGradient across(39, 0, 51, 0);
    across.setColorAt(0, QColor(198, 222, 231));
    across.setColorAt(0.35, QColor(222, 238, 244));
    across.setColorAt(1, QColor(212, 232, 239));
    p.fillRect(QRect(39, 0, 12, cell), across);

    const QColor faces[3] = {QColor(184, 226, 221), kLight, kBand};
    const QColor inks[3] = {kDeep, kDeeper, QColor(255, 255, 255)};
    for (int state = 0; state < 3; ++state) {
        const double y = state * cell;
        // Columns 0 and 1: the arrows.
        for (int column = 0; column < 2; ++column) {
            // Half a pixel in from the cell puts the one-pixel outline on whole pixels and keeps
            // it within its own cell. Column 1 spans 13.5 to 25.5, so nothing spills into a
            // neighbour when cells are cut out.
            const QRectF box(column * cell + 0.5, y + 0.5, cell - 1, cell - 1);
            p.setPen(QPen(faces[state].darker(state == 2 ? 120 : 112), 1.0));
            p.setBrush(Vertical(box.top(), box.bottom(), faces[state].lighter(108), faces[state]));
            p.drawRoundedRect(box, 2.5, 2.5);
            const double cx = column * cell + cell / 2.0;
            const double cy = y + cell / 2.0 + (state == 2 ? 0.5 : 0.0);
            // Screen y grows downwards, so -1 points up. For column 0 the base lies at cy + 1.75
            // and the tip at cy - 2.25; column 1 mirrors this.
            const double dir = column == 0 ? -1.0 : 1.0;
            QPainterPath arrow;
            arrow.moveTo(cx - 3.5, cy - dir * 1.75);
            arrow.lineTo(cx + 3.5, cy - dir * 1.75);
            arrow.lineTo(cx, cy + dir * 2.25);
            arrow.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(inks[state]);
            p.drawPath(arrow);
        }
        // Column 2: the thumb, caps of 5 pixels and a plain 3-pixel middle.
        const QColor thumbs[3] = {QColor(77, 182, 172), kBandHover, kBand};
        const QRectF thumb(2 * cell + 0.5, y + 0.5, cell - 1, cell - 1);
        // The shading runs across only. With the corner radius of 4 the curves stay inside the
        // 5-pixel caps, so the rows in the middle are alike and can be stretched to any length.
        QLinearGradient body(thumb.left(), 0, thumb.right(), 0);
        body.setColorAt(0, thumbs[state].lighter(118));
        body.setColorAt(1, thumbs[state]);
        p.setPen(QPen(thumbs[state].darker(125), 1.0));
        p.setBrush(body);
        p.drawRoundedRect(thumb, 4, 4);
    }
    // Painting is finished before the sheet is converted. The result has no alpha channel, which
    // main() detects and then saves the picture as it is.
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

QImage Grip() {
    // Three looks, 8 x 8 each, 13 pixels apart.
    QImage image = Canvas(8, 39);
    QPainter p(&image);
    const int alphas[3] = {190, 225, 255};
    for (int state = 0; state < 3; ++state) {
        const int y = state * 13;
        for (int line = 0; line < 3; ++line) {
            p.fillRect(QRect(0, y + 1 + 2 * line, 7, 1), QColor(255, 255, 255, alphas[state]));
            p.fillRect(QRect(0, y + 2 + 2 * line, 7, 1), QColor(0, 60, 53, 70));
        }
    }
    return image;
}

// ----------------------------------------------------------------------------------------
// Logo (230 x 24, on the band; the version label follows close to its right, so everything
// stays left of x = 185 here) and the program icon.

QImage Logo() {
    QImage image = Canvas(230, 24);
    QPainter p(&image);
    Prepare(p);
    Emblem(p, QRectF(1, 1, 22, 22), true);
    const QFont name = Latin(20, true);
    p.setFont(name);
    const QString title = QStringLiteral("Quillon");
    EmbossedText(p, QRectF(30, 0, 100, 24), Qt::AlignLeft | Qt::AlignVCenter, title,
                 QColor(255, 255, 255), QColor(0, 50, 44, 110));
    // The divider follows the measured title instead of a fixed place. If the title were 70 pixels
    // wide, the line would be at 30 + 70 + 9 = 109 and the subtitle at 118, where four characters
    // of 12 pixels end near 166, inside the limit of 185.
    const double after = 30 + QFontMetricsF(name).horizontalAdvance(title) + 9;
    p.fillRect(QRectF(after, 6, 1, 13), QColor(255, 255, 255, 90));
    p.setFont(Cjk(12));
    p.setPen(kMist);
    p.drawText(QRectF(after + 9, 0, 80, 25), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("资源搜索"));
    return image;
}

QImage Icon(int size) {
    QImage image = Canvas(size, size);
    QPainter p(&image);
    Prepare(p);
    // The tile keeps a margin of 6 percent on every side, which is the room the shadow needs. At
    // 256 pixels that is 15.4, leaving a tile of 225.3.
    const double m = size * 0.06;
    // A soft shadow under the tile.
    p.setPen(Qt::NoPen);
    // Three faint layers from largest to smallest add up, so the shadow is darkest near the tile
    // and softens outwards. At 256 pixels the largest grows by 6.1 and sits 6.9 lower, ending near
    // 253.7, still within the canvas.
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 40, 35, 18));
        const double grow = i * size * 0.008;
        p.drawRoundedRect(QRectF(m - grow, m + size * 0.015 - grow + i * size * 0.004,
                                 size - 2 * m + 2 * grow, size - 2 * m + 2 * grow),
                          size * 0.2, size * 0.2);
    }
    Emblem(p, QRectF(m, m, size - 2 * m, size - 2 * m), false);
    return image;
}

// ----------------------------------------------------------------------------------------
// Dialog skins: a dark caption band with the same flat colour as the caption buttons that sit
// on it, a dark message field, a light strip for the text buttons (they paint the light skin
// colour around themselves), a one-pixel frame and magenta outside the rounded corners.

void FrameAndCorners(QImage& image) {
    // Works on a finished picture. The caller's painter must have ended, as an image takes one
    // painter at a time, and nothing may be drawn afterwards, or the key colour in the corners
    // could be blended or covered.
    const int w = image.width(), h = image.height();
    {
        QPainter p(&image);
        Prepare(p);
        p.setPen(QPen(kDeeper, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), kCornerRadius, kCornerRadius);
    }
    // Key every corner pixel whose centre lies outside the rounded outline.
    const double r = kCornerRadius;
    for (int y = 0; y < kCornerSize; ++y) {
        for (int x = 0; x < kCornerSize; ++x) {
            // Distance from the pixel's centre to that of the corner arc at (r, r). If the radius
            // were 6, pixel (1, 1) would be 4.5 away on both axes, or 6.36 in all, and be keyed,
            // while (2, 2) at 4.95 is kept. Zero or less means the pixel lies past the curve, on a
            // straight edge.
            const double dx = r - (x + 0.5), dy = r - (y + 0.5);
            if (dx <= 0 || dy <= 0 || std::hypot(dx, dy) <= r) {
                continue;
            }
            // Only the top left corner is calculated; the other three are its mirror images, with
            // -1 because the last column is w - 1 and the last row h - 1.
            image.setPixelColor(x, y, kCornerKey);
            image.setPixelColor(w - 1 - x, y, kCornerKey);
            image.setPixelColor(x, h - 1 - y, kCornerKey);
            image.setPixelColor(w - 1 - x, h - 1 - y, kCornerKey);
        }
    }
}

// Sets the font itself, so callers must choose theirs again afterwards. The light line lies in the
// row just below the caption, which is why both dialogs start their field at kDialogCaptionHeight
// + 1: one row higher would paint over it.
void DialogCaption(QPainter& p, int width, const QString& title) {
    p.fillRect(QRectF(0, 0, width, kDialogCaptionHeight), kBand);
    p.fillRect(QRectF(0, kDialogCaptionHeight - 1, width, 1), QColor(0, 0, 0, 40));
    p.fillRect(QRectF(0, kDialogCaptionHeight, width, 1), QColor(255, 255, 255, 28));
    Emblem(p, QRectF(10, 9, 17, 17), true);
    p.setFont(Cjk(13, true));
    EmbossedText(p, QRectF(34, 0, 200, kDialogCaptionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 title, QColor(255, 255, 255), QColor(0, 50, 44, 110));
}

void ButtonStrip(QPainter& p, int width, int top, int height) {
    // A dark line with a light one under it makes the edge look like a groove. The light fill has
    // to come first, as both lines lie on top of it.
    p.fillRect(QRectF(0, top, width, height), kLight);
    p.fillRect(QRectF(0, top, width, 1), kDeep);
    p.fillRect(QRectF(0, top + 1, width, 1), QColor(255, 255, 255, 90));
}

QImage MessageBoxSkin() {
    // The strip value is the y where the button area begins: 94 plus the remaining 46 rows make
    // the height of 140. The field gradient and ButtonStrip() both use it, so they meet without a
    // gap.
    const int w = 356, h = 140, strip = 94;
    QImage image = Canvas(w, h, kBand);
    {
        QPainter p(&image);
        Prepare(p);
        DialogCaption(p, w, QStringLiteral("Quillon 提示"));
        // The gradient begins with the caption's own colour, so no step shows between the caption
        // and the field.
        p.fillRect(QRectF(0, kDialogCaptionHeight + 1, w, strip - kDialogCaptionHeight - 1),
                   Vertical(kDialogCaptionHeight, strip, kBand, QColor(0, 104, 92)));
        // The notice badge left of the message (the text starts at x = 80, y = 45).
        const QPointF c(42, 63);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        // A disc one pixel larger and 1.5 lower than the badge, drawn before it, so that only its
        // lower edge shows as a shadow. The badge reaches to about x = 60, clear of the text at
        // 80.
        p.drawEllipse(c + QPointF(0, 1.5), 18, 18);
        QRadialGradient ball(c - QPointF(6, 7), 26);
        ball.setColorAt(0, kRow.lighter(125));
        ball.setColorAt(1, kTextButton.darker(110));
        p.setBrush(ball);
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        p.drawEllipse(c, 17, 17);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Dot and stem form the letter i. The dot is centred at y = 55 and the stem runs from 59.5
        // to 72.5.
        p.drawEllipse(QPointF(c.x(), c.y() - 8), 2.3, 2.3);
        p.drawRoundedRect(QRectF(c.x() - 2, c.y() - 3.5, 4, 13), 1.5, 1.5);
        ButtonStrip(p, w, strip, h - strip);
    }
    FrameAndCorners(image);
    return image;
}

QImage RegisterSkin() {
    const int w = 396, h = 300, strip = 242;
    QImage image = Canvas(w, h, kBand);
    {
        QPainter p(&image);
        Prepare(p);
        DialogCaption(p, w, QStringLiteral("关于 Quillon"));
        const QRectF field(0, kDialogCaptionHeight + 1, w, strip - kDialogCaptionHeight - 1);
        p.fillRect(field, Vertical(field.top(), field.bottom(), kBand, QColor(0, 92, 81)));
        // Large faint rings for depth.
        p.save();
        // The rings are meant to be cut off by the field. The outer one reaches from x = 218 to
        // 472 and up to y = -57, so without the clip it would run over the caption.
        p.setClipRect(field);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 16), 18));
        p.drawEllipse(QPointF(345, 70), 80, 80);
        p.setPen(QPen(QColor(255, 255, 255, 10), 10));
        p.drawEllipse(QPointF(345, 70), 122, 122);
        p.restore();

        Emblem(p, QRectF(28, 58, 72, 72), true);
        p.setFont(Latin(34, true));
        EmbossedText(p, QRectF(116, 54, 200, 42), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Quillon"), QColor(255, 255, 255), QColor(0, 40, 35, 120));
        // The version in a small pill.
        const QRectF pill(118, 100, 50, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(kTextButton);
        p.drawRoundedRect(pill, 10, 10);
        p.setFont(Latin(12, true));
        p.setPen(Qt::white);
        p.drawText(pill.translated(0, 0.5), Qt::AlignCenter, QStringLiteral("V 3.3"));
        p.setFont(Cjk(13));
        p.setPen(kMist);
        p.drawText(QRectF(178, 100, 200, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("电驴与种子资源搜索工具"));

        p.fillRect(QRectF(28, 146, w - 56, 1), QColor(255, 255, 255, 45));
        const QStringList lines = {
            QStringLiteral("十二台电驴服务器同时检索，结果即时排序"),
            QStringLiteral("一键复制链接、边下边播、交给迅雷下载"),
            QStringLiteral("三个种子站点内嵌浏览，老板键 Alt+A 一键隐藏"),
        };
        p.setFont(Cjk(13));
        for (int i = 0; i < lines.size(); ++i) {
            // Three lines, 25 pixels apart, start at 158, 183 and 208. The last ends at 226, above
            // the strip at 242; a fourth would end at 251 and be covered by it.
            const double y = 158 + i * 25;
            // Switched off and on again in each pass: the bullet is a fill without outline, but
            // text is drawn with the pen.
            p.setPen(Qt::NoPen);
            p.setBrush(kLight);
            p.drawEllipse(QPointF(34, y + 9), 2.5, 2.5);
            p.setPen(QColor(236, 248, 246));
            p.drawText(QRectF(44, y, w - 70, 18), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
        ButtonStrip(p, w, strip, h - strip);
        p.setFont(Cjk(12));
        p.setPen(kDeep);
        // This line lies inside the strip, at y = 260 to 286, so it has to follow ButtonStrip(),
        // which would paint over it.
        p.drawText(QRectF(118, 260, 162, 26), Qt::AlignCenter,
                   QStringLiteral("感谢您使用 Quillon"));
    }
    FrameAndCorners(image);
    return image;
}

// ----------------------------------------------------------------------------------------

std::vector<Picture> AllPictures() {
    // Draws the complete skin in memory; main() does the writing. The file names are a contract
    // with the code that loads them: the gallery builds the same btn_sys_ and ViewMode names from
    // its own lists, so a renamed picture must be changed there too.
    std::vector<Picture> pictures;
    const struct {
        const char* name;
        CaptionGlyph glyph;
    } captions[] = {{"close", CaptionGlyph::Close},
                    {"minimize", CaptionGlyph::Minimize},
                    {"maximize", CaptionGlyph::Maximize},
                    {"restore", CaptionGlyph::Restore}};
    for (const auto& c : captions) {
        for (int state = 0; state < 3; ++state) {
            pictures.push_back(
                {QStringLiteral("btn_sys_%1_0%2.png").arg(QLatin1String(c.name)).arg(state + 1),
                 CaptionButton(c.glyph, state)});
        }
    }

    // Tabs from left to right: first site, eMule, second and third site.
    const struct {
        // Goes into the file name and is not the position: the leftmost tab is number 5.
        // Reordering the array changes only the order of writing, not which file a label ends up
        // in.
        int number;
        QString label;
        TabGlyph glyph;
    } tabs[] = {{5, QStringLiteral("种子搜索一"), TabGlyph::Magnet},
                {2, QStringLiteral("电驴搜索"), TabGlyph::Network},
                {3, QStringLiteral("种子搜索二"), TabGlyph::Magnet},
                {4, QStringLiteral("种子搜索三"), TabGlyph::Magnet}};
    for (const auto& t : tabs) {
        const QString base = QStringLiteral("ViewMode%1").arg(t.number);
        pictures.push_back({base + ".png", Tab(t.label, t.glyph, 0)});
        pictures.push_back({base + "_Hover.png", Tab(t.label, t.glyph, 1)});
        pictures.push_back({base + "_Pushed.png", Tab(t.label, t.glyph, 2)});
    }

    pictures.push_back({"head1.png", ColumnCaption(QStringLiteral("文件名"), 66, false)});
    pictures.push_back({"head2.png", ColumnCaption(QStringLiteral("大小"), 66, false)});
    pictures.push_back({"head3.png", ColumnCaption(QStringLiteral("来源"), 66, false)});
    pictures.push_back({"head4.png", ColumnCaption(QStringLiteral("操作"), 120, true)});
    pictures.push_back({"homepage.png", HomePage()});

    const RowGlyph rows[] = {RowGlyph::Link, RowGlyph::Play, RowGlyph::Download};
    // The position in the array decides the file: Link becomes listbutton1, Play listbutton2 and
    // Download listbutton3, with _hover added for the second look.
    for (int k = 0; k < 3; ++k) {
        pictures.push_back(
            {QStringLiteral("listbutton%1.png").arg(k + 1), RowButton(rows[k], false)});
        pictures.push_back(
            {QStringLiteral("listbutton%1_hover.png").arg(k + 1), RowButton(rows[k], true)});
    }

    pictures.push_back({"thumb.png", Grip()});
    pictures.push_back({"MessageBox.png", MessageBoxSkin()});
    pictures.push_back({"Register.png", RegisterSkin()});

    // Compiled into the program: logo (PNG resource 139), scroll bar sprite sheet (bitmap
    // resource 130) and the program icon.
    pictures.push_back({"139.png", Logo()});
    pictures.push_back({"130.png", ScrollSprite()});
    pictures.push_back({"icon.png", Icon(256)});
    return pictures;
}

bool FontPresent(const QString& family) {
    // The font database needs a running QGuiApplication, so this may be called only after main()
    // has created one.
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // happen before. The offscreen plugin lets the generator run without a display, and a value
    // set by the user is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments().mid(1);
    // The icon in the sizes the desktop's icon theme and software centres look for, drawn at
    // each size rather than scaled from one picture.
    if (args.size() == 3 && args.at(0) == QStringLiteral("--icon")) {
        bool ok = false;
        const int size = args.at(1).toInt(&ok);
        // A text that is not a number clears ok, so "big" is refused just as 15 or 1025 is. Wrong
        // arguments return 2, failures while working return 1.
        if (!ok || size < 16 || size > 1024) {
            std::fprintf(stderr, "skin_generator: --icon wants a size of 16 to 1024 pixels\n");
            return 2;
        }
        // Painting uses premultiplied colours, while PNG stores plain ones; converting first gives
        // the writer its native form.
        if (!Icon(size).convertToFormat(QImage::Format_ARGB32).save(args.at(2), "PNG")) {
            std::fprintf(stderr, "skin_generator: cannot write %s\n", qPrintable(args.at(2)));
            return 1;
        }
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr,
                     "usage: skin_generator OUTPUT_FOLDER\n"
                     "       skin_generator --icon SIZE FILE\n");
        return 2;
    }
    // Qt would silently replace a missing family with another one, and every measured text width
    // would change with it. Stopping here keeps such pictures from being written.
    for (const QString& family : {kCjkFamily, kLatinFamily}) {
        if (!FontPresent(family)) {
            std::fprintf(stderr, "skin_generator: font \"%s\" is not installed\n",
                         qPrintable(family));
            return 1;
        }
    }

    const QDir out(args.first());
    // Creates missing parent folders too and also succeeds when the folder already exists, so
    // running the generator again simply overwrites the pictures.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "skin_generator: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    const std::vector<Picture> pictures = AllPictures();
    for (const Picture& picture : pictures) {
        const QString path = out.filePath(picture.name);
        // Pictures with an alpha channel are brought to plain ARGB. The scroll bar sheet has none
        // and is passed on unchanged, because this conversion would give it one.
        const QImage image = picture.image.hasAlphaChannel()
                                 ? picture.image.convertToFormat(QImage::Format_ARGB32)
                                 : picture.image;
        // The first failure ends the run with 1. Pictures saved before it stay in the folder, so
        // it may then hold a mixture of new and old ones.
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "skin_generator: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%-28s %4d x %-4d\n", qPrintable(picture.name), image.width(), image.height());
    }
    return 0;
}
