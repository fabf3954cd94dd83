// SPDX-License-Identifier: GPL-3.0-or-later
// The keyword box: a frameless line edit with a one-pixel coloured frame around it.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include "widgets/skin_util.hpp"

// The frame lies one pixel outside the edit's own area, on the surrounding window, so the edit
// keeps its full size for text. It is drawn by a small sibling widget that the edit keeps just
// below itself in the parent's stacking order and one pixel larger on every side: children
// paint after their parent, so the frame stays visible whatever the parent draws, and the
// edit covers its inside. The edit itself keeps Qt's standard text and background colours.
//
// The edit also offers earlier keywords: Up shows the next older one, Down the next newer one
// and, past the newest, the text the user had typed before the first Up. Alt+Down, F4, and Down
// in an empty box while no earlier keyword is shown open a drop-down list of them under the
// box, most recent first; Enter or a click puts the chosen one in the box, Esc closes the list.
// Without earlier keywords these keys do nothing.
class QListWidget;

class CColorEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit CColorEdit(QWidget* parent = nullptr);
    ~CColorEdit() override;

    ColorRef GetFrameColor() const { return m_frameColor; }

    // The earlier keywords, most recent first. Setting them ends a walk through them and closes
    // the drop-down; the box keeps its text.
    void SetHistory(const QStringList& history);
    const QStringList& History() const { return m_history; }
    // Opens the drop-down under the box, the most recent keyword selected; nothing without
    // earlier keywords.
    void ShowHistoryPopup();
    // The drop-down list, a pop-up window; null until first opened.
    QListWidget* HistoryPopup() const;

  protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    void SyncFrame();
    // Shows the entry `step` places older (positive) or newer (negative) than the one shown.
    void WalkHistory(int step);
    void ChooseFromPopup(int row);

    ColorRef m_frameColor;
    QPointer<QWidget> m_frame;  // a child of our parent; null while we have none
    QStringList m_history;
    int m_historyIndex = -1;  // the entry shown by Up and Down; -1: the user's own text
    QString m_typedText;      // what the box held before the first Up
    QPointer<QListWidget> m_popup;
};
