// SPDX-License-Identifier: GPL-3.0-or-later
// The program's two small dialogs share one frame: a borderless modal window painted from a skin
// picture, with skinned buttons on top, dragged by a band along its top. CSkinDialog is that
// frame; CMessageBox is the program's one message box built on it.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>

#include "widgets/skinned_buttons.hpp"

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

// A left press this close to a dialog's top edge drags the dialog.
constexpr int CAPTION_DRAG_HEIGHT = 35;

// Commands every dialog receives besides its buttons': Enter and Escape.
constexpr int CMD_ENTER = 1;
constexpr int CMD_ESCAPE = 2;
// The close button in the top right corner of both dialogs.
constexpr int ID_DLG_CLOSE = 15000;

// What a dialog's modal showing returns.
constexpr int DLG_RESULT_OK = 1;
constexpr int DLG_RESULT_CANCEL = 2;

class CSkinDialog : public QDialog {
    Q_OBJECT

  public:
    // The skin picture currently shown, or nullptr when it could not be loaded (then the
    // dialog is plain kSkinBackColor).
    const QImage* GetBackground() const { return m_background.get(); }

    // True while a caption drag that this dialog follows itself is in progress (where the
    // window system moves the window, the drag is its business and this stays false).
    bool IsCaptionDragging() const { return m_dragging; }
    // How many caption drags have been started, by either means.
    int GetCaptionDragCount() const { return m_dragCount; }

    // The dialog's buttons report their clicks here, and Enter and Escape arrive as CMD_ENTER
    // and CMD_ESCAPE.
    virtual void OnCommand(int id) = 0;

    // Accepting ends with DLG_RESULT_OK, rejecting (also closing the window) with
    // DLG_RESULT_CANCEL, never with Qt's 0.
    void accept() override;
    void reject() override;

    void setVisible(bool visible) override;

  protected:
    // `skinFile` is a name under the skin folder; `fallbackSize` is used when it is missing.
    CSkinDialog(QWidget* owner, const QString& skinFile, QSize fallbackSize);

    // Where the skin pictures are: the "res" folder beside the executable, ending with '/'.
    virtual QString SkinFolder() const;

    // Runs once, just before the dialog is first shown: loads the skin picture and takes its
    // size. Derived dialogs call this first and then add their buttons.
    virtual void OnInitDialog();

    // Adds the caption-bar close button at (x, y).
    void CreateCloseButton(PNGButton& button, int x, int y);
    // A text button with the standard palette on the skin's background, font size 13.
    void CreateTextButton(TextButton& button, int x, int y, int width, int height, int id,
                          const QString& text);
    // Routes the button's clicks to OnCommand.
    void ConnectCommand(CSkinButton& button);

    // Drawn over the skin picture, before the corners are cut.
    virtual void PaintContent(QPainter& p);

    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void PlaceOverOwner();
    void StartCaptionDrag(QPointF globalPos);

    QString m_skinFile;
    QSize m_fallbackSize;
    std::unique_ptr<QImage> m_background;
    bool m_initialised = false;
    bool m_dragging = false;
    int m_dragCount = 0;
    QPoint m_dragOffset;
};

// Box kinds: which buttons a box has and whether it closes itself.
constexpr int BOX_OKCANCEL = 0;
constexpr int BOX_OK = 1;
constexpr int BOX_COPIED_COUNTDOWN = 2;
constexpr int BOX_SUBMITTED_COUNTDOWN = 3;

constexpr int ID_BOX_OK = 15013;
constexpr int ID_BOX_CANCEL = 15014;

// The self-closing boxes' timers and how long they count.
constexpr int TIMER_COPIED_COUNTDOWN = 1;
constexpr int TIMER_SUBMITTED_COUNTDOWN = 2;
constexpr int COUNTDOWN_SECONDS = 5;
constexpr int COUNTDOWN_INTERVAL_MS = 1000;

// Construct with no owner (or the main window), SetContent, exec(): 1 for OK, 2 for Cancel.
class CMessageBox : public CSkinDialog {
    Q_OBJECT

  public:
    explicit CMessageBox(QWidget* owner = nullptr);

    // Called once, before the box is shown.
    void SetContent(const QString& caption, const QString& message, int kind);

    const QString& GetCaption() const { return m_caption; }
    const QString& GetMessage() const { return m_message; }
    int GetKind() const { return m_kind; }
    int GetCountdown() const { return m_countdown; }
    // True while a self-closing box is counting down.
    bool IsCountingDown() const;

    void OnCommand(int id) override;
    void done(int result) override;

  protected:
    void OnInitDialog() override;
    void PaintContent(QPainter& p) override;

    // One second of a self-closing box has passed on timer `id`; ignored unless that timer runs.
    void OnTimer(int id);

  private:
    TextButton m_okButton;
    TextButton m_cancelButton;
    PNGButton m_closeButton;
    QString m_caption = QStringLiteral("MessageBox");
    QString m_message;
    int m_kind = BOX_OKCANCEL;
    int m_countdown = COUNTDOWN_SECONDS;
    QTimer m_copiedTimer;
    QTimer m_submittedTimer;
};

// A name for a message box's text: the box has room for a few words only, and names come from
// files and pages anyone may have written. Longer ones are cut with an ellipsis.
QString ShortenedForBox(const QString& text);
