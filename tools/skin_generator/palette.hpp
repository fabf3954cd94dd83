// SPDX-License-Identifier: GPL-3.0-or-later
// The look of every skin picture: colours, fonts and the few shared measures.
// Change a value here and run the generator again to restyle the whole program.
#pragma once

#include <QColor>
#include <QString>

namespace skin {

// Colours the program itself paints with; the pictures must meet them exactly.
inline const QColor kBand(0, 121, 107);        // the dark top band of the main window
inline const QColor kLight(128, 203, 196);     // the light skin background
inline const QColor kRow(33, 158, 244);        // a result row
inline const QColor kTextButton(0, 146, 239);  // the face of a text button
inline const QColor kCornerKey(255, 0, 255);   // corner pixels cut out of a dialog

// Shades built on the band and light colours.
inline const QColor kDeep(0, 90, 80);          // outlines, captions on light ground
inline const QColor kDeeper(0, 72, 64);        // the darkest edge
inline const QColor kBandLift(0, 134, 119);    // a resting tab
inline const QColor kBandHover(38, 166, 154);  // anything under the mouse on the band
inline const QColor kBandPress(0, 98, 87);     // anything held down on the band
inline const QColor kPale(188, 232, 227);      // the top of a light gradient
inline const QColor kMist(214, 240, 237);      // light text on the band
inline const QColor kAccent(0, 120, 212);      // icons on white, the selected tab's strip

// Caption-bar close button.
inline const QColor kCloseHover(229, 72, 72);
inline const QColor kClosePress(190, 40, 40);

// Fonts: Chinese text in a CJK face, Latin text in an Arial-metric face.
inline const QString kCjkFamily = QStringLiteral("WenQuanYi Zen Hei");
inline const QString kLatinFamily = QStringLiteral("Liberation Sans");

// Shared measures (pixels).
inline constexpr int kCaptionButtonWidth = 36;
inline constexpr int kCaptionButtonHeight = 30;
inline constexpr int kDialogCaptionHeight = 35;  // the dialogs' drag band
inline constexpr int kCornerSize = 6;
inline constexpr double kCornerRadius = 6.0;

}  // namespace skin
