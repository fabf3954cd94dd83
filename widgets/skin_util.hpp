// SPDX-License-Identifier: GPL-3.0-or-later
// What every skinned window shares: where skin images come from and how they are decoded, the
// colour-reference convention, the magenta corner cut-out, the sprite-sheet conversion of the
// list's scroll bar, and the folder of the settings file.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

class QWidget;

// A colour as it is handed between widgets: 0x00BBGGRR, red in the low byte.
using ColorRef = std::uint32_t;

constexpr ColorRef MakeColorRef(int r, int g, int b) {
    return static_cast<ColorRef>(r & 0xFF) | (static_cast<ColorRef>(g & 0xFF) << 8) |
           (static_cast<ColorRef>(b & 0xFF) << 16);
}
constexpr int RedOf(ColorRef c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(ColorRef c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(ColorRef c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

// Drawing always uses the colour opaque; the high byte of a reference is ignored.
inline QColor ColorFromRef(ColorRef c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c), 255);
}

// The skin's light background: button images are composed on it.
constexpr ColorRef kSkinBackColor = MakeColorRef(128, 203, 196);
// Painted pixels of this colour inside the corner squares are cut out of a window's outline.
constexpr ColorRef kCornerKeyColor = MakeColorRef(255, 0, 255);
constexpr int CORNER_SIZE = 6;

// The palette every text button is created with (the sort buttons use the normal face as their
// background instead of kSkinBackColor).
constexpr ColorRef kTextButtonNormalFace = MakeColorRef(0, 146, 239);
constexpr ColorRef kTextButtonHoverFace = MakeColorRef(79, 165, 224);
constexpr ColorRef kTextButtonPressedFace = MakeColorRef(79, 165, 224);
constexpr ColorRef kTextButtonDisabledFace = MakeColorRef(132, 130, 128);
constexpr int kTextButtonFontSize = 13;

// Stateless helpers; a CSkinUtil may be created wherever one is needed, and the operations are
// also callable without an object.
class CSkinUtil {
  public:
    // Called when LoadImageFromFile cannot open a file, with the file's path and the reason.
    using FileErrorReporter = void (*)(const QString& path, const QString& reason);

    // Replaces the reporter and returns the previous one. The default shows one warning box;
    // tests and headless tools install their own. Passing nullptr restores the default.
    static FileErrorReporter SetFileErrorReporter(FileErrorReporter reporter);

    // Reads the whole file with one read and decodes the image from that memory, so painting
    // never touches the disk. A file that cannot be opened is reported through the file-error
    // reporter and gives false with `out` untouched. Whether the bytes are an image is not
    // checked: a file that is not one still loads, as a 0x0 image that draws nothing.
    static bool LoadImageFromFile(const QString& path, std::unique_ptr<QImage>& out);

    // Decodes the compiled-in resource ":/res/<id>.<type in lower case>", e.g. 139 with "PNG"
    // is ":/res/139.png". False, silently, when there is no such resource or it cannot be read.
    static bool LoadImageFromResource(int id, const QString& type, std::unique_ptr<QImage>& out);

    // The folder of the running executable, ending with '/'. Skin files are found relative to
    // it, never to the working directory.
    static QString GetExeFolder();

    // The user's XDG config folder ($XDG_CONFIG_HOME when absolute, else ~/.config), '/', and
    // `sub`; empty when no such folder can be named (no usable $XDG_CONFIG_HOME and no $HOME).
    static QString GetCommonDataFolder(const QString& sub);

    // The same text; when it is not empty the whole folder chain is also created (an existing
    // folder, or one that cannot be made, is not reported).
    static QString CreateCommonDataFolder(const QString& sub);

    // Sets the widget's mask to its rectangle minus every pixel of `paintedClient` (the
    // widget's freshly painted client at client coordinates) that is exactly kCornerKeyColor
    // inside the four CORNER_SIZE squares at the corners. Pixels elsewhere, and positions
    // outside the widget or the image, are never cut. Setting the same mask again does nothing,
    // so calling this from a paint handler does not start another paint.
    static void ApplyCornerRegion(QWidget* window, const QImage& paintedClient);
};

// Turns a sprite sheet into a 32-bit premultiplied ARGB image of the same size, or nullptr for
// a null image. 32-bit pixels with an alpha channel are copied byte for byte: their alpha is
// kept and their colours are taken as already premultiplied (alpha 0 makes a transparent pixel).
// Images without alpha (RGB32, as Qt reads a plain 32-bit BMP, or 24-bit and other depths) come
// out opaque.
std::unique_ptr<QImage> BitmapFromHBitmap(const QImage& bitmap);
