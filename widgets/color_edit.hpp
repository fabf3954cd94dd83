// SPDX-License-Identifier: GPL-3.0-or-later
// The keyword box: a frameless line edit with a one-pixel coloured frame around it.
#pragma once

#include <QLineEdit>
#include <QPointer>

#include "widgets/skin_util.hpp"

// The frame lies one pixel outside the edit's own area, on the surrounding window, so the edit
// keeps its full size for text. It is drawn by a small sibling widget that the edit keeps just
// below itself in the parent's stacking order and one pixel larger on every side: children
// paint after their parent, so the frame stays visible whatever the parent draws, and the
// edit covers its inside. The edit itself keeps Qt's standard text and background colours.
class CColorEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit CColorEdit(QWidget* parent = nullptr);
    ~CColorEdit() override;

    ColorRef GetFrameColor() const { return m_frameColor; }

  protected:
    bool event(QEvent* e) override;

  private:
    void SyncFrame();

    ColorRef m_frameColor;
    QPointer<QWidget> m_frame;  // a child of our parent; null while we have none
};
