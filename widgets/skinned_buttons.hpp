// SPDX-License-Identifier: GPL-3.0-or-later
// The program's three kinds of button: image buttons (caption bars), tabs, and flat text
// buttons. Each paints itself off-screen in one step and reports a click to its parent as a
// command with its control id.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "widgets/skin_util.hpp"

class QPainter;

enum ButtonState : std::int32_t {
    STATE_NORMAL = 0,
    STATE_HOVER = 1,
    STATE_PRESSED = 2,  // for a tab: the selected tab
};

// How long the mouse must rest on a button before it shows its hover look.
constexpr int HOVER_DELAY_MS = 80;

// What the three buttons share: the state, the hover and leave tracking, the position, and how
// a click reaches the parent. A button is constructed empty and becomes a visible child of its
// parent through its CreateButton.
class CSkinButton : public QWidget {
    Q_OBJECT

  public:
    ButtonState GetState() const { return m_state; }
    // True from the first mouse move over the button until the mouse leaves it.
    bool IsTracking() const { return m_tracking; }
    int GetId() const { return m_id; }
    // The size given at creation (an image button's is its normal image's).
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }

    // Remembers the position and moves the button there, keeping its size. With `repaint` the
    // button is repainted at its new place at once.
    void MoveTo(int x, int y, bool repaint = true);

  signals:
    // The one way a click is reported: once per click, with the button's id, synchronously
    // while the button is still in its event handler. A receiver may delete the button.
    void command(int id);

  protected:
    CSkinButton();

    // Makes the button a visible child of `parent` with the given id and geometry. False when
    // there is no parent to be a child of.
    bool Attach(int x, int y, int width, int height, QWidget* parent, int id);

    void SetState(ButtonState state) { m_state = state; }
    // Repaints the whole button now.
    void Redraw();
    // Sends the command to the parent. False when a handler destroyed this button, which must
    // then not be touched any more.
    bool SendCommand();

    // A push button's behaviour, which caption-bar and text buttons share and a tab replaces:
    // hover after the rest, normal on leave, pressed on the left press, and on the release a
    // command when it happens over the button.
    virtual void OnMouseRest();
    virtual void OnMouseLeave();
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

    // The colour the whole off-screen surface is filled with before the content is drawn.
    virtual QColor BackColor() const = 0;
    // Draws the current look onto the off-screen surface, at (0, 0) in the button's size.
    virtual void PaintContent(QPainter& p) = 0;

    // The quality settings every button surface gets before anything is drawn.
    static void SetQuality(QPainter& p);

    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    void TrackMouse(QPoint pos);
    void HoverTimeout();

    ButtonState m_state = STATE_NORMAL;
    bool m_tracking = false;
    int m_id = 0;
    int m_x = 0;
    int m_y = 0;
    QTimer m_hoverTimer;
    QPoint m_hoverAnchor;
    int m_width = 0;
    int m_height = 0;
};

// Shared by the image buttons: four images, the size taken from the normal image.
class CImageButton : public CSkinButton {
    Q_OBJECT

  public:
    enum ImageIndex { IMAGE_NORMAL = 0, IMAGE_HOVER, IMAGE_PRESSED, IMAGE_DISABLED };

    // Loads the four images in this order with CSkinUtil::LoadImageFromFile (a file that cannot
    // be opened is reported there) and becomes a visible child of `parent` at (x, y), as large
    // as the normal image. Without a usable normal image the button is 0x0 and draws nothing.
    // The disabled image is kept but never drawn: nothing switches the disabled look on.
    virtual bool CreateButton(int x, int y, QWidget* parent, int id, const QString& normal,
                              const QString& hover, const QString& pressed,
                              const QString& disabled);

    const QImage* GetImage(ImageIndex index) const { return m_images[index].get(); }

  protected:
    CImageButton() = default;

    QColor BackColor() const override { return ColorFromRef(kSkinBackColor); }
    void PaintContent(QPainter& p) override;
    // Draws the current state's image into (x, y, width, height) from the image's own
    // (0, 0, width, height): an image larger than the normal one is cut to the normal size.
    void DrawStateImage(QPainter& p, int x, int y) const;

  private:
    std::array<std::unique_ptr<QImage>, 4> m_images;
};

// A caption-bar button: reports a click when the left button is released over it.
class PNGButton : public CImageButton {
    Q_OBJECT

  public:
    PNGButton() = default;
};

// One tab of a tab row: reports on press and stays selected (STATE_PRESSED) until its owner
// deselects it; hovering does not change a selected tab's look.
class TabButton : public CImageButton {
    Q_OBJECT

  public:
    TabButton() = default;

    // STATE_PRESSED when true, STATE_NORMAL when false; repaints.
    void SetSelected(bool selected);

    // Draws the current look into another surface with its top-left corner at (x, y); there is
    // no background, the image's alpha composes over what is there.
    void DrawTo(QPainter& p, int x, int y) const;

  protected:
    void OnMouseRest() override;
    void OnMouseLeave() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// A flat coloured button with a centred white bold caption; '&' underlines the next character.
class TextButton : public CSkinButton {
    Q_OBJECT

  public:
    TextButton() = default;

    // Colours are references 0x00BBGGRR: normal, hover, pressed and disabled face, then the
    // background. The disabled face is kept but never used.
    virtual bool CreateButton(int x, int y, int width, int height, QWidget* parent, int id,
                              ColorRef normal, ColorRef hover, ColorRef pressed, ColorRef disabled,
                              ColorRef background, const QString& text, int fontSize);

    const QString& GetText() const { return m_text; }
    int GetFontSize() const { return m_fontSize; }

    // Draws the current look into another surface at (x, y). Unlike the button's own paint,
    // the normal face leaves the last column and row in the background colour.
    void DrawTo(QPainter& p, int x, int y) const;

  protected:
    QColor BackColor() const override { return ColorFromRef(m_colors[COLOR_BACKGROUND]); }
    void PaintContent(QPainter& p) override;

  private:
    enum ColorIndex {
        COLOR_NORMAL = 0,
        COLOR_HOVER,
        COLOR_PRESSED,
        COLOR_DISABLED,
        COLOR_BACKGROUND,
    };

    void DrawCaption(QPainter& p, int x, int y) const;

    QString m_text;
    std::array<ColorRef, 5> m_colors{};
    int m_fontSize = 0;
};
