// SPDX-License-Identifier: GPL-3.0-or-later
// A text label that opens its address when clicked, drawn on a flat background: the link to
// the maker's web site at the bottom of the main window.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "widgets/skin_util.hpp"

class CXHyperLink : public QWidget {
    Q_OBJECT
  public:
    using Opener = std::function<void(const QUrl&)>;

    explicit CXHyperLink(const QString& text = {}, QWidget* parent = nullptr);

    void SetURL(const QString& address);
    void SetBackgroundColor(ColorRef color);
    // Replaces how the address is opened (the user's browser by default); for tests.
    void SetOpener(Opener opener);

    const QString& GetURL() const { return m_address; }
    const QString& GetText() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    QString m_text;
    QString m_address;
    QColor m_background;
    bool m_hover = false;
    Opener m_opener;
};
