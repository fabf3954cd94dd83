// SPDX-License-Identifier: GPL-3.0-or-later
// The box that asks for a word to block: every file whose name contains it is hidden from then
// on. The message box's skin with a caption, a skinned edit and OK/Cancel; Enter is OK and Esc
// is Cancel. A word that is empty or only blanks is refused with a line in the box, which stays
// open.
#pragma once

#include <QString>

#include "widgets/message_box.hpp"

class CColorEdit;

constexpr int ID_WORD_OK = 15013;
constexpr int ID_WORD_CANCEL = 15014;
// Longer words name no file anyone searches for.
constexpr int BLOCK_WORD_MAX_CHARS = 200;

class CBlockWordBox : public CSkinDialog {
    Q_OBJECT

  public:
    explicit CBlockWordBox(QWidget* owner = nullptr);

    // The word as typed, without the blanks around it; meaningful after DLG_RESULT_OK.
    QString Word() const;
    CColorEdit* Edit() const { return m_edit; }
    const QString& GetCaption() const { return m_caption; }
    // The refusal shown in the box, empty until a blank word was offered.
    const QString& GetRefusal() const { return m_refusal; }

    void OnCommand(int id) override;

  protected:
    void OnInitDialog() override;
    void PaintContent(QPainter& p) override;

  private:
    TextButton m_okButton;
    TextButton m_cancelButton;
    PNGButton m_closeButton;
    CColorEdit* m_edit = nullptr;
    QString m_caption;
    QString m_refusal;
};
